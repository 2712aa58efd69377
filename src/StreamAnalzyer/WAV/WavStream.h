// CWavStream: cuts a RIFF/WAVE byte stream into audio frames of 4096 bytes
// (one block each for IMA ADPCM). The chunks are walked from the RIFF header
// on: the format from "fmt " wherever it lies, the samples from "data"; a
// data size of 0 or 0xFFFFFFFF (a recording still being written) runs to the
// end of the stream. A stream without a RIFF header is read the old way: the
// format at the fixed place of the canonical header, the samples behind the
// first "data" code.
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

    // 0, 6 for a null argument, or 7 while a chunk header (or the format) is
    // not buffered.
    int ParseData(CLogicData* pData, IFrameCallBack* pSink) override;
    // Delivers the samples still buffered as a last, shorter frame.
    int Flush(CLogicData* pData, IFrameCallBack* pSink) override;
    int GetStreamType() override { return STREAM_TYPE_WAV; }

private:
    enum Stage { kStageRiff, kStageChunks, kStageLegacy, kStageData };

    // Reads the format fields of a "fmt " chunk body (at least 16 bytes).
    void ReadFormat(const uint8_t* p);
    // Finds the samples the old way; false while they are not found.
    bool FindLegacyData(CLogicData* pData, int* pnPos, int* pnResult);
    // Delivers the frame of nLen bytes at nPos.
    void Deliver(CLogicData* pData, int nPos, int nLen, IFrameCallBack* pSink);

    uint16_t m_wFormatTag;
    uint16_t m_wChannels;
    uint32_t m_nSampleRate;
    uint32_t m_nByteRate;
    uint16_t m_wBlockAlign;
    uint16_t m_wBitsPerSample;

    Stage m_eStage;
    bool m_bFormatRead;
    int32_t m_nFrameSize;
    uint64_t m_nSkip;       // bytes of a chunk still to pass over
    uint64_t m_nDataLength; // UINT64_MAX for data that runs to the end
    uint64_t m_nDelivered;
    int32_t m_nFrameCount;
    uint8_t m_byNoInput; // the empty piece of the final pass
};

} // namespace StreamParser
} // namespace Kavro
