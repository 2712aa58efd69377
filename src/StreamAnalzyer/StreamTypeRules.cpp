#include "StreamAnalzyer/StreamTypeRules.h"

#include <cstring>

#include "StreamAnalzyer/QJAV/QJAVFrame.h"
#include "StreamAnalzyer/WXAV/WXAVFrame.h"
#include "vendor/HikPrivateStream.h"

namespace Kavro {
namespace StreamParser {

CDetectWindow::CDetectWindow(CLogicData* pData, int32_t* pnCounters, int64_t* pnWork)
    : m_pData(pData), m_pnCounters(pnCounters), m_pnWork(pnWork), m_nSize(pData->GetSize())
{
}

const uint8_t* CDetectWindow::BytesAt(int64_t nPos, int nLen)
{
    if (nLen <= 0 || nPos < 0 || nPos > m_nSize - nLen)
        return nullptr;
    *m_pnWork += nLen;
    return m_pData->GetData(static_cast<int>(nPos), nLen);
}

bool CDetectWindow::ByteAt(int64_t nPos, uint8_t* pbyValue)
{
    if (nPos < 0 || nPos >= m_nSize)
        return false;
    ++*m_pnWork;
    *pbyValue = m_pData->GetByte(static_cast<int>(nPos));
    return true;
}

bool CDetectWindow::BE32At(int64_t nPos, uint32_t* pnValue)
{
    const uint8_t* p = BytesAt(nPos, 4);
    if (p == nullptr)
        return false;
    *pnValue = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
               (static_cast<uint32_t>(p[2]) << 8) | p[3];
    return true;
}

bool CDetectWindow::BE32AtStart(uint32_t* pnValue)
{
    if (m_nStartState < 0)
        m_nStartState = BE32At(0, &m_nStartValue) ? 1 : 0;
    *pnValue = m_nStartValue;
    return m_nStartState == 1;
}

bool CDetectWindow::U32LE(int64_t nOff, uint32_t* pnValue)
{
    const uint8_t* p = Bytes(nOff, 4);
    if (p == nullptr)
        return false;
    *pnValue = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return true;
}

bool CDetectWindow::U16LE(int64_t nOff, uint16_t* pwValue)
{
    const uint8_t* p = Bytes(nOff, 2);
    if (p == nullptr)
        return false;
    *pwValue = static_cast<uint16_t>(p[0] | (p[1] << 8));
    return true;
}

namespace {

// The four bytes of a text as the window holds them (first byte highest).
constexpr uint32_t FourCC(const char (&s)[5])
{
    return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) | static_cast<uint8_t>(s[3]);
}

bool IsStartCode(uint32_t nCode)
{
    return (nCode & 0xFFFFFF00u) == 0x100u;
}

// An n-th sighting: the counter rises at every occurrence and the rule answers
// once it exceeds n - 1.
bool Sighting(CDetectWindow& w, DetectCounter eCounter, int nTimes)
{
    return ++w.Counter(eCounter) > nTimes - 1;
}

// ---- rules, in the order they are tried ----

int TestRiff(CDetectWindow& w)
{
    uint32_t nForm = 0;
    if (w.BE32(8, &nForm)) {
        if (nForm == FourCC("AVI "))
            return STREAM_TYPE_AVI;
        if (nForm == FourCC("WAVE"))
            return STREAM_TYPE_WAV;
    }
    return DETECT_TO_FINAL_RULES;
}

// An AVI stream taken up behind its RIFF header starts with the header list.
int TestAviHeaderList(CDetectWindow& w)
{
    uint32_t nType = 0;
    return w.BE32(8, &nType) && nType == FourCC("hdrl") ? STREAM_TYPE_AVI : 0;
}

int TestQjii(CDetectWindow& w)
{
    return w.Pos() == 0 ? STREAM_TYPE_QJAV : 0;
}

int TestQjav(CDetectWindow& w)
{
    return IsValidHeader(w.Bytes(0, QJAV_HEADER_LEN)) ? STREAM_TYPE_QJAV : DETECT_TO_FINAL_RULES;
}

// The maker's older block streams: a body start B and end E computed from the
// block header; B must hold a start code (or 00 00 00 00/01) and E the next
// block's code. For codes other than the four block codes both are position 0.
int TestOldFormat(CDetectWindow& w)
{
    const uint32_t nCode = w.Code();
    const bool bVideo = nCode == 0x1FB || nCode == 0x1FD;
    const bool bOther = nCode == 0x1FA || nCode == 0x1FC;

    struct Layout {
        int nBodyOff; // B - P
        int nLenOff;  // the u32le whose low 24 bits give E - B
    };
    // Three layouts per code family, tried in turn.
    static const Layout s_astVideo[3] = {{16, 12}, {8, 4}, {20, 12}};
    static const Layout s_astOther[3] = {{8, 4}, {16, 12}, {12, 4}};

    const auto bodyOk = [](uint32_t n) { return n == 1 || n == 0 || IsStartCode(n); };
    const auto endOk = [](uint32_t n) { return n == 0x1F0 || (n >= 0x1FA && n <= 0x1FD); };

    if (!bVideo && !bOther) {
        uint32_t nAtStart = 0;
        return w.BE32AtStart(&nAtStart) && bodyOk(nAtStart) && endOk(nAtStart) ? STREAM_TYPE_QJOLD
                                                                               : 0;
    }
    for (int i = 0; i < 3; ++i) {
        const Layout& stLayout = bVideo ? s_astVideo[i] : s_astOther[i];
        uint32_t nLen = 0;
        uint32_t nAtBody = 0;
        uint32_t nAtEnd = 0;
        if (!w.U32LE(stLayout.nLenOff, &nLen))
            continue;
        const int64_t nBody = w.Pos() + stLayout.nBodyOff;
        const int64_t nEnd = nBody + (nLen & 0xFFFFFF);
        if (w.BE32At(nBody, &nAtBody) && bodyOk(nAtBody) && w.BE32At(nEnd, &nAtEnd) &&
            endOk(nAtEnd))
            return STREAM_TYPE_QJOLD;
    }
    return 0;
}

int TestQjpt(CDetectWindow& w)
{
    if (w.Code() != FourCC("QJPT"))
        return 0;
    if (++w.Counter(DETECT_COUNTER_QJPT) >= 3)
        return STREAM_TYPE_QJOLD;
    uint32_t nLen = 0;
    uint32_t nNext = 0;
    if (w.U32LE(4, &nLen) && w.BE32(8 + static_cast<int64_t>(nLen), &nNext) &&
        nNext == FourCC("QJPT"))
        return STREAM_TYPE_QJOLD;
    return 0;
}

int Test1F2(CDetectWindow& w)
{
    return Sighting(w, DETECT_COUNTER_1F2, 6) ? STREAM_TYPE_QJOLD : 0;
}

// A 00 00 01 F0 unit links to the next one at 8 + L or 16 + L (L the u16le at
// 6); only linking units count, and the twelfth answers.
int Test1F0Link(CDetectWindow& w)
{
    uint16_t wLen = 0;
    if (!w.U16LE(6, &wLen))
        return 0;
    uint32_t nNext = 0;
    bool bLink = w.BE32(8 + static_cast<int64_t>(wLen), &nNext) && nNext == 0x1F0;
    if (!bLink && w.BE32(16 + static_cast<int64_t>(wLen), &nNext))
        bLink = nNext == 0x1F0 || (nNext >= 0x1FA && nNext <= 0x1FD);
    if (!bLink)
        return 0;
    return w.Counter(DETECT_COUNTER_1F0_LINK)++ > 10 ? STREAM_TYPE_QJOLD : 0;
}

int TestSsav(CDetectWindow& w)
{
    uint32_t nLen = 0;
    uint32_t nNext = 0;
    if (w.U32LE(21, &nLen) && w.BE32(25 + static_cast<int64_t>(nLen), &nNext) &&
        nNext == FourCC("SSAV"))
        return STREAM_TYPE_SSAV;
    return 0;
}

bool IsPsUnitCode(uint32_t nCode)
{
    return IsStartCode(nCode) && (nCode & 0xFF) >= 0xBA;
}

// Walks pack headers (MPEG-1 or MPEG-2), system headers and PES packets from
// P by their lengths; four units in a row, each ending where another unit's
// code begins, make a program stream. The walk ends at the first unit that
// does not link: going on from there would make every candidate code walk the
// rest of the buffer. A walk that runs past the buffered bytes (at most four
// units of 64 KiB) waits for more, so the answer does not depend on where
// the input was cut; a lone PES code (other formats use those codes too)
// only waits once it has linked to a next unit.
int TestProgramStream(CDetectWindow& w)
{
    const uint8_t byId = w.Code() & 0xFF;
    if (byId < 0xBA || byId == 0xF0 || byId == 0xF2)
        return 0;
    const bool bPackFirst = byId == 0xBA || byId == 0xBB;
    // A system header lists at most one entry per stream id (BC to FF).
    const int kMaxSystemEntries = 0x44;

    const int64_t nSize = w.Size();
    int64_t q = w.Pos() + 3; // the unit code's last byte
    uint8_t byUnit = byId;
    int nLinks = 0;
    const auto NeedMore = [&]() { return bPackFirst || nLinks > 0 ? DETECT_NEED_MORE : 0; };
    for (; nLinks < 4; ++nLinks) {
        const int64_t nLeft = nSize - q;
        int64_t nNext = -1;
        if (byUnit == 0xBA) {
            if (nLeft < 2)
                return NeedMore();
            if ((w.RawByte(q + 1) & 0xF0) == 0x20) {
                // MPEG-1 pack header: eight bytes after the code, no stuffing.
                nNext = q + 9;
            } else {
                if (nLeft < 11)
                    return NeedMore();
                nNext = q + 11 + (w.RawByte(q + 10) & 7);
            }
        } else if (byUnit == 0xBB) {
            int64_t x = q + 9;
            for (int n = 0; n < kMaxSystemEntries; ++n) {
                if (x >= nSize)
                    return NeedMore();
                if ((w.RawByte(x) & 0x80) == 0)
                    break;
                x += 3;
            }
            nNext = x;
        } else {
            if (nLeft <= 2)
                return NeedMore();
            const int64_t nLen = (w.RawByte(q + 1) << 8) | w.RawByte(q + 2);
            nNext = q + 3 + nLen;
        }
        if (nNext > nSize - 4)
            return NeedMore();
        uint32_t nAtNext = 0;
        if (!w.BE32At(nNext, &nAtNext) || !IsPsUnitCode(nAtNext))
            return 0;
        q = nNext + 3;
        byUnit = nAtNext & 0xFF;
    }
    return STREAM_TYPE_PS;
}

int TestAsf(CDetectWindow& w)
{
    static const uint8_t s_abyFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                    0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    const uint8_t* p = w.Bytes(0, 16);
    return p != nullptr && memcmp(p, s_abyFileProperties, 16) == 0 ? STREAM_TYPE_ASF : 0;
}

int TestMp4(CDetectWindow& w)
{
    return Sighting(w, DETECT_COUNTER_MP4, 2) ? STREAM_TYPE_MP4 : 0;
}

int TestAtStart(CDetectWindow& w, int nType)
{
    return w.Pos() == 0 ? nType : 0;
}
int TestMkv(CDetectWindow& w)
{
    return TestAtStart(w, STREAM_TYPE_MKV);
}
int TestHkh4(CDetectWindow& w)
{
    return TestAtStart(w, STREAM_TYPE_HIK_PRIVATE);
}
int TestFlv(CDetectWindow& w)
{
    return TestAtStart(w, STREAM_TYPE_FLV);
}
int TestHhdv(CDetectWindow& w)
{
    return TestAtStart(w, STREAM_TYPE_HUANGHE);
}
int TestKaer(CDetectWindow& w)
{
    return TestAtStart(w, STREAM_TYPE_KAER);
}

int TestKjwn(CDetectWindow& w)
{
    uint32_t nLen = 0;
    uint32_t nTail = 0;
    uint8_t byFlag = 0;
    if (w.U32LE(4, &nLen) && w.BE32(static_cast<int64_t>(nLen) + 16, &nTail) &&
        nTail == FourCC("nwjk") && w.Byte(11, &byFlag) && byFlag == 0x40)
        return STREAM_TYPE_LIYUAN;
    return 0;
}

// Transport stream: a sync byte every packet for ten packets after P, the
// packets 188 bytes long, 192 (a time code before each) or 204 (parity behind).
int TestTs(CDetectWindow& w)
{
    for (const int nStride : {188, 192, 204}) {
        int i = 1;
        for (; i <= 10; ++i) {
            uint8_t bySync = 0;
            if (!w.Byte(static_cast<int64_t>(nStride) * i, &bySync) || bySync != 0x47)
                break;
        }
        if (i > 10)
            return STREAM_TYPE_TS;
    }
    return 0;
}

int TestWxav(CDetectWindow& w)
{
    return IsValidWXAVHeader(w.Bytes(0, QJAV_HEADER_LEN)) ? STREAM_TYPE_WXAV : 0;
}

int TestH3c(CDetectWindow& w)
{
    return Sighting(w, DETECT_COUNTER_H3C, 6) ? STREAM_TYPE_H3C : 0;
}
int Test1C7(CDetectWindow& w)
{
    return Sighting(w, DETECT_COUNTER_1C7, 6) ? STREAM_TYPE_HENGYI : 0;
}

int TestHuangHeBlock(CDetectWindow& w)
{
    uint32_t nA = 0;
    uint32_t nB = 0;
    if (w.U32LE(12, &nA) && nA == 0x06070809 && w.U32LE(40, &nB) && nB == 0x0A0B0C0D)
        return STREAM_TYPE_HUANGHE;
    return 0;
}

int TestDaliName(CDetectWindow& w)
{
    const uint8_t* p = w.Bytes(0, 7);
    if (p != nullptr && (memcmp(p, "DALI264", 7) == 0 || memcmp(p, "DALIMP4", 7) == 0))
        return STREAM_TYPE_DALI;
    return 0;
}

int TestDaliSync(CDetectWindow& w)
{
    return Sighting(w, DETECT_COUNTER_DALI, 6) ? STREAM_TYPE_DALI : 0;
}
int TestLvff(CDetectWindow& w)
{
    return Sighting(w, DETECT_COUNTER_LVFF, 2) ? STREAM_TYPE_LVFF : 0;
}

int TestPu80(CDetectWindow& w)
{
    w.Counter(DETECT_COUNTER_PU80) += 5;
    return w.Counter(DETECT_COUNTER_PU80) > 10 ? STREAM_TYPE_PU8000 : 0;
}

int TestPu8000Block(CDetectWindow& w)
{
    uint32_t a = 0, b = 0, nLen = 0, c = 0, d = 0;
    if (w.U32LE(0, &a) && a == 1 && w.U32LE(4, &b) && b == 1 && w.U32LE(16, &nLen) &&
        w.U32LE(24 + static_cast<int64_t>(nLen), &c) && c == 1 &&
        w.U32LE(28 + static_cast<int64_t>(nLen), &d) && d == 1)
        return STREAM_TYPE_PU8000;
    return 0;
}

int TestStar(CDetectWindow& w)
{
    w.Counter(DETECT_COUNTER_STAR) += 5;
    return w.Counter(DETECT_COUNTER_STAR) > 10 ? STREAM_TYPE_STAR : 0;
}

int TestFggf(CDetectWindow& w)
{
    w.Counter(DETECT_COUNTER_STAR) += 5;
    return w.Counter(DETECT_COUNTER_STAR) > 9 ? STREAM_TYPE_STAR : 0;
}

int TestJvs(CDetectWindow& w)
{
    return Sighting(w, DETECT_COUNTER_JVS, 6) ? STREAM_TYPE_ZWSJ : 0;
}

// "MDVRX" is the recorder's own format; "MDVR" with anything else behind it
// (or nothing yet) carries raw H.264.
int TestMdvr(CDetectWindow& w)
{
    uint8_t byNext = 0;
    return w.Byte(4, &byNext) && byNext == 'X' ? STREAM_TYPE_MDVRX : STREAM_TYPE_RAW_H264;
}

int TestSanli(CDetectWindow& w)
{
    uint32_t nLen = 0;
    uint32_t nNext = 0;
    if (w.U32LE(4, &nLen) && w.BE32(static_cast<int64_t>(nLen) + 32, &nNext) && nNext == 0x000D5354)
        return STREAM_TYPE_SANLI;
    return 0;
}

int TestLaunch(CDetectWindow& w)
{
    const uint8_t* p = w.Bytes(0, 60);
    return p != nullptr && memcmp(p, "LAUNCHDIGITAL", 13) == 0 ? STREAM_TYPE_LANGCHI : 0;
}

int TestIfv(CDetectWindow& w)
{
    static const uint8_t s_abyGuid[16] = {0x11, 0xD2, 0xD3, 0xAB, 0xBA, 0xA9, 0xCF, 0x11,
                                          0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    const uint8_t* p = w.Bytes(0, 16);
    return p != nullptr && memcmp(p, s_abyGuid, 16) == 0 ? STREAM_TYPE_IFV : 0;
}

bool IsRealMediaChunk(uint32_t nCode)
{
    return nCode == FourCC(".RMF") || nCode == FourCC("PROP") || nCode == FourCC("CONT") ||
           nCode == FourCC("MDPR") || nCode == FourCC("DATA") || nCode == FourCC("INDX");
}

// RealMedia: a chunk whose size leads to another chunk.
int TestRealMedia(CDetectWindow& w)
{
    if (w.Pos() < 0)
        return 0;
    uint32_t nSize = 0;
    uint32_t nNext = 0;
    if (!w.BE32(4, &nSize))
        return 0;
    const int64_t nNextPos = static_cast<int64_t>(nSize);
    if (w.Bytes(nNextPos, 10) == nullptr || !w.BE32(nNextPos, &nNext))
        return 0;
    return IsRealMediaChunk(nNext) ? STREAM_TYPE_RM : 0;
}

// ---- final rules ----

int TestDvr(CDetectWindow& w)
{
    return Sighting(w, DETECT_COUNTER_DVR, 5) ? STREAM_TYPE_DVR : 0;
}

int TestTdwy(CDetectWindow& w)
{
    uint32_t nLen = 0;
    uint32_t nNext = 0;
    if (w.U32LE(20, &nLen) && w.BE32(32 + static_cast<int64_t>(nLen), &nNext) &&
        (nNext == 0x00011600 || nNext == 0x0001A000 || nNext == 0x00000002))
        return STREAM_TYPE_TDWY;
    return 0;
}

// The 40-byte media header names the system format behind it.
int TestImkh(CDetectWindow& w)
{
    uint16_t wKind = 0;
    uint16_t wSub = 0;
    if (w.Bytes(0, 40) == nullptr || !w.U16LE(8, &wKind) || !w.U16LE(10, &wSub))
        return 0;
    switch (wKind) {
    case 1:
        return STREAM_TYPE_HIK_PRIVATE;
    case 2:
        return STREAM_TYPE_HIK_PS;
    case 5:
        return STREAM_TYPE_MP4;
    case 6:
        return STREAM_TYPE_ASF;
    case 0:
        if (wSub == 3)
            return STREAM_TYPE_RAW_MPEG4;
        if (wSub == 0x100)
            return STREAM_TYPE_RAW_H264;
        return 0;
    default:
        return 0;
    }
}

int TestHikGroup(CDetectWindow& w)
{
    int nWidth = 0;
    int nHeight = 0;
    if (!CHikPrivateStream::CheckGroupHeader(w.Bytes(0, 48), &nWidth, &nHeight, nullptr))
        return 0;
    return CHikPrivateStream::CheckBlockHeader(w.Bytes(48, 20), static_cast<unsigned>(nWidth),
                                               static_cast<unsigned>(nHeight))
               ? STREAM_TYPE_HIK_PRIVATE
               : 0;
}

// ---- the table ----

struct DetectCode {
    uint32_t nValue;
    uint32_t nMask;
};

const uint32_t ALL = 0xFFFFFFFF;
const uint32_t FIRST3 = 0xFFFFFF00; // three bytes and any fourth
const uint32_t FIRST1 = 0xFF000000; // one byte and any three

struct DetectRule {
    bool bFinal; // one of the rules tried after the others gave nothing
    int nCodes;
    DetectCode astCodes[6]; // the rule looks at the window when (code & mask) == value
    int (*pfnTest)(CDetectWindow&);
};

const DetectRule s_astRules[] = {
    {false, 1, {{FourCC("RIFF"), ALL}}, TestRiff},
    {false, 1, {{FourCC("LIST"), ALL}}, TestAviHeaderList},
    {false, 1, {{FourCC("QJII"), ALL}}, TestQjii},
    {false, 2, {{FourCC("QJAV"), ALL}, {FourCC("qjav"), ALL}}, TestQjav},
    {false, 1, {{0, 0}}, TestOldFormat},
    {false, 1, {{FourCC("QJPT"), ALL}}, TestQjpt},
    {false, 1, {{0x000001F2, ALL}}, Test1F2},
    {false, 1, {{0x000001F0, ALL}}, Test1F0Link},
    {false, 1, {{FourCC("SSAV"), ALL}}, TestSsav},
    {false, 1, {{0x00000100, FIRST3}}, TestProgramStream},
    {false, 1, {{0xA1DCAB8C, ALL}}, TestAsf},
    {false, 3, {{FourCC("ftyp"), ALL}, {FourCC("moov"), ALL}, {FourCC("mdat"), ALL}}, TestMp4},
    {false, 1, {{0x1A45DFA3, ALL}}, TestMkv},
    // The file magic 34 48 4B 48 (the little-endian value "HKH4").
    {false, 1, {{FourCC("4HKH"), ALL}}, TestHkh4},
    {false, 1, {{FourCC("FLV\0"), FIRST3}}, TestFlv},
    // The frame magic 4E 57 4A 4B (the little-endian value "KJWN").
    {false, 1, {{FourCC("NWJK"), ALL}}, TestKjwn},
    {false, 1, {{0x47000000, FIRST1}}, TestTs},
    {false, 2, {{FourCC("WXAV"), ALL}, {FourCC("wxav"), ALL}}, TestWxav},
    {false, 1, {{0x57130000, ALL}}, TestH3c},
    {false, 1, {{0x000001C7, ALL}}, Test1C7},
    {false, 1, {{FourCC("HHDV"), ALL}}, TestHhdv},
    {false, 2, {{0x0000010B, ALL}, {0x0000010E, ALL}}, TestHuangHeBlock},
    {false, 1, {{FourCC("DALI"), ALL}}, TestDaliName},
    {false, 1, {{0x55AAAA55, ALL}}, TestDaliSync},
    {false, 2, {{FourCC("LVFF"), ALL}, {FourCC("lvf "), ALL}}, TestLvff},
    {false, 1, {{FourCC("pu80"), ALL}}, TestPu80},
    {false, 1, {{0x01000000, ALL}}, TestPu8000Block},
    {false, 1, {{FourCC("STAR"), ALL}}, TestStar},
    {false, 1, {{FourCC("FGGF"), ALL}}, TestFggf},
    {false, 1, {{FourCC("JVS\0"), FIRST3}}, TestJvs},
    {false, 1, {{FourCC("MDVR"), ALL}}, TestMdvr},
    {false, 1, {{0x000D5354, ALL}}, TestSanli},
    {false, 1, {{FourCC("LAUN"), ALL}}, TestLaunch},
    {false, 1, {{0x11D2D3AB, ALL}}, TestIfv},
    {false,
     6,
     {{FourCC(".RMF"), ALL},
      {FourCC("PROP"), ALL},
      {FourCC("CONT"), ALL},
      {FourCC("MDPR"), ALL},
      {FourCC("DATA"), ALL},
      {FourCC("INDX"), ALL}},
     TestRealMedia},

    {true, 2, {{0x10000902, ALL}, {0x90000902, ALL}}, TestDvr},
    {true, 1, {{0x00000002, ALL}}, TestTdwy},
    {true, 1, {{FourCC("IMKH"), ALL}}, TestImkh},
    {true, 1, {{0x01000000, ALL}}, TestHikGroup},
    {true, 1, {{FourCC("KAER"), ALL}}, TestKaer},
};
const int RULE_COUNT = sizeof(s_astRules) / sizeof(s_astRules[0]);
static_assert(sizeof(s_astRules) / sizeof(s_astRules[0]) <= 64, "the rule sets are 64-bit masks");

bool CodeMatches(const DetectRule& stRule, uint32_t nCode)
{
    for (int i = 0; i < stRule.nCodes; ++i)
        if ((nCode & stRule.astCodes[i].nMask) == stRule.astCodes[i].nValue)
            return true;
    return false;
}

// For each first byte of the window, the rules whose codes may begin with it
// (bit i = rule i), so each position tries only a handful of rules.
struct RuleIndex {
    uint64_t anByFirstByte[256];
    uint64_t nFinalMask;

    RuleIndex() : anByFirstByte(), nFinalMask(0)
    {
        for (int r = 0; r < RULE_COUNT; ++r) {
            const DetectRule& stRule = s_astRules[r];
            if (stRule.bFinal)
                nFinalMask |= uint64_t(1) << r;
            for (int c = 0; c < stRule.nCodes; ++c) {
                const DetectCode& stCode = stRule.astCodes[c];
                for (uint32_t b = 0; b < 256; ++b)
                    if ((((b << 24) ^ stCode.nValue) & stCode.nMask & 0xFF000000u) == 0)
                        anByFirstByte[b] |= uint64_t(1) << r;
            }
        }
    }
};

const RuleIndex& GetRuleIndex()
{
    static const RuleIndex s_index;
    return s_index;
}

} // namespace

int ApplyDetectRules(CDetectWindow& window)
{
    const RuleIndex& stIndex = GetRuleIndex();
    const uint32_t nCode = window.Code();
    uint64_t nCandidates = stIndex.anByFirstByte[nCode >> 24];
    while (nCandidates != 0) {
        const int r = __builtin_ctzll(nCandidates);
        nCandidates &= nCandidates - 1;
        const DetectRule& stRule = s_astRules[r];
        if (!CodeMatches(stRule, nCode))
            continue;
        const int nResult = stRule.pfnTest(window);
        if (nResult > 0 || nResult == DETECT_NEED_MORE)
            return nResult;
        if (nResult == DETECT_TO_FINAL_RULES)
            nCandidates &= stIndex.nFinalMask;
    }
    return 0;
}

} // namespace StreamParser
} // namespace Kavro
