// IDecode: turns one audio frame of the parser into 16-bit linear samples;
// CPCMDecode copies PCM, CG711Decode expands G.711.
#pragma once
#include <cstdint>

#include "StreamAnalzyer/FrameInfo.h"

namespace Kavro {
namespace StreamConvertor {

using StreamParser::FrameInfo;

// Encode types of the audio the convertor decodes (FrameInfo::nEncodeType).
enum AudioCodec {
    AUDIO_PCM8 = StreamParser::ENCODE_AUDIO_PCM8,
    AUDIO_G711U_ASF = StreamParser::ENCODE_AUDIO_G711U_ASF, // decoded as mu-law
    AUDIO_G711A = StreamParser::ENCODE_AUDIO_G711A,
    AUDIO_PCM16 = StreamParser::ENCODE_AUDIO_PCM16,
    AUDIO_G711U = StreamParser::ENCODE_AUDIO_G711U,
    AUDIO_AAC = StreamParser::ENCODE_AUDIO_AAC,
    AUDIO_MPEG = StreamParser::ENCODE_AUDIO_MPEG,
    AUDIO_MP3 = StreamParser::ENCODE_AUDIO_MP3, // layer III as AVI and ASF name it
};

inline bool IsG711(int nEncodeType)
{
    return nEncodeType == AUDIO_G711A || nEncodeType == AUDIO_G711U ||
           nEncodeType == AUDIO_G711U_ASF;
}
// MPEG audio of any layer, decoded by CMpegAudioDecode.
inline bool IsMpegAudio(int nEncodeType)
{
    return nEncodeType == AUDIO_MPEG || nEncodeType == AUDIO_MP3;
}
inline bool IsPcm(int nEncodeType)
{
    return nEncodeType == AUDIO_PCM8 || nEncodeType == AUDIO_PCM16;
}
// How the samples are coded: some readers (AVI, WAV's format tag) name any
// linear PCM 16-bit and give the width apart, so 8-bit (unsigned) PCM is told
// by its width. Every converter decides 8-bit PCM here.
inline int AudioCoding(int nEncodeType, int nBitsPerSample)
{
    return IsPcm(nEncodeType) && nBitsPerSample == 8 ? int(AUDIO_PCM8) : nEncodeType;
}
inline int AudioCoding(const FrameInfo& frame)
{
    return AudioCoding(frame.nEncodeType, frame.nBitsPerSample);
}

// The most channels any audio path takes (the AAC encoder's limit): a
// source that names more is refused, never given buffers sized by its count.
enum { kMaxAudioChannels = 8 };

class IDecode {
public:
    virtual ~IDecode() {}
    // Decodes the frame's payload into pOut, which holds nOutSize bytes; a
    // payload whose samples would not fit is refused with -1 and nothing written.
    virtual int Decode(const FrameInfo* pFrame, uint8_t* pOut, int nOutSize, int* pnOutLen) = 0;
    // Samples per channel of a frame begun in the payloads before and not
    // yet decoded (a frame cut across two packets).
    virtual int HeldSamples() const { return 0; }
};

// Encode types 7 and 16: the payload bytes unchanged; 0.
class CPCMDecode : public IDecode {
public:
    int Decode(const FrameInfo* pFrame, uint8_t* pOut, int nOutSize, int* pnOutLen) override;
};

// Encode types 14 (A-law), 22 and 10 (mu-law): two bytes per code; 1.
class CG711Decode : public IDecode {
public:
    int Decode(const FrameInfo* pFrame, uint8_t* pOut, int nOutSize, int* pnOutLen) override;
};

// G.711 codes into samples by law (14 A-law, 22 or 10 mu-law); the G.711
// decoder's result, or -1 for another type.
int DecodeG711(int nEncodeType, const uint8_t* pCodes, int nLen, uint8_t* pOut, int* pnOutLen);

} // namespace StreamConvertor
} // namespace Kavro
