// CFLVStreamConv: converts the parser's frames to FLV, as a file (code 6) or
// a stream (code 9); PCM, G.711 and MPEG audio become AAC.
#pragma once
#include "convertor/SCConverter.h"

namespace Kavro {
namespace StreamConvertor {

class CFLVStreamConv : public CSCConverter {
public:
    explicit CFLVStreamConv(int nCode);
    int Convert(uint8_t* pWorkBuffer, int* pnOutLen, FrameInfo* pFrame) override;
};

} // namespace StreamConvertor
} // namespace Kavro
