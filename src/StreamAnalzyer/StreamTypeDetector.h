// CStreamTypeDetector: recognises the format of a stream from its bytes, and
// (as its two factory operations) makes the parser for a known type.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

class IFileAnalzyer;

// Sighting counters of the rules that answer only after several occurrences
// of their code; they live as long as the detector and are never reset.
enum DetectCounter {
    DETECT_COUNTER_QJPT = 0, // "QJPT"
    DETECT_COUNTER_1F2,      // 00 00 01 F2
    DETECT_COUNTER_1F0_LINK, // 00 00 01 F0 units that link to the next unit
    DETECT_COUNTER_MP4,      // "ftyp", "moov", "mdat"
    DETECT_COUNTER_H3C,      // 57 13 00 00
    DETECT_COUNTER_1C7,      // 00 00 01 C7
    DETECT_COUNTER_DALI,     // 55 AA AA 55
    DETECT_COUNTER_LVFF,     // "LVFF", "lvf "
    DETECT_COUNTER_PU80,     // "pu80" (rises by 5)
    DETECT_COUNTER_STAR,     // "STAR" and "FGGF" (rise by 5)
    DETECT_COUNTER_JVS,      // "JVS" and any byte
    DETECT_COUNTER_DVR,      // 10 00 09 02, 90 00 09 02
    DETECT_COUNTER_COUNT
};

// The detector slides a 32-bit window over the buffered bytes; at every
// position a table of rules (in a fixed order) asks whether the window begins
// a structure of a known format. The first rule that answers decides. When
// none answers, a vote over the MPEG start codes met so far (over all calls)
// may pick a raw elementary-stream type.
//
// The stream analyser and the file analyser each own one detector and call
// Detect with the same CLogicData after giving it each new piece of input,
// until a non-zero type comes back or the detector gives up.
//
// Detection is bounded: the vote keeps running counts (and only a short
// window of the codes for diagnostics), and after kGiveUpBytes scanned bytes
// without a type the detector gives up for good.
class CStreamTypeDetector {
public:
    // Bytes scanned without a type after which the input counts as unknown.
    enum { kGiveUpBytes = 16 * 1024 * 1024 };
    // Start codes kept for GetStartCodes.
    enum { kStartCodeWindow = 1024 };
    // Start codes an MPEG-2 hint may hold back a NAL-unit vote (see VoteResult).
    enum { kMpeg2Patience = 4096 };

    CStreamTypeDetector();

    // The StreamType of the buffered bytes, 0 while they are not conclusive.
    // Below 4096 buffered bytes nothing is scanned and everything is kept.
    // Otherwise the scanned bytes are consumed (the last three stay, so a code
    // split across two pieces is still seen); when a rule needs bytes behind
    // the buffer to answer, the scan stops at that rule's window, keeps the
    // bytes from there and gives 0 without a vote. A null pointer gives 0. Once
    // the detector has given up, every call consumes all and gives 0.
    StreamType Detect(CLogicData* pData);
    // The input has ended: the buffered bytes, however few, are all there
    // is. The rules look at them (a rule that needs more gives 0); no vote is
    // taken on so short an input. Consumes nothing.
    StreamType DetectAtEnd(CLogicData* pData);
    // True once kGiveUpBytes were scanned without a type: the caller reports
    // the input as of unknown type and stops feeding it.
    bool HasGivenUp() const { return m_bGivenUp; }

    // The parser factories (defined beside the parser classes, not here): a
    // new parser for the type, or null when the type has none. The caller owns
    // the result and deletes it through its virtual destructor.
    static IStreamAnalzyer* CreateStreamParser(int nStreamType);
    static IFileAnalzyer* CreateFileParser(int nStreamType);

    // What the detector has gathered so far (for diagnostics and tests): the
    // last kStartCodeWindow start-code bytes, oldest first.
    std::vector<uint8_t> GetStartCodes() const;
    int32_t GetCounter(DetectCounter eCounter) const { return m_anCounters[eCounter]; }
    int64_t GetScannedBytes() const { return m_nScanned; }
    // Bytes looked at over all calls: the scan's and every rule's reads. It
    // grows in step with the input, whatever the bytes.
    int64_t GetExaminedBytes() const { return m_nExamined; }

private:
    // Adds one start-code byte (the fourth byte of a 00 00 01 xx code at
    // which no rule answered) to the vote.
    void VoteCode(uint8_t by);
    // The vote over every start code recorded so far.
    StreamType VoteResult() const;

    std::deque<uint8_t> m_startCodes;
    int32_t m_anCounters[DETECT_COUNTER_COUNT];
    int64_t m_nScanned = 0; // bytes scanned and consumed over all calls
    int64_t m_nExamined = 0;
    bool m_bGivenUp = false;

    // Each vote test is a running count or flag over the start codes in order.
    struct VoteState {
        int64_t nCodes = 0;           // start codes voted on
        int64_t nFirstMpeg2Pair = -1; // nCodes when the first MPEG-2 pair was seen
        int nMpeg4Vops = 0;           // 0xB6 bytes
        uint8_t byMpeg2Prev = 0;
        int nMpeg2Pairs = 0;
        int nH264Prev = 0;
        bool bH264ParamSets = false;
        int nH264Count = 0;
        bool bH264 = false;
        bool bVps = false, bSps = false, bPps = false;
        bool bH265 = false;
        int nSvacPrev = 0;
        bool bSvacParamSets = false;
        int nSvacCount = 0;
        bool bSvac = false;
    } m_vote;
};

} // namespace StreamParser
} // namespace Kavro
