// CWAVStreamConv: writes the audio of the parser's frames as an 8 kHz mono
// 16-bit PCM WAV file (code 20); video is ignored.
#pragma once
#include "convertor/PcmConvPath.h"
#include "convertor/SCConverter.h"

namespace Kavro {
namespace StreamConvertor {

class CWAVStreamConv : public CSCConverter {
public:
    explicit CWAVStreamConv(int nCode);
    // 2 for an audio codec without PCM path; 7 once the file could not be written.
    int Convert(uint8_t* pWorkBuffer, int* pnOutLen, FrameInfo* pFrame) override;

private:
    CPcmConvPath m_pcm;
};

} // namespace StreamConvertor
} // namespace Kavro
