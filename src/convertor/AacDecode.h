// CAacDecode: AAC in ADTS frames to 16-bit samples over libavcodec's AAC
// decoder, for sound that must be coded anew (a recording whose AAC changes
// rate midway, carried in the first half's configuration). A payload may hold
// several ADTS frames; bytes outside whole frames are stepped over.
#pragma once
#include <cstdint>

#include "convertor/AudioDecode.h"
#include "convertor/AvAudioDecoder.h"

namespace Kavro {
namespace StreamConvertor {

class CAacDecode : public IDecode {
public:
    CAacDecode() = default;
    CAacDecode(const CAacDecode&) = delete;
    CAacDecode& operator=(const CAacDecode&) = delete;

    // Interleaved samples with the frame's channel count (a channel the
    // decoder does not have repeats its last one; more are dropped). 0, or -1
    // when the decoder cannot be had or the samples would not fit (those that
    // fit stay). A damaged frame gives no samples and no failure.
    int Decode(const FrameInfo* pFrame, uint8_t* pOut, int nOutSize, int* pnOutLen) override;
    // The rate the decoder gave its last samples at (SBR doubles the rate an
    // ADTS header names), 0 before any.
    int LastRate() const { return m_decoder.LastRate(); }

private:
    bool Open();

    CAvAudioDecoder m_decoder;
    bool m_bFailed = false;
};

} // namespace StreamConvertor
} // namespace Kavro
