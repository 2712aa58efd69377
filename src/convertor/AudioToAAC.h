// CAudioToAAC: audio frames to AAC in ADTS frames for the FLV, MP4, TS and PS
// converters. AAC passes through; PCM and G.711 are decoded and encoded.
#pragma once
#include <cstdint>

#include "convertor/AACEncoder.h"
#include "convertor/AudioBuffer.h"
#include "convertor/AudioDecode.h"

namespace Kavro {
namespace StreamConvertor {

class CAudioToAAC {
public:
    // OutputBlockSize holds every ADTS frame one Convert call can give: the
    // samples of a full decode buffer plus the encoder's held-back frames.
    enum { DecodeBufferSize = 1048576, OutputBlockSize = 1048576 };

    CAudioToAAC();
    ~CAudioToAAC();
    CAudioToAAC(const CAudioToAAC&) = delete;
    CAudioToAAC& operator=(const CAudioToAAC&) = delete;

    // -1 when already opened, else AACEncoderCreate's result.
    int Open();
    // -1 when not opened or no param, else AACEncoderInit's result. Once,
    // from the first audio frame.
    int SetFormat(const AACEncoderParam* pParam);
    // The decoder for PCM (7, 16), G.711 (14, 22, 10) or MPEG audio (31, 33);
    // none for other types. 0.
    int MakeDecoder(const FrameInfo* pFrame);
    // Into pOut, which holds nOutSize bytes: AAC (26) byte for byte, other
    // audio through the decoder made for the first frame and the encoder,
    // after nLeadSilence samples per channel of silence when the frame gave
    // samples (a negative nLeadSilence lets go that many of the frame's
    // first samples instead). -1 when not opened, without decoder, for no samples, or when
    // the samples or an AAC frame do not fit; else the encoder's result (-9
    // when its output did not fit, *pnOutLen then counting the whole frames
    // that did).
    int Convert(const FrameInfo* pFrame, uint8_t* pOut, int* pnOutLen, int nOutSize,
                int nLeadSilence = 0);
    // End of stream: the ADTS frames of the samples the encoder still holds,
    // into pOut as Convert writes them. -1 when not opened, else the encoder's
    // result (-8 when it was never given a format or is already flushed).
    int Flush(uint8_t* pOut, int* pnOutLen, int nOutSize);
    // nSamples per channel of silence for the encoder, into pOut as Convert
    // writes them. -1 when not opened or for no samples, else the encoder's result.
    int EncodeSilence(int nSamples, int nChannels, uint8_t* pOut, int* pnOutLen, int nOutSize);
    int Close();
    // Priming samples per channel the encoder's output starts with.
    int GetDelay() const { return m_pEncoder ? AACEncoderGetDelay(m_pEncoder) : 0; }
    // Samples per channel the last Convert gave the encoder, its silence
    // included (0 for AAC).
    int GetLastInputSamples() const { return m_nLastInputSamples; }
    // Samples per channel the last Convert let go from the frame's front (a
    // negative nLeadSilence).
    int GetLastSkippedSamples() const { return m_nLastSkippedSamples; }
    // Samples per channel of a frame the decoder holds begun from the input
    // before: they come ahead of the next input's own.
    int GetHeldSamples() const { return m_pDecoder ? m_pDecoder->HeldSamples() : 0; }

private:
    // nSamples per channel of silence in the layout of format, into pOut
    // after the *pnDone bytes already there; *pnDone counts on the bytes and
    // *pnFed the samples the encoder took. The encoder's result.
    int EncodeZeros(const PcmBuffer& format, int nSamples, uint8_t* pOut, int nOutSize, int* pnDone,
                    int* pnFed);

    bool m_bOpened;
    IDecode* m_pDecoder;
    AACEncoderContext* m_pEncoder;
    PcmBuffer m_pcm;
    int m_nLastInputSamples = 0;
    int m_nLastSkippedSamples = 0;
    CAudioBuffer m_decodeBuffer;
};

} // namespace StreamConvertor
} // namespace Kavro
