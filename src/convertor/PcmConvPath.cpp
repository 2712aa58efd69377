/*
 * Converts one audio frame at a time to 16-bit mono PCM and passes it on as a package frame,
 * reusing the block and the converter made on first use.
 */
#include "convertor/PcmConvPath.h"

#include <cstring>
#include <new>

namespace Kavro {
namespace StreamConvertor {

bool CPcmConvPath::Convert(const FrameInfo& frame,
                           const std::function<void(const PackageFrame&)>& pfnInput)
{
    if (!m_pBlock)
        m_pBlock.reset(new (std::nothrow) uint8_t[kBlockSize]);
    if (!m_pBlock)
        return false;
    if (!m_pToPcm) {
        m_pToPcm.reset(new (std::nothrow) CAudioToPCM);
        if (!m_pToPcm)
            return false;
        m_pToPcm->Open();
    }
    // Set again for each frame, because the source's rate and sample width come with the frame.
    AudioConvertFormat format = {frame.nSampleRate, m_nOutRate, frame.nBitsPerSample, 1};
    m_pToPcm->SetFormat(format);
    int nLen = 0;
    if (m_pToPcm->Convert(&frame, m_pBlock.get(), &nLen, kBlockSize) != 0 || nLen <= 0)
        return false;
    PackageFrame package;
    memset(&package, 0, sizeof(package));
    package.nStructSize = PACKAGE_FRAME_SIZE;
    package.pData = m_pBlock.get();
    package.nDataLen = uint32_t(nLen);
    package.nFrameType = PACKAGE_FRAME_AUDIO;
    package.nEncodeType = StreamParser::ENCODE_AUDIO_PCM16;
    package.nSamplesPerSec = m_nOutRate;
    package.nBitsPerSample = 16;
    package.nChannels = 1;
    // The package points into m_pBlock, which the next Convert overwrites, so a receiver must use
    // or copy the PCM before then.
    pfnInput(package);
    return true;
}

} // namespace StreamConvertor
} // namespace Kavro
