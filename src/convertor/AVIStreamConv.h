// CAVIStreamConv: converts the parser's frames to AVI, as a file (code 13)
// or a stream (code 14); audio passes unchanged but MPEG audio, which
// becomes AAC.
#pragma once
#include "convertor/SCConverter.h"

namespace Kavro {
namespace StreamConvertor {

class CAVIStreamConv : public CSCConverter {
public:
    explicit CAVIStreamConv(int nCode);
    int Convert(uint8_t* pWorkBuffer, int* pnOutLen, FrameInfo* pFrame) override;
};

} // namespace StreamConvertor
} // namespace Kavro
