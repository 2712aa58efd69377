// CAudioBuffer, the zero-filled work block of the audio classes, and
// MixChannels, their in-place channel conversion of 16-bit samples.
#pragma once
#include <cstdint>

namespace Kavro {
namespace StreamConvertor {

class CAudioBuffer {
public:
    CAudioBuffer() : m_bAllocated(false), m_pData(nullptr), m_nSize(0) {}
    ~CAudioBuffer() { delete[] m_pData; }
    CAudioBuffer(const CAudioBuffer&) = delete;
    CAudioBuffer& operator=(const CAudioBuffer&) = delete;

    // -1 when already allocated (also after a failed attempt) or nSize is not positive.
    int allocate(int nSize);
    uint8_t* data() const { return m_pData; }
    int size() const { return m_nSize; }

private:
    bool m_bAllocated;
    uint8_t* m_pData;
    int32_t m_nSize;
};

// Converts interleaved 16-bit samples in place and returns the new byte count:
// 1 to 2 writes every sample twice (the block must hold twice nLength bytes),
// 2 to 1 averages each pair; other pairs change nothing. Only whole
// samples (pairs for 2 to 1) are converted.
int MixChannels(uint8_t* pSamples, int nLength, int nFromChannels, int nToChannels);

} // namespace StreamConvertor
} // namespace Kavro
