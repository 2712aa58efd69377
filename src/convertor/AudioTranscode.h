// The audio transcoders of the PS and TS converters: CAudioToG711A re-encodes
// audio as mono G.711 A-law, CAudioToMpeg2 as MPEG audio Layer II at 32 kbit/s.
// CAudioToG711A works in buffers that grow to the frame; CAudioToMpeg2
// decodes into, resamples into and encodes from three 131072-byte buffers.
#pragma once
#include <cstdint>
#include <vector>

#include "convertor/MP2Encoder.h"
#include "convertor/Resampler.h"

namespace Kavro {
namespace StreamConvertor {

class CAudioToG711A {
public:
    CAudioToG711A();
    ~CAudioToG711A();
    CAudioToG711A(const CAudioToG711A&) = delete;
    CAudioToG711A& operator=(const CAudioToG711A&) = delete;

    // 1, or -1 when the resampler cannot be had.
    int Open();
    // -1 without resampler or when it refuses the rates, else 1. nBits is the
    // source's sample width as reported (8 for G.711); the decoded samples are
    // 16-bit whatever it says. Several channels are averaged into one.
    int SetFormat(int nType, int nRate, int nBits, int nChannels, int nOutRate);
    // *ppOutput points at the A-law codes, valid until the next call. -1
    // without resampler, for another type than 14, 22, 10, 7 and 16, for no
    // input, or a resampler refusal; -2 when the resampler gave nothing (a
    // frame shorter than one output sample); else 1.
    int Convert(const uint8_t* pData, int nLength, uint8_t** ppOutput, int* pnOutLen);
    int Close();

private:
    ResamplerContext* m_pResampler;
    int32_t m_nType;
    int32_t m_nRate;
    int32_t m_nBits;
    int32_t m_nChannels;
    int32_t m_nOutRate;
    std::vector<uint8_t> m_decoded;   // 16-bit PCM, then folded to mono in place
    std::vector<uint8_t> m_resampled; // 16-bit mono PCM at the output rate
    std::vector<uint8_t> m_codes;     // the A-law codes
};

class CAudioToMpeg2 {
public:
    enum { BufferSize = 131072, BitRate = 32000 };

    CAudioToMpeg2();
    ~CAudioToMpeg2();
    CAudioToMpeg2(const CAudioToMpeg2&) = delete;
    CAudioToMpeg2& operator=(const CAudioToMpeg2&) = delete;

    // 1, or -1 when the encoder or the buffers cannot be had.
    int Open();
    // -1 without resampler or encoder, or when either refuses, else 1.
    int SetFormat(int nType, int nRate, int nBits, int nChannels, int nOutRate);
    // Decodes, resamples behind the samples waiting and encodes whole frames
    // while more samples follow them; *ppOutput points at the frames. MPEG
    // audio (31) comes back as it is with -1. -1 also for input too long for
    // the buffers or a resampler refusal; else 1.
    int Convert(const uint8_t* pData, int nLength, uint8_t** ppOutput, int* pnOutLen);
    int EncodeFrame(const uint8_t* pData, int nLength, uint8_t* pOut, int* pnOutLen);
    int Close();

private:
    ResamplerContext* m_pResampler;
    MP2EncoderContext* m_pEncoder;
    int32_t m_nType;
    int32_t m_nRate;
    int32_t m_nBits;
    int32_t m_nChannels;
    int32_t m_nOutRate;
    uint8_t* m_pBlock; // decoded PCM, resampled PCM waiting, encoded frames
    int32_t m_nWaiting;
};

// Decodes G.711 (14, 22, 10), widens 8-bit PCM (7) or copies PCM16 (16) into
// pOut of nOutSize bytes; the decoded length, or -1 for another type or when
// it does not fit.
int DecodeToPcm16(int nType, const uint8_t* pData, int nLength, uint8_t* pOut, int nOutSize);

} // namespace StreamConvertor
} // namespace Kavro
