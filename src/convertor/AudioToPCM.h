// CAudioToPCM: audio frames (PCM, G.711, MPEG audio) to 16-bit linear PCM at a chosen rate,
// folded to the chosen channel count; the WAV and ASF converters use it.
#pragma once
#include <cstdint>

#include "convertor/AudioBuffer.h"
#include "convertor/AudioDecode.h"
#include "convertor/Resampler.h"

namespace Kavro {
namespace StreamConvertor {

struct AudioConvertFormat {
    int32_t nInSampleRate;
    int32_t nOutSampleRate;
    int32_t nBitsPerSample;
    int32_t nChannels; // of the output
};

class CAudioToPCM {
public:
    enum { DecodeBufferSize = 1048576 };

    CAudioToPCM();
    ~CAudioToPCM();
    CAudioToPCM(const CAudioToPCM&) = delete;
    CAudioToPCM& operator=(const CAudioToPCM&) = delete;

    // -1 when already opened, else the resampler's creation result.
    int Open();
    // -1 when not opened, else the resampler's result for the rates and a
    // block align of 2 x nChannels. Called before every frame.
    int SetFormat(const AudioConvertFormat& format);
    // The decoder for PCM, G.711 or MPEG audio (31, 33); -1 for other types.
    int MakeDecoder(const FrameInfo* pFrame);
    // Decodes, folds the channels and resamples the frame into pOut, which
    // holds nOutSize bytes. -1 when not opened, for a codec without decoder,
    // for no samples, and for a frame whose samples would not fit the decode
    // buffer or pOut (then *pnOutLen is 0). A resampler refusal leaves
    // *pnOutLen as it was and gives 0.
    int Convert(const FrameInfo* pFrame, uint8_t* pOut, int* pnOutLen, int nOutSize);
    int Close();

private:
    bool m_bOpened;
    IDecode* m_pDecoder;
    ResamplerContext* m_pResampler;
    CAudioBuffer m_decodeBuffer;
    int32_t m_nInSampleRate;
    int32_t m_nOutSampleRate;
    int32_t m_nBitsPerSample;
    int32_t m_nChannels;
};

// Widens every unsigned 8-bit PCM byte into a signed 16-bit sample, (x - 128)
// x 256, so silence (128) becomes 0; -1 when 2 x nLen exceeds nOutSize.
int WidenPcm8(const uint8_t* pIn, int nLen, uint8_t* pOut, int nOutSize, int* pnOutLen);

} // namespace StreamConvertor
} // namespace Kavro
