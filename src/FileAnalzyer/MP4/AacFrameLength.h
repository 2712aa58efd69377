// CAacFrameLength: where one raw AAC frame (no ADTS header) ends, found by
// decoding: a raw_data_block states no length of its own, and only a decoder
// can tell how many bytes its elements take. Used by the recovery of MP4
// samples written without an index.
#pragma once

#include <cstdint>
#include <vector>

namespace Kavro {
namespace StreamParser {

class CAacFrameLength {
public:
    // The longest raw frame looked for (8 channels at the format's cap of
    // 6144 bits each).
    enum { kMaxFrame = 6144 };

    CAacFrameLength();
    ~CAacFrameLength();
    CAacFrameLength(const CAacFrameLength&) = delete;
    CAacFrameLength& operator=(const CAacFrameLength&) = delete;

    // False when no decoder is built in or it refuses the AudioSpecificConfig.
    bool Init(const uint8_t* pConfig, int nConfigLen);
    bool IsReady() const { return m_pContext != nullptr; }
    // The bytes of the frame at pData (nLen available), or -1 when no frame
    // decodes there. The shortest prefix that decodes whole is the frame: a
    // shorter one runs out before its END element.
    int FrameLength(const uint8_t* pData, int nLen);

private:
    bool Decodes(const uint8_t* pData, int nLen);

    void* m_pContext;              // AVCodecContext
    void* m_pPacket;               // AVPacket
    void* m_pFrame;                // AVFrame
    std::vector<uint8_t> m_buffer; // the probe with the decoder's padding
};

} // namespace StreamParser
} // namespace Kavro
