// CMpegAudioFramer: cuts MPEG audio (layers I to III) handed over in pieces of
// any size, such as whole PES payloads, into single frames, carrying a frame
// cut at a piece's end over to the next piece. Containers that hold one frame
// per sample (MP4, AVI) need the frames one by one.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace Kavro {
namespace StreamConvertor {

class CMpegAudioFramer {
public:
    // Calls pfnFrame for every whole frame the piece completes, header
    // included; bytes that start no valid header are stepped over. Returns
    // the frames handed over.
    int Push(const uint8_t* pData, int nLength,
             const std::function<void(const uint8_t*, int)>& pfnFrame);
    // Forgets a frame cut short (end of stream or a gap).
    void Reset() { m_carry.clear(); }
    // Samples per channel of the frame begun in the bytes carried over, 0
    // for none: a container's stamp on the next piece dates the frame after it.
    int CarriedSamples() const;

    // Length in bytes of the frame whose 4-byte header is at p, 0 when the
    // header is not valid (reserved version or layer, free or bad bit rate,
    // bad sample rate).
    static int FrameLength(const uint8_t* p);

private:
    // The most a frame can take (layer II, 160 kbit/s at 8 kHz), and so the
    // most bytes ever carried over.
    enum { kMaxFrame = 2881 };
    std::vector<uint8_t> m_carry;
};

} // namespace StreamConvertor
} // namespace Kavro
