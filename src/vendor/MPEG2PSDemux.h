// CMPEG2PSDemux: assembles the frames of Hik program streams that a reader
// hands over frame by frame; picture kinds follow the unit before the PES
// packets (map: I, pack header: P, priority bit clear: B) and the flag bits of
// the PES header's last byte. Used only inside CHikPsStream.
#pragma once

#include <cstdint>
#include <memory>

#include "ESParse/ESParser.h"
#include "StreamAnalzyer/FrameInfo.h"

namespace Kavro {
namespace StreamParser {

class CHikPsStream;

// What the last units said.
struct PsUnitInfo {
    int32_t nUnitKind; // 0 B-kind video PES, 1 pack header, 3 map, 4 audio PES, 5 private PES
    int32_t anReserved1[2];
    uint32_t nScrHalf;
    int32_t nScrambling;
    uint32_t nPtsHalf;
    int32_t anReserved2[2];
    int32_t nMapSeen;
    int32_t nStreamFlags; // bit 0 video, bit 1 audio, bit 2 private stream
    int32_t nVideoStreamType;
    int32_t nAudioStreamType;
    int32_t nPrivateStreamType;
    int32_t nTimeBits;
    uint8_t abyDeviceId[16];
    int32_t nVideoValue;
    int32_t nVideoYear, nVideoMonth, nVideoDay;
    uint32_t nPackSequence;
    int32_t nWidth, nHeight;
    int32_t nInterlace;
    int32_t nBCount;
    int32_t anVideoBits[3];
    uint32_t nFramePeriod; // 90 kHz ticks
    int32_t nVideoLastBit;
    int32_t nClipPresent, nClipValue1, nClipValue2, nClipWidth, nClipHeight;
    int32_t nAudioValue, nAudioBit;
    uint32_t nSampleRate, nBitRate;
    FrameDateTime stDateTime;
};

class CMPEG2PSDemux {
public:
    enum : uint32_t {
        kOk = 0,
        kNoFrame = 0x80000001,
        kMissingArgument = 0x80000003,
        kBWithoutP = 0x80000004,
        kBufferFull = 0x80000005,
        kNoBuffers = 0x80000006, // Init could not allocate the buffers
    };
    enum { kInputSize = 0xA00000, kFrameSize = 0x200000, kMaxMapLen = 1024 };

    explicit CMPEG2PSDemux(CHikPsStream* pSink);
    virtual ~CMPEG2PSDemux();
    CMPEG2PSDemux(const CMPEG2PSDemux&) = delete;
    CMPEG2PSDemux& operator=(const CMPEG2PSDemux&) = delete;

    uint32_t Init();
    uint32_t SetSink(CHikPsStream* pSink);
    uint32_t SetMediaInfo(const uint8_t* pMediaInfo);
    // Appends the bytes and assembles what they complete. kBufferFull when
    // more than 10 MiB would wait, kNoBuffers without buffers.
    uint32_t InputData(int nInputKind, const uint8_t* pData, uint32_t nLen);
    uint32_t Reset();
    uint32_t FreeBuffers();

    const PsUnitInfo& GetUnitInfo() const { return m_stCur; }

private:
    void Process();
    // Bytes of the unit at p (n bytes buffered); -1 incomplete, -2 broken, -3 no prefix.
    int ParseUnit(const uint8_t* p, uint32_t n);
    int ParsePackHeader(const uint8_t* p, uint32_t n);
    int ParseMap(const uint8_t* p, uint32_t n);
    int ParsePES(const uint8_t* p, uint32_t n);
    // Descriptors over nLen bytes; false when one does not fit.
    bool ParseDescriptors(const uint8_t* p, int nLen);
    void ParseDescriptor(const uint8_t* p, int nLen);
    void UpdateClock();
    void Resync();
    void OutputFrame(const PsUnitInfo& stInfo);
    uint32_t BuildFrameInfo(const PsUnitInfo& stInfo);

    CHikPsStream* m_pSink;
    std::unique_ptr<CESParser> m_pESParser;
    FrameInfo m_stFrame;
    int32_t m_nVideoEncodeType;
    std::unique_ptr<uint8_t[]> m_pInput;
    std::unique_ptr<uint8_t[]> m_pFrameBuf;
    uint32_t m_nReadPos;
    uint32_t m_nFill;
    uint32_t m_nFrameFill;
    PsUnitInfo m_stCur;
    PsUnitInfo m_stSaved;
    bool m_bPending;
    uint32_t m_nBCounter;
    uint32_t m_nLastPtsHalf;
    uint8_t m_abyMediaInfo[40];
    bool m_bMediaInfo;
    int32_t m_nInputKind;
};

} // namespace StreamParser
} // namespace Kavro
