// CPcmConvPath: the path of the ASF and WAV converters that turns an audio
// frame into one block of 16-bit mono PCM at a fixed rate.
#pragma once
#include <functional>
#include <memory>

#include "convertor/AudioToPCM.h"
#include "package/StreamPackage.h"

namespace Kavro {
namespace StreamConvertor {

class CPcmConvPath {
public:
    explicit CPcmConvPath(int nOutRate) : m_nOutRate(nOutRate) {}
    // Converts the frame and hands the PCM as one audio frame to pfnInput;
    // false when nothing came out.
    bool Convert(const FrameInfo& frame, const std::function<void(const PackageFrame&)>& pfnInput);

private:
    enum { kBlockSize = 1048576 };
    int m_nOutRate;
    std::unique_ptr<uint8_t[]> m_pBlock;
    std::unique_ptr<CAudioToPCM> m_pToPcm;
};

} // namespace StreamConvertor
} // namespace Kavro
