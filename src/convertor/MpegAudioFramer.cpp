/*
 * Gathers pieces of MPEG audio in m_carry, hands each complete frame to the callback and keeps the
 * unfinished tail for the next Push.
 */
#include "convertor/MpegAudioFramer.h"

#include "package/AudioFrame.h"

namespace Kavro {
namespace StreamConvertor {

int CMpegAudioFramer::FrameLength(const uint8_t* p)
{
    return StreamPackage::MpegAudioFrameLength(p, 4);
}

int CMpegAudioFramer::CarriedSamples() const
{
    return int(StreamPackage::MpegAudioBlockSamples(m_carry.data(), m_carry.size()));
}

int CMpegAudioFramer::Push(const uint8_t* pData, int nLength,
                           const std::function<void(const uint8_t*, int)>& pfnFrame)
{
    if (!pData || nLength <= 0)
        return 0;
    m_carry.insert(m_carry.end(), pData, pData + nLength);
    const uint8_t* p = m_carry.data();
    const size_t nSize = m_carry.size();
    size_t i = 0;
    int nFrames = 0;
    // A header takes four bytes; up to three left over wait for the next piece.
    while (nSize - i >= 4) {
        int nFrameLen = FrameLength(p + i);
        if (nFrameLen < 4) {
            ++i;
            continue;
        }
        if (nSize - i < size_t(nFrameLen))
            break; // completed by a later piece
        // The pointer leads into m_carry and ends with the erase below: the callback must copy
        // what it keeps and must not call Push or Reset.
        pfnFrame(p + i, nFrameLen);
        ++nFrames;
        i += size_t(nFrameLen);
    }
    m_carry.erase(m_carry.begin(), m_carry.begin() + long(i));
    // What is left is at most the start of one frame; more is damage.
    if (m_carry.size() > kMaxFrame)
        m_carry.clear();
    return nFrames;
}

} // namespace StreamConvertor
} // namespace Kavro
