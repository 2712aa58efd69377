// CMpegAudioDecode: MPEG audio (layers I to III, encode types 31 and 33) to
// 16-bit samples over libavcodec's decoders, for the converters whose containers
// cannot carry it and so turn it into AAC or PCM. The payloads may be cut
// anywhere (whole PES payloads); frames are put together first.
#pragma once
#include <cstdint>

#include "convertor/AudioDecode.h"
#include "convertor/AvAudioDecoder.h"
#include "convertor/MpegAudioFramer.h"

namespace Kavro {
namespace StreamConvertor {

class CMpegAudioDecode : public IDecode {
public:
    CMpegAudioDecode() = default;
    CMpegAudioDecode(const CMpegAudioDecode&) = delete;
    CMpegAudioDecode& operator=(const CMpegAudioDecode&) = delete;

    // Interleaved samples with the frame's channel count (a channel the
    // decoder does not have repeats its last one). 0, or -1 when the decoder
    // cannot be had or the samples would not fit (those that fit stay).
    int Decode(const FrameInfo* pFrame, uint8_t* pOut, int nOutSize, int* pnOutLen) override;
    int HeldSamples() const override { return m_framer.CarriedSamples(); }

private:
    // The decoder for the layer of the frame header at p (1 to 3); a change
    // of layer opens the other decoder.
    bool Open(const uint8_t* p);

    CMpegAudioFramer m_framer;
    CAvAudioDecoder m_decoder;
    int m_nLayer = 0; // of the last decoder tried (open or failed), 0 before
};

} // namespace StreamConvertor
} // namespace Kavro
