// CAVIStreamConv: converts the parser's frames to AVI, as a file (code 13)
// or a stream (code 14); audio passes unchanged but MPEG audio (any layer),
// which becomes AAC, and 8-bit PCM, which the packer has no tag for: it is widened
// to 16-bit PCM.
#pragma once
#include <vector>

#include "convertor/SCConverter.h"

namespace Kavro {
namespace StreamConvertor {

class CAVIStreamConv : public CSCConverter {
public:
    explicit CAVIStreamConv(int nCode);
    int Convert(uint8_t* pWorkBuffer, int* pnOutLen, FrameInfo* pFrame) override;

private:
    std::vector<uint8_t> m_pcm16; // a widened 8-bit PCM frame
};

} // namespace StreamConvertor
} // namespace Kavro
