// CWavStream: cuts a RIFF/WAVE byte stream into audio frames of 4096 bytes
// (one block each for IMA ADPCM), reading the format at the fixed place of
// the canonical header and the samples behind the "data" code.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

class CWavStream : public IStreamAnalzyer {
public:
    enum { kFrameSize = 4096 };

    CWavStream();
    ~CWavStream() override;

    // 0, 6 for a null argument, or 7 while the "data" chunk's size is not buffered.
    int ParseData(CLogicData* pData, IFrameCallBack* pSink) override;
    int GetStreamType() override { return STREAM_TYPE_WAV; }

private:
    // The 20 bytes at stream offset 16.
    uint32_t m_nFmtSize;
    uint16_t m_wFormatTag;
    uint16_t m_wChannels;
    uint32_t m_nSampleRate;
    uint32_t m_nByteRate;
    uint16_t m_wBlockAlign;
    uint16_t m_wBitsPerSample;

    bool m_bFormatRead;
    bool m_bDataFound;
    int32_t m_nDataStart; // logical position of the samples in the pass that found them
    int32_t m_nFrameSize;
    uint32_t m_nDataLength; // 0xFFFFFFFF until the chunk's size is read
    uint32_t m_nDelivered;
    int32_t m_nFrameCount;
};

} // namespace StreamParser
} // namespace Kavro
