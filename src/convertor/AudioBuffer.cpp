/*
 * Allocates a zeroed block once per object, and converts 16-bit samples between mono and stereo
 * within the caller's own buffer.
 */
#include "convertor/AudioBuffer.h"

#include <cstring>
#include <new>

namespace Kavro {
namespace StreamConvertor {

int CAudioBuffer::allocate(int nSize)
{
    if (m_bAllocated || nSize <= 0)
        return -1;
    // Set before the allocation, so a failed attempt also uses up the object's single try.
    m_bAllocated = true;
    m_pData = new (std::nothrow) uint8_t[nSize]();
    if (!m_pData)
        return -1;
    m_nSize = nSize;
    return 0;
}

int MixChannels(uint8_t* pSamples, int nLength, int nFromChannels, int nToChannels)
{
    if (!pSamples || nLength <= 0 || nFromChannels == nToChannels)
        return nLength;
    if (nFromChannels == 1 && nToChannels == 2) {
        int n = nLength / 2;
        // Backwards, so the doubled samples never overwrite unread ones.
        for (int i = n - 1; i >= 0; --i) {
            // The copy in s is needed at i = 0, where source and destination are the same bytes
            // and memcpy must not overlap.
            uint8_t s[2];
            memcpy(s, pSamples + 2 * i, 2);
            memcpy(pSamples + 4 * i, s, 2);
            memcpy(pSamples + 4 * i + 2, s, 2);
        }
        return n * 4;
    }
    if (nFromChannels == 2 && nToChannels == 1) {
        int n = nLength / 4;
        // Forwards is right here: the write at 2 * i never passes the read at 4 * i. Samples -3
        // and 0 give -2.
        for (int i = 0; i < n; ++i) {
            int16_t l, r;
            memcpy(&l, pSamples + 4 * i, 2);
            memcpy(&r, pSamples + 4 * i + 2, 2);
            // The mean, rounded towards minus infinity: never beyond either input.
            int16_t m = int16_t((int32_t(l) + r) >> 1);
            memcpy(pSamples + 2 * i, &m, 2);
        }
        return n * 2;
    }
    return nLength;
}

} // namespace StreamConvertor
} // namespace Kavro
