// CASFStreamConv: converts the parser's frames to ASF, as a file (code 7)
// or a stream (code 8); audio other than G.711, PCM and AAC becomes 16 kHz
// mono PCM.
#pragma once
#include "convertor/PcmConvPath.h"
#include "convertor/SCConverter.h"

namespace Kavro {
namespace StreamConvertor {

class CASFStreamConv : public CSCConverter {
public:
    explicit CASFStreamConv(int nCode);
    // 0, or 7 once the output file could not be written.
    int Convert(uint8_t* pWorkBuffer, int* pnOutLen, FrameInfo* pFrame) override;
    // It takes AAC and MPEG audio as a source gives them, so sound coded anew
    // in the first half's coding goes on in the same stream.
    bool RecodesSoundChange() const override { return true; }

private:
    CPcmConvPath m_pcm;
};

} // namespace StreamConvertor
} // namespace Kavro
