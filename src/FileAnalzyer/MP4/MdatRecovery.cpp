#include "FileAnalzyer/MP4/MdatRecovery.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "FileAnalzyer/MP4/AacFrameLength.h"
#include "FileAnalzyer/MP4/Mp4Box.h"
#include "FileAnalzyer/MP4/PictureDecodeCheck.h"
#include "StreamAnalzyer/BitReader.h"
#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/MediaHelper.h"
#include "StreamAnalzyer/PictureOrderClock.h"

namespace Kavro {
namespace StreamParser {

namespace {

const uint8_t kStartCode[4] = {0, 0, 0, 1};
// Bytes of a unit's head copied for the header readers.
const int kHeadCopy = 320;
// SEI and filler units read whole up to this length.
const uint32_t kWholeCheck = 4096;
// Sound frames held behind the pictures at most.
const size_t kMaxHeldSound = 4096;
// A unit found after bytes the walk could not read is far longer than its
// neighbours past this many times the longest slice taken, plus kLongSlack.
const uint64_t kLongFactor = 4;
const uint64_t kLongSlack = 4096;
// How far past a slice that does not follow the pictures taken a better
// one is looked for.
const uint64_t kFarOffLook = 256u << 10;

uint32_t ReadLength(const uint8_t* p, int nSize)
{
    uint32_t n = 0;
    for (int i = 0; i < nSize; ++i)
        n = (n << 8) | p[i];
    return n;
}

// MPEG audio frame header: length in bytes and samples, or false.
bool MpegAudioFrame(const uint8_t* p, int* pnLen, int* pnSamples, int* pnRate)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return false;
    const int nVersion = (p[1] >> 3) & 3; // 0 2.5, 2 MPEG-2, 3 MPEG-1
    const int nLayer = (p[1] >> 1) & 3;   // 1 III, 2 II, 3 I
    const int nRateIndex = (p[2] >> 2) & 3;
    const int nBitIndex = p[2] >> 4;
    if (nVersion == 1 || nLayer == 0 || nRateIndex == 3 || nBitIndex == 0 || nBitIndex == 15)
        return false;
    static const int kRates[3] = {44100, 48000, 32000};
    int nRate = kRates[nRateIndex];
    if (nVersion == 2)
        nRate /= 2;
    else if (nVersion == 0)
        nRate /= 4;
    static const int kV1[3][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    static const int kV2[2][15] = {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
    const int nLayerNo = 4 - nLayer; // 1..3
    const int nKbps =
        nVersion == 3 ? kV1[nLayerNo - 1][nBitIndex] : kV2[nLayerNo == 1 ? 0 : 1][nBitIndex];
    const int nPad = (p[2] >> 1) & 1;
    if (nLayerNo == 1) {
        *pnLen = (12 * nKbps * 1000 / nRate + nPad) * 4;
        *pnSamples = 384;
    } else if (nLayerNo == 3 && nVersion != 3) {
        *pnLen = 72 * nKbps * 1000 / nRate + nPad;
        *pnSamples = 576;
    } else {
        *pnLen = 144 * nKbps * 1000 / nRate + nPad;
        *pnSamples = 1152;
    }
    *pnRate = nRate;
    return *pnLen > 4;
}

// SEI messages (behind the unit header, emulation prevention still in) that
// end on the stop bit exactly, as every writer leaves them.
bool SeiFillsUnit(const uint8_t* p, int nLen)
{
    int nZeros = 0;
    int nAt = 0;
    // The next payload byte with emulation prevention taken out; -1 at the end.
    auto next = [&]() -> int {
        while (nAt < nLen) {
            const uint8_t b = p[nAt++];
            if (nZeros >= 2 && b == 3) {
                nZeros = 0;
                continue;
            }
            nZeros = b == 0 ? nZeros + 1 : 0;
            return b;
        }
        return -1;
    };
    int nMessages = 0;
    for (;;) {
        int b = next();
        if (b == 0x80 && nMessages > 0) {
            // The stop bit: only zero bytes may follow.
            while ((b = next()) == 0) {
            }
            return b < 0;
        }
        for (int nField = 0; nField < 2; ++nField) { // payload type, then size
            int nValue = 0;
            while (b == 0xFF) {
                nValue += 255;
                b = next();
            }
            if (b < 0)
                return false;
            nValue += b;
            if (nField == 1) {
                for (int i = 0; i < nValue; ++i) {
                    if (next() < 0)
                        return false;
                }
            } else {
                b = next();
            }
        }
        ++nMessages;
    }
}

// Filler data: 0xFF bytes then the stop bit.
bool FillerFillsUnit(const uint8_t* p, int nLen)
{
    if (nLen < 1 || p[nLen - 1] != 0x80)
        return false;
    for (int i = 0; i + 1 < nLen; ++i) {
        if (p[i] != 0xFF)
            return false;
    }
    return true;
}

// Boxes a recording holds at its top level besides "mdat".
bool IsFileBox(uint32_t nType)
{
    static const uint32_t kTypes[] = {
        Mp4Code("ftyp"), Mp4Code("free"), Mp4Code("skip"), Mp4Code("wide"), Mp4Code("moov"),
        Mp4Code("meta"), Mp4Code("uuid"), Mp4Code("pdin"), Mp4Code("moof"), Mp4Code("mfra"),
        Mp4Code("styp"), Mp4Code("sidx"), Mp4Code("pnot")};
    for (uint32_t n : kTypes) {
        if (n == nType)
            return true;
    }
    return false;
}

bool IsPcm(int nEncode)
{
    return nEncode == ENCODE_AUDIO_PCM16 || nEncode == ENCODE_AUDIO_PCM8 ||
           nEncode == ENCODE_AUDIO_G711A || nEncode == ENCODE_AUDIO_G711U;
}

} // namespace

// A window of the file: the bytes around the walk, read once.
class CMdatRecovery::CWindow {
public:
    CWindow(const ReadFn& read, uint64_t nEnd) : m_read(read), m_nEnd(nEnd) {}
    // The next region's end: the bytes held are read anew.
    void SetEnd(uint64_t nEnd)
    {
        m_nEnd = nEnd;
        m_nBase = 0;
        m_nHave = 0;
    }
    bool Init()
    {
        try {
            m_bytes.resize(kWindow);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    // nLen bytes at nOffset (nLen at most half the window), or null when the
    // region ends before them.
    const uint8_t* Get(uint64_t nOffset, int nLen)
    {
        if (nLen <= 0 || nLen > kWindow / 2 || nOffset > m_nEnd ||
            static_cast<uint64_t>(nLen) > m_nEnd - nOffset)
            return nullptr;
        if (nOffset < m_nBase || nOffset + static_cast<uint64_t>(nLen) > m_nBase + m_nHave) {
            const uint64_t nWant = std::min<uint64_t>(kWindow, m_nEnd - nOffset);
            m_nBase = nOffset;
            m_nHave = 0;
            if (!m_read(nOffset, m_bytes.data(), static_cast<int>(nWant)))
                return nullptr;
            m_nHave = nWant;
        }
        return m_bytes.data() + (nOffset - m_nBase);
    }
    // As many bytes as there are up to nLen (at least one).
    const uint8_t* GetUpTo(uint64_t nOffset, int nLen, int* pnGot)
    {
        if (nOffset >= m_nEnd)
            return nullptr;
        *pnGot =
            static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(nLen), m_nEnd - nOffset));
        return Get(nOffset, *pnGot);
    }
    uint64_t End() const { return m_nEnd; }

private:
    const ReadFn& m_read;
    uint64_t m_nEnd;
    uint64_t m_nBase = 0;
    uint64_t m_nHave = 0;
    std::vector<uint8_t> m_bytes;
};

struct CMdatRecovery::Unit {
    uint64_t nPos = 0; // of its length prefix
    uint32_t nLen = 0; // of the unit behind the prefix
    int nType = 0;
    bool bVcl = false;
    bool bFirstOfPicture = false; // a slice that begins its picture
    bool bStartsAu = false;       // a unit that begins the next access unit
    bool bSps = false;
    bool bKey = false;              // an IDR (H.264) or IRAP (H.265) slice
    bool bRef = false;              // H.264: a reference picture's slice
    // A picture's first slice: H.264 frame_num, H.265 POC lsb; -1 unknown.
    int nFrameNum = -1;
    int nLog2MaxFrameNum = 0; // bits of that number
    uint8_t abyHead[4 + kHeadCopy]; // start code and the unit's first bytes
    int nHead = 0;
};

struct CMdatRecovery::Pending {
    uint64_t nOffset;
    uint32_t nStored;
    uint32_t nDelivered;
    bool bKey; // an IDR or IRAP picture: the pictures before it are shown before it
};

struct CMdatRecovery::Params {
    CH264ESParser h264;
    CH265ESParser h265;
    int32_t anSpsMbs[32];  // H.264: macroblocks of each SPS's frame, 0 unknown
    int8_t anLog2MaxFrameNum[32];
    int16_t anPpsSps[256]; // the SPS of each PPS, -1 unknown
    bool abHevcSps[16];
    int16_t anHevcPpsSps[64];
    // H.265: what a slice header holds before its POC.
    int8_t anHevcLog2MaxPocLsb[16];
    bool abHevcSeparatePlanes[16];
    int8_t anHevcExtraBits[64]; // num_extra_slice_header_bits, +8 with output_flag_present
    int nWidth = 0; // of the last SPS read
    int nHeight = 0;
    Params()
    {
        std::fill(std::begin(anSpsMbs), std::end(anSpsMbs), 0);
        std::fill(std::begin(anLog2MaxFrameNum), std::end(anLog2MaxFrameNum), int8_t(0));
        std::fill(std::begin(anPpsSps), std::end(anPpsSps), int16_t(-1));
        std::fill(std::begin(abHevcSps), std::end(abHevcSps), false);
        std::fill(std::begin(anHevcPpsSps), std::end(anHevcPpsSps), int16_t(-1));
        std::fill(std::begin(anHevcLog2MaxPocLsb), std::end(anHevcLog2MaxPocLsb), int8_t(0));
        std::fill(std::begin(abHevcSeparatePlanes), std::end(abHevcSeparatePlanes), false);
        std::fill(std::begin(anHevcExtraBits), std::end(anHevcExtraBits), int8_t(0));
    }
};

CMdatRecovery::CMdatRecovery(const RecoveryStreams& streams) : m_streams(streams) {}

CMdatRecovery::~CMdatRecovery() = default;

bool CMdatRecovery::FindMediaData(const ReadFn& read, uint64_t nFileSize,
                                  std::vector<Region>* pRegions, uint64_t* pnMoov,
                                  uint64_t* pnMoovLen)
{
    pRegions->clear();
    *pnMoov = 0;
    *pnMoovLen = 0;
    uint64_t nPos = 0;
    uint8_t aby[16];
    while (nFileSize - nPos >= 8) {
        const int nHead = nFileSize - nPos >= 16 ? 16 : 8;
        if (!read(nPos, aby, nHead))
            break;
        const uint32_t nType = ReadBE32(aby + 4);
        uint64_t nSize = ReadBE32(aby);
        uint64_t nHeader = 8;
        if (nSize == 1) {
            // A 64-bit size of 0 runs to the end, as a size of 0 does.
            nSize = nHead == 16 ? ReadBE64(aby + 8) : 0;
            nHeader = 16;
        }
        const bool bToEnd = nSize == 0 || nSize > nFileSize - nPos;
        if (nType == Mp4Code("mdat")) {
            // The writer's placeholder (8, or 1 with a 64-bit size not yet
            // written) and a size that runs past the end: the samples run to
            // the end of the file.
            const bool bPlaceholder = nSize < nHeader || (nSize == 8 && nFileSize - nPos > 8);
            uint64_t nEnd = bToEnd || bPlaceholder ? nFileSize : nPos + nSize;
            if (pRegions->size() + 1 >= kMaxRegions)
                nEnd = nFileSize;
            if (nPos + nHeader <= nEnd) {
                try {
                    pRegions->push_back({nPos + nHeader, nEnd});
                } catch (const std::bad_alloc&) {
                    break;
                }
            }
            if (nEnd >= nFileSize)
                break;
            nPos = nEnd;
            continue;
        }
        if (nType == Mp4Code("moov") && *pnMoovLen == 0) {
            *pnMoov = nPos;
            *pnMoovLen = bToEnd ? nFileSize - nPos : nSize;
        }
        if (!IsFileBox(nType) || nSize < 8)
            break;
        if (bToEnd)
            break;
        nPos += nSize;
    }
    return !pRegions->empty();
}

bool CMdatRecovery::CheckH264(const uint8_t* pNal, int nHead, uint32_t nLen, Unit* pUnit)
{
    const int nType = pNal[0] & 0x1F;
    const int nRef = (pNal[0] >> 5) & 3;
    if ((pNal[0] & 0x80) != 0 || nLen < 2)
        return false;
    pUnit->nType = nType;
    switch (nType) {
    case 1:
    case 5: {
        if (nType == 5 && nRef == 0)
            return false;
        uint8_t abyClean[CH264ESParser::kHeaderCopyLen];
        const int nClean = CH264ESParser::CopyHeader(pUnit->abyHead, pUnit->nHead, abyClean);
        CBitReader reader;
        reader.Init(abyClean, nClean);
        const uint32_t nFirstMb = reader.ReadUE();
        const uint32_t nSliceType = reader.ReadUE();
        const uint32_t nPps = reader.ReadUE();
        if (reader.HasError() || nSliceType > 9 || nPps > 255 || m_pParams->anPpsSps[nPps] < 0)
            return false;
        if (nType == 5 && nSliceType % 5 != 2 && nSliceType % 5 != 4)
            return false;
        const int32_t nMbs = m_pParams->anSpsMbs[m_pParams->anPpsSps[nPps]];
        if (nMbs > 0 && nFirstMb >= static_cast<uint32_t>(nMbs))
            return false;
        H264SliceInfo slice;
        if (m_pParams->h264.ParseSlice(pUnit->abyHead, pUnit->nHead, &slice) != 0)
            return false;
        pUnit->bVcl = true;
        pUnit->bFirstOfPicture = nFirstMb == 0;
        pUnit->bKey = nType == 5;
        pUnit->bRef = nRef != 0;
        pUnit->nFrameNum = slice.nFrameNum;
        pUnit->nLog2MaxFrameNum = m_pParams->anLog2MaxFrameNum[m_pParams->anPpsSps[nPps]];
        return true;
    }
    case 6:
    case 9:
    case 12:
        // A delimiter is two bytes (its picture type and the stop bit); SEI
        // and filler are read whole by ReadUnit.
        if (nRef != 0 || (nType == 9 && (nLen != 2 || (pNal[1] & 0x1F) != 0x10)))
            return false;
        pUnit->bStartsAu = nType == 6 || nType == 9;
        return true;
    case 7: {
        if (nRef == 0)
            return false;
        H264SpsInfo sps;
        if (m_pParams->h264.ParseSPS(pUnit->abyHead, pUnit->nHead, &sps) != 0 ||
            !sps.order.bKnown || sps.order.nSpsId < 0 || sps.order.nSpsId > 31 || sps.nWidth <= 0 ||
            sps.nHeight <= 0)
            return false;
        const int nMbs = ((sps.nWidth + 15) / 16) * ((sps.nHeight + 15) / 16);
        m_pParams->anSpsMbs[sps.order.nSpsId] = nMbs * (sps.nInterlaced ? 2 : 1) + 64;
        m_pParams->anLog2MaxFrameNum[sps.order.nSpsId] =
            static_cast<int8_t>(std::min(16, std::max(0, sps.order.nLog2MaxFrameNum)));
        m_pParams->nWidth = sps.nWidth;
        m_pParams->nHeight = sps.nHeight;
        pUnit->bStartsAu = true;
        pUnit->bSps = true;
        return true;
    }
    case 8: {
        if (nRef == 0)
            return false;
        uint8_t abyClean[CH264ESParser::kHeaderCopyLen];
        const int nClean = CH264ESParser::CopyHeader(pUnit->abyHead, pUnit->nHead, abyClean);
        CBitReader reader;
        reader.Init(abyClean, nClean);
        const uint32_t nPps = reader.ReadUE();
        const uint32_t nSps = reader.ReadUE();
        if (reader.HasError() || nPps > 255 || nSps > 31 || m_pParams->anSpsMbs[nSps] == 0)
            return false;
        m_pParams->anPpsSps[nPps] = static_cast<int16_t>(nSps);
        pUnit->bStartsAu = true;
        return true;
    }
    default:
        (void)nHead;
        return false;
    }
}

bool CMdatRecovery::CheckH265(const uint8_t* pNal, int nHead, uint32_t nLen, Unit* pUnit)
{
    if (nHead < 3 || nLen < 3 || (pNal[0] & 0x80) != 0)
        return false;
    const int nType = (pNal[0] >> 1) & 0x3F;
    const int nLayer = ((pNal[0] & 1) << 5) | (pNal[1] >> 3);
    if (nLayer != 0 || (pNal[1] & 7) == 0)
        return false;
    pUnit->nType = nType;
    const uint8_t* pPayload = pNal + 2;
    const int nPayload = nHead - 2;
    EsPictureState state;
    memset(&state, 0, sizeof(state));
    state.nKind = -1;
    if (CH265ESParser::IsSliceNalu(nType)) {
        if ((nType > 9 && nType < 16) || nType > 21)
            return false;
        uint8_t abyClean[kHeadCopy];
        const int nClean =
            CH265ESParser::RemoveEmulationPrevention(pPayload, nPayload, abyClean, kHeadCopy);
        CBitReader reader;
        reader.Init(abyClean, nClean);
        const bool bFirst = reader.ReadBit() != 0;
        if (nType >= 16)
            reader.ReadBit();
        const uint32_t nPps = reader.ReadUE();
        if (reader.HasError() || nPps > 63 || m_pParams->anHevcPpsSps[nPps] < 0)
            return false;
        if (m_pParams->h265.ParseSlice(pPayload, nPayload, nType, &state) != 0 || state.nKind < 0)
            return false;
        // The picture's order count, for how well it follows the last.
        const int nSps = m_pParams->anHevcPpsSps[nPps];
        const int nExtra = m_pParams->anHevcExtraBits[nPps];
        const int nLog2Lsb = m_pParams->anHevcLog2MaxPocLsb[nSps];
        if (bFirst && nLog2Lsb > 0) {
            if (nType == 19 || nType == 20) {
                pUnit->nFrameNum = 0;
            } else {
                for (int i = 0; i < (nExtra & 7); ++i)
                    reader.ReadBit();
                reader.ReadUE(); // slice_type
                if (nExtra & 8)
                    reader.ReadBit(); // pic_output_flag
                if (m_pParams->abHevcSeparatePlanes[nSps])
                    reader.ReadBits(2);
                const uint32_t nLsb = reader.ReadBits(nLog2Lsb);
                if (!reader.HasError())
                    pUnit->nFrameNum = static_cast<int>(nLsb);
            }
            pUnit->nLog2MaxFrameNum = nLog2Lsb;
        }
        pUnit->bVcl = true;
        pUnit->bFirstOfPicture = bFirst;
        pUnit->bKey = nType >= 16 && nType <= 21;
        return true;
    }
    switch (nType) {
    case 32:
        // vps_reserved_0xffff_16bits behind the first two bytes.
        pUnit->bStartsAu = true;
        return nHead >= 6 && pPayload[2] == 0xFF && pPayload[3] == 0xFF;
    case 33: {
        H265SpsOrder order;
        if (!m_pParams->h265.ReadSpsOrder(pPayload, nPayload, &order) || order.nSpsId > 15 ||
            m_pParams->h265.ParseSPS(pPayload, nPayload, &state) != 0)
            return false;
        m_pParams->abHevcSps[order.nSpsId] = true;
        m_pParams->anHevcLog2MaxPocLsb[order.nSpsId] =
            static_cast<int8_t>(std::min(16, std::max(0, order.nLog2MaxPocLsb)));
        m_pParams->abHevcSeparatePlanes[order.nSpsId] = order.bSeparateColourPlane != 0;
        m_pParams->nWidth = state.nWidth;
        m_pParams->nHeight = state.nHeight;
        pUnit->bStartsAu = true;
        pUnit->bSps = true;
        return true;
    }
    case 34: {
        if (m_pParams->h265.ParsePPS(pPayload, nPayload, &state) != 0)
            return false;
        const int32_t nPps = m_pParams->h265.GetPpsPicParameterSetId();
        const int32_t nSps = m_pParams->h265.GetPpsSeqParameterSetId();
        if (nPps < 0 || nPps > 63 || nSps < 0 || nSps > 15 || !m_pParams->abHevcSps[nSps])
            return false;
        m_pParams->anHevcPpsSps[nPps] = static_cast<int16_t>(nSps);
        {
            uint8_t abyClean[32];
            CBitReader reader;
            reader.Init(abyClean, CH265ESParser::RemoveEmulationPrevention(
                                      pPayload, nPayload, abyClean, sizeof abyClean));
            reader.ReadUE();
            reader.ReadUE();
            reader.ReadBit(); // dependent_slice_segments_enabled_flag
            const int nOutputFlag = static_cast<int>(reader.ReadBit());
            const int nExtra = static_cast<int>(reader.ReadBits(3));
            m_pParams->anHevcExtraBits[nPps] =
                static_cast<int8_t>(reader.HasError() ? 0 : nExtra | (nOutputFlag << 3));
        }
        pUnit->bStartsAu = true;
        return true;
    }
    case 35:
    case 39:
        pUnit->bStartsAu = true;
        return nType != 35 || (nLen == 3 && (pNal[2] & 0x1F) == 0x10);
    case 36:
    case 37:
        return nLen == 2;
    case 38:
    case 40:
        return true;
    default:
        return false;
    }
}

bool CMdatRecovery::ReadUnit(CWindow& window, uint64_t nPos, uint64_t nEnd, Unit* pUnit,
                             bool bWhole, bool bCut)
{
    const int nSize = m_streams.nLengthSize;
    if (nPos > nEnd || nEnd - nPos < static_cast<uint64_t>(nSize) + 2)
        return false;
    int nGot = 0;
    const uint8_t* p = window.GetUpTo(nPos, nSize + kHeadCopy, &nGot);
    if (p == nullptr || nGot < nSize + 2)
        return false;
    const uint32_t nLen = ReadLength(p, nSize);
    // A unit cut by the end of the data is not one (its sample is lost);
    // bCut asks for just such a unit.
    const bool bPastEnd = nLen > nEnd - nPos - static_cast<uint64_t>(nSize);
    if (nLen < 2 || nLen > kMaxUnit || bPastEnd != bCut)
        return false;
    pUnit->nPos = nPos;
    pUnit->nLen = nLen;
    pUnit->bVcl = pUnit->bFirstOfPicture = pUnit->bStartsAu = pUnit->bSps = pUnit->bKey = false;
    pUnit->bRef = false;
    pUnit->nFrameNum = -1;
    pUnit->nLog2MaxFrameNum = 0;
    const int nHead =
        static_cast<int>(std::min<uint64_t>(nLen, static_cast<uint64_t>(nGot - nSize)));
    memcpy(pUnit->abyHead, kStartCode, 4);
    memcpy(pUnit->abyHead + 4, p + nSize, static_cast<size_t>(nHead));
    pUnit->nHead = nHead + 4;
    const bool bHevc = m_streams.nVideoEncode == ENCODE_VIDEO_H265;
    if (!(bHevc ? CheckH265(pUnit->abyHead + 4, nHead, nLen, pUnit)
                : CheckH264(pUnit->abyHead + 4, nHead, nLen, pUnit)))
        return false;
    return bCut || !bWhole || WholeUnitHolds(window, *pUnit);
}

bool CMdatRecovery::WholeUnitHolds(CWindow& window, const Unit& unit)
{
    const bool bHevc = m_streams.nVideoEncode == ENCODE_VIDEO_H265;
    const bool bSei = bHevc ? unit.nType == 39 || unit.nType == 40 : unit.nType == 6;
    const bool bFiller = bHevc ? unit.nType == 38 : unit.nType == 12;
    if (!bSei && !bFiller)
        return true;
    // SEI messages must fill the unit to its stop bit exactly, filler is
    // 0xFF bytes up to its stop bit. A longer one is taken unread.
    if (unit.nLen > kWholeCheck)
        return true;
    const uint8_t* pUnitBytes = window.Get(unit.nPos + static_cast<uint64_t>(m_streams.nLengthSize),
                                           static_cast<int>(unit.nLen));
    if (pUnitBytes == nullptr)
        return false;
    const int nHeader = bHevc ? 2 : 1;
    const int nLen = static_cast<int>(unit.nLen) - nHeader;
    return bSei ? SeiFillsUnit(pUnitBytes + nHeader, nLen)
                : FillerFillsUnit(pUnitBytes + nHeader, nLen);
}

bool CMdatRecovery::TakeUnit(CWindow& window, uint64_t nPos, uint64_t nEnd, bool bRunStart,
                             Unit* pUnit, bool* pbChained, Unit* pSlice)
{
    if (pbChained != nullptr)
        *pbChained = false;
    if (pSlice != nullptr)
        *pSlice = Unit();
    // Parameter sets change what later units are checked against: a chain
    // that does not hold must leave them as they were.
    const int nSize = m_streams.nLengthSize;
    int nGot = 0;
    const uint8_t* pPeek = window.GetUpTo(nPos + static_cast<uint64_t>(nSize), 1, &nGot);
    if (pPeek == nullptr)
        return false;
    const int nType =
        m_streams.nVideoEncode == ENCODE_VIDEO_H265 ? (pPeek[0] >> 1) & 0x3F : pPeek[0] & 0x1F;
    const bool bSets = m_streams.nVideoEncode == ENCODE_VIDEO_H265 ? nType == 33 || nType == 34
                                                                   : nType == 7 || nType == 8;
    std::unique_ptr<Params> pSaved;
    if (bSets) {
        pSaved.reset(new (std::nothrow) Params(*m_pParams));
        if (!pSaved)
            return false;
    }
    // The heads first (cheap at every byte the search tries), a unit read
    // whole only once its chain holds.
    if (!ReadUnit(window, nPos, nEnd, pUnit, false))
        return RestoreParams(std::move(pSaved)), false;
    if (pUnit->bVcl) {
        // A run of pictures after sound or unread bytes opens with a picture.
        if (bRunStart && !pUnit->bFirstOfPicture)
            return false;
        if (pSlice != nullptr)
            *pSlice = *pUnit;
        if (pbChained != nullptr) {
            const uint64_t nNext = nPos + static_cast<uint64_t>(nSize) + pUnit->nLen;
            Unit next;
            *pbChained = nNext == nEnd || ReadUnit(window, nNext, nEnd, &next, false);
        }
        return true;
    }
    // Any other unit is short and weakly checked: it stands only when the
    // units behind it lead to a slice (or it ends the data exactly), as a
    // picture's leading units always do.
    // (A suffix SEI ends its picture: sound that reads may follow it.)
    uint64_t nNext = nPos + static_cast<uint64_t>(nSize) + pUnit->nLen;
    bool bHolds = false;
    for (int i = 0; i < kChain; ++i) {
        if (nNext == nEnd) {
            bHolds = true;
            break;
        }
        Unit next;
        if (!ReadUnit(window, nNext, nEnd, &next, false)) {
            int64_t nSamples = 0;
            bHolds = !bRunStart && SoundFrameAt(window, nNext, nEnd, &nSamples) > 0;
            break;
        }
        if (next.bVcl) {
            bHolds = true;
            if (pSlice != nullptr)
                *pSlice = next;
            break;
        }
        nNext += static_cast<uint64_t>(nSize) + next.nLen;
    }
    if (bHolds && WholeUnitHolds(window, *pUnit)) {
        if (pbChained != nullptr)
            *pbChained = true;
        return true;
    }
    RestoreParams(std::move(pSaved));
    return false;
}

void CMdatRecovery::RestoreParams(std::unique_ptr<Params> pSaved)
{
    if (pSaved)
        m_pParams = std::move(pSaved);
}

bool CMdatRecovery::FarLonger(const Unit& unit) const
{
    return m_nLongestSlice > 0 &&
           unit.nLen > kLongFactor * static_cast<uint64_t>(m_nLongestSlice) + kLongSlack;
}

int CMdatRecovery::Continuity(const Unit& unit) const
{
    if (!unit.bVcl || (unit.bKey && unit.bFirstOfPicture))
        return 0;
    if (m_streams.nVideoEncode == ENCODE_VIDEO_H265) {
        // The order count of the next picture decoded lies near the last's
        // (B pictures and the picture they lean on a few steps either way).
        if (!unit.bFirstOfPicture || unit.nFrameNum < 0 || m_nLastFrameNum < 0 ||
            unit.nLog2MaxFrameNum <= 0)
            return 1;
        const int nMax = 1 << unit.nLog2MaxFrameNum;
        int nStep = ((unit.nFrameNum - m_nLastFrameNum) % nMax + nMax) % nMax;
        if (nStep > nMax / 2)
            nStep = nMax - nStep;
        return nStep == 0 ? 2 : nStep <= 8 ? 0 : nStep <= 32 ? 1 : 2;
    }
    if (unit.nFrameNum < 0 || m_nLastFrameNum < 0 || unit.nLog2MaxFrameNum <= 0)
        return 1;
    // A picture's later slice: of the picture taken last.
    if (!unit.bFirstOfPicture)
        return unit.nFrameNum == m_nLastFrameNum ? 0 : 2;
    const int nMax = 1 << unit.nLog2MaxFrameNum;
    const int nGap = ((unit.nFrameNum - m_nLastFrameNum - (m_bLastRef ? 1 : 0)) % nMax + nMax) % nMax;
    // A few reference pictures lost on the way still follow.
    return nGap == 0 ? 0 : nGap <= 4 ? 1 : 2;
}

bool CMdatRecovery::RunsToCut(CWindow& window, uint64_t nPos, uint64_t nEnd, Unit* pCut)
{
    const bool bHevc = m_streams.nVideoEncode == ENCODE_VIDEO_H265;
    const int nSize = m_streams.nLengthSize;
    // The parameter sets are kept aside only once one is read (this runs at
    // every offset near the end).
    std::unique_ptr<Params> pSaved;
    bool bCut = false;
    for (int i = 0; i < kChain && nPos < nEnd; ++i) {
        int nGot = 0;
        const uint8_t* pPeek = window.GetUpTo(nPos + static_cast<uint64_t>(nSize), 1, &nGot);
        if (pPeek == nullptr)
            break;
        const int nType = bHevc ? (pPeek[0] >> 1) & 0x3F : pPeek[0] & 0x1F;
        if (!pSaved && (bHevc ? nType == 33 || nType == 34 : nType == 7 || nType == 8)) {
            pSaved.reset(new (std::nothrow) Params(*m_pParams));
            if (!pSaved)
                break;
        }
        Unit unit;
        if (ReadUnit(window, nPos, nEnd, &unit, false)) {
            // Units before the cut one lead to a picture.
            if ((i == 0 && !unit.bStartsAu) || unit.bVcl)
                break;
            nPos += static_cast<uint64_t>(nSize) + unit.nLen;
            continue;
        }
        bCut = ReadUnit(window, nPos, nEnd, pCut, false, true) && !FarLonger(*pCut) &&
               (pCut->bVcl ? Continuity(*pCut) < 2 : pCut->bStartsAu);
        break;
    }
    // What was read of the tail's parameter sets serves no later picture.
    RestoreParams(std::move(pSaved));
    return bCut;
}

uint64_t CMdatRecovery::FindResume(CWindow& window, uint64_t nPos, uint64_t nEnd, int nBlock,
                                   const std::atomic<bool>& bStop, uint64_t* pnCut)
{
    *pnCut = nEnd;
    // A cut unit no longer than its neighbours begins this near the end.
    const uint64_t nTail = kLongFactor * static_cast<uint64_t>(m_nLongestSlice) + kLongSlack +
                           static_cast<uint64_t>(kChain) * 64;
    bool bPending = false;
    uint64_t nPendingAt = 0, nPendingEnd = 0;
    int nPendingRank = 0;
    const uint64_t nStep = static_cast<uint64_t>(nBlock);
    uint64_t nNext = nPos;
    for (; nNext < nEnd && !bStop; nNext += nStep) {
        if (bPending && nNext >= nPendingEnd)
            return nPendingAt;
        Unit next, slice;
        bool bChained = false;
        if (TakeUnit(window, nNext, nEnd, true, &next, &bChained, &slice)) {
            const bool bLong = FarLonger(slice);
            const int nContinuity = Continuity(slice);
            if (bChained && !bLong && nContinuity < 2)
                return nNext;
            // A length far past its neighbours' is trusted only where what
            // follows it reads.
            if (bLong && !bChained)
                continue;
            // Far off first, then far longer, then alone: lower is better.
            const int nRank = nContinuity * 4 + (bLong ? 2 : 0) + (bChained ? 0 : 1);
            if (!bPending || nRank < nPendingRank) {
                bPending = true;
                nPendingAt = nNext;
                nPendingRank = nRank;
                nPendingEnd = nNext + static_cast<uint64_t>(m_streams.nLengthSize) + next.nLen;
                // One far off the pictures taken waits for a better one a
                // run of sound further on too.
                if (nContinuity == 2)
                    nPendingEnd = std::max(nPendingEnd, nNext + nTail + kFarOffLook);
            }
            continue;
        }
        if (!bPending && *pnCut == nEnd && nEnd - nNext <= nTail) {
            Unit cut;
            if (RunsToCut(window, nNext, nEnd, &cut))
                *pnCut = nNext;
        }
    }
    if (bPending)
        return nPendingAt;
    return std::min(nNext, nEnd);
}

void CMdatRecovery::GuessCodec(const ReadFn& read, const Region& region)
{
    if (m_streams.nVideoEncode != 0)
        return;
    // Whichever codec reads the first picture's units names the stream.
    for (int nCodec : {ENCODE_VIDEO_H264, ENCODE_VIDEO_H265}) {
        RecoveryStreams probe = m_streams;
        probe.nVideoEncode = nCodec;
        if (FitsFirstPicture(read, region, probe)) {
            m_streams.nVideoEncode = nCodec;
            return;
        }
    }
}

int CMdatRecovery::SoundFrameAt(CWindow& window, uint64_t nPos, uint64_t nLimit, int64_t* pnSamples)
{
    const int nEncode = m_streams.nAudioEncode;
    int nGot = 0;
    if (nEncode == ENCODE_AUDIO_AAC && m_pAac && m_pAac->IsReady()) {
        const uint8_t* p = window.GetUpTo(nPos, CAacFrameLength::kMaxFrame, &nGot);
        if (p == nullptr)
            return -1;
        const int nAvail = std::min<int>(
            nGot, static_cast<int>(std::min<uint64_t>(nLimit - nPos, CAacFrameLength::kMaxFrame)));
        // The last frame of a run ends where a unit's length and header
        // read, or at the end of the data: those places are tried first.
        const int nSize = m_streams.nLengthSize;
        const bool bHevc = m_streams.nVideoEncode == ENCODE_VIDEO_H265;
        const uint64_t nLeft = nLimit - nPos;
        const auto mayEnd = [&](int nAt) {
            if (static_cast<uint64_t>(nAt) == nLeft)
                return true;
            if (nAt + nSize + 2 > nAvail)
                return nAt + nSize + 2 > nGot; // past what is at hand: cannot tell
            const uint32_t nUnit = ReadLength(p + nAt, nSize);
            const uint8_t* pNal = p + nAt + nSize;
            if (nUnit < 2 || nUnit > kMaxUnit ||
                nUnit > nLeft - static_cast<uint64_t>(nAt) - static_cast<uint64_t>(nSize) ||
                (pNal[0] & 0x80) != 0)
                return false;
            if (bHevc)
                return (pNal[0] & 1) == 0 && (pNal[1] >> 3) == 0 && (pNal[1] & 7) != 0;
            const int nType = pNal[0] & 0x1F;
            return nType == 1 || nType == 5 || nType == 6 || nType == 7 || nType == 8 ||
                   nType == 9 || nType == 12;
        };
        const int nLen = m_pAac->FrameLength(nPos, p, nAvail, mayEnd);
        *pnSamples = 1024;
        return nLen;
    }
    if (nEncode == ENCODE_AUDIO_MPEG || nEncode == ENCODE_AUDIO_MP3) {
        const uint8_t* p = window.GetUpTo(nPos, 4, &nGot);
        int nLen = 0, nSamples = 0, nRate = 0;
        if (p == nullptr || nGot < 4 || !MpegAudioFrame(p, &nLen, &nSamples, &nRate) ||
            (m_streams.nSampleRate > 0 && nRate != m_streams.nSampleRate) ||
            static_cast<uint64_t>(nLen) > nLimit - nPos)
            return -1;
        *pnSamples = nSamples;
        return nLen;
    }
    return -1;
}

int64_t CMdatRecovery::OnCycle(int64_t nTime) const
{
    // The slot at the mean rate (cycle length over cycle sum), then the time
    // the cycle's durations give that slot.
    const std::vector<uint32_t>& d = m_streams.durations;
    const int64_t nCycle = static_cast<int64_t>(d.size());
    int64_t nSum = 0;
    for (uint32_t n : d)
        nSum += n;
    const int64_t nScale = m_streams.nTimescale;
    if (nSum <= 0 || nScale <= 0)
        return nTime;
    const double dSlot = static_cast<double>(nTime) * static_cast<double>(nCycle * nScale) /
                         (static_cast<double>(nSum) * 90000.0);
    const int64_t nSlot = static_cast<int64_t>(std::llround(dSlot));
    int64_t nCycles = nSlot / nCycle;
    int64_t nIn = nSlot % nCycle;
    if (nIn < 0) {
        nIn += nCycle;
        --nCycles;
    }
    int64_t nTicks = nCycles * nSum;
    for (int64_t i = 0; i < nIn; ++i)
        nTicks += d[static_cast<size_t>(i)];
    const int64_t nWhole = nTicks / nScale;
    return nWhole * 90000 + (nTicks - nWhole * nScale) * 90000 / nScale;
}

int CMdatRecovery::OnTimedPicture(FrameInfo* pFrame, const IndexFn& fnIndex)
{
    if (m_pending.empty())
        return PARSER_OK;
    const Pending pending = m_pending.front();
    m_pending.pop_front();
    // The first picture shown starts the recording, as the writers' edits
    // place it.
    if (!m_bFirstShown) {
        m_bFirstShown = true;
        m_nShift = pFrame->nPts;
    }
    pFrame->nPts -= m_nShift;
    pFrame->nDts -= m_nShift;
    if (m_bOnCycle) {
        pFrame->nPts = OnCycle(pFrame->nPts);
        pFrame->nDts = OnCycle(pFrame->nDts);
    }
    // Pictures lost on the way leave the decode clock behind: a key picture
    // counted from it would be shown among the pictures before it. It is
    // shown after them, and the pictures after it keep that distance.
    if (pending.bKey && m_bAnyShown && pFrame->nPts + m_nLost <= m_nLatestPts) {
        int64_t nPicture = 3600;
        if (pFrame->nFrameRateNum != 0 && pFrame->nFrameRateDen != 0)
            nPicture = std::max<int64_t>(1, int64_t(90000) * pFrame->nFrameRateDen /
                                                pFrame->nFrameRateNum);
        m_nLost = m_nLatestPts + nPicture - pFrame->nPts;
    }
    pFrame->nPts += m_nLost;
    pFrame->nDts += m_nLost;
    m_nLatestPts = m_bAnyShown ? std::max(m_nLatestPts, pFrame->nPts) : pFrame->nPts;
    m_bAnyShown = true;
    pFrame->nTimeStamp = static_cast<int32_t>(pFrame->nPts / 90);
    pFrame->nStreamType = STREAM_TYPE_MP4;
    pFrame->nParseState = PARSE_STATE_OK;
    m_nLastVideoDts = pFrame->nDts;
    // Sound up to this picture's decode time goes first.
    int nResult = ReleaseSound(false, fnIndex);
    if (nResult != PARSER_OK)
        return nResult;
    // Pictures ahead of the first key picture refer to pictures the file
    // never held: they keep their slot on the clock, and no decoder gets them.
    if (!m_bKeySeen && !pending.bKey && pFrame->nFrameSubType != FRAME_SUBTYPE_I)
        return PARSER_OK;
    m_bKeySeen = true;
    pFrame->nSequence = m_nSequence++;
    IndexInfo index;
    memset(&index, 0, sizeof(index));
    index.nFrameOffset = pending.nOffset;
    index.nBodyOffset = pending.nOffset;
    FrameInfo entry = *pFrame;
    entry.pFrame = entry.pFrameBody = nullptr;
    entry.nFrameLen = static_cast<int32_t>(pending.nStored);
    entry.nFrameBodyLen = static_cast<int32_t>(pending.nDelivered);
    FrameInfo reported = entry;
    reported.nFrameLen = reported.nFrameBodyLen;
    ++m_nPictures;
    return fnIndex(&index, &entry, &reported);
}

int CMdatRecovery::FinishPicture(const IndexFn& fnIndex)
{
    const bool bSlice = m_bPictureHasSlice;
    m_bPicture = false;
    m_bPictureHasSlice = false;
    if (!bSlice)
        return PARSER_OK;
    const bool bHevc = m_streams.nVideoEncode == ENCODE_VIDEO_H265;
    // The picture-order reader learns the given parameter sets with the
    // first picture that lacks its own.
    // (Until a key picture has them: the rate of their SPS is kept from a
    // key picture on.)
    if (!m_bSetsGiven && !m_bPictureHasSps && !m_streams.paramSets.empty()) {
        m_bSetsGiven = m_bPictureKey;
        try {
            m_heads.insert(m_heads.begin(), m_streams.paramSets.begin(), m_streams.paramSets.end());
        } catch (const std::bad_alloc&) {
            return PARSER_ERR_NO_MEMORY;
        }
    }
    FrameInfo frame;
    memset(&frame, 0, sizeof(frame));
    frame.nFrameType = FRAME_TYPE_VIDEO;
    frame.nEncodeType = m_streams.nVideoEncode;
    CESParser& parser =
        bHevc ? static_cast<CESParser&>(m_pParams->h265) : static_cast<CESParser&>(m_pParams->h264);
    parser.Parse(m_heads.data(), static_cast<uint32_t>(m_heads.size()), &frame);
    if (frame.nFrameSubType < 0)
        frame.nFrameSubType = FRAME_SUBTYPE_P;
    // Where the stream states no timing of its own, the reference's.
    const bool bOwnRate = frame.nFrameRateNum != 0;
    if (m_streams.nRateNum != 0 && m_streams.nRateDen != 0 && !bOwnRate) {
        frame.nFrameRateNum = m_streams.nRateNum;
        frame.nFrameRateDen = m_streams.nRateDen;
        frame.nFrameRate = static_cast<int32_t>((m_streams.nRateNum + m_streams.nRateDen / 2) /
                                                m_streams.nRateDen);
    }
    const bool bKey = m_bPictureKey;
    const bool bDurations = !bOwnRate && !m_streams.durations.empty() && m_streams.nTimescale > 0;
    // (Pictures ahead of the first key picture are not handed on: the
    // timing they took is not the recording's.)
    m_bKeyFinished |= m_bPictureKey || frame.nFrameSubType == FRAME_SUBTYPE_I;
    m_bTookGivenTiming |= m_bKeyFinished && !bOwnRate && (bDurations || m_streams.nRateNum != 0);
    const uint64_t nStored = m_nPictureEnd - m_nPictureStart;
    uint64_t nDelivered = nStored + static_cast<uint64_t>(m_nPictureUnits) *
                                        static_cast<uint64_t>(4 - m_streams.nLengthSize);
    if (frame.nFrameSubType == FRAME_SUBTYPE_I && !m_bPictureHasSps)
        nDelivered += m_streams.paramSets.size();
    if (nStored > INT32_MAX || nDelivered > INT32_MAX)
        return PARSER_OK;
    try {
        m_pending.push_back({m_nPictureStart, static_cast<uint32_t>(nStored),
                             static_cast<uint32_t>(nDelivered), bKey});
    } catch (const std::bad_alloc&) {
        return PARSER_ERR_NO_MEMORY;
    }
    m_pPlace->SetFramePos(static_cast<int64_t>(m_nPictureStart),
                          static_cast<int64_t>(m_nPictureStart));
    int nResult = PARSER_OK;
    // The pictures handed on before were indexed (copied): the clock need
    // not keep them for the length of the recording.
    m_pTimes->BeginPass();
    const auto onTimed = [&](FrameInfo* pTimed, bool) {
        nResult = OnTimedPicture(pTimed, fnIndex);
        return nResult;
    };
    // (With the reference's durations, the clock runs at their mean rate and
    // each picture's slot is moved onto their cycle as it leaves.)
    m_bOnCycle = bDurations;
    m_pTimes->PutInOrder(&frame, m_heads.data(), static_cast<int>(m_heads.size()), m_pPlace.get(),
                         onTimed);
    return nResult;
}

int CMdatRecovery::PutSound(uint64_t nOffset, int nLen, int64_t nSamples, const IndexFn& fnIndex)
{
    const int nRate = m_streams.nSampleRate > 0 ? m_streams.nSampleRate : 8000;
    FrameInfo frame;
    memset(&frame, 0, sizeof(frame));
    frame.nFrameType = FRAME_TYPE_AUDIO;
    frame.nEncodeType = m_streams.nAudioEncode;
    frame.nStreamType = STREAM_TYPE_MP4;
    frame.nSampleRate = nRate;
    frame.nChannels = m_streams.nChannels > 0 ? m_streams.nChannels : 1;
    frame.nBitsPerSample = m_streams.nBitsPerSample > 0 ? m_streams.nBitsPerSample : 16;
    frame.nPts = frame.nDts = m_streams.nSoundStart + m_nSoundSamples * 90000 / nRate;
    frame.nTimeFlags = FRAME_TIME_PTS | FRAME_TIME_DTS;
    frame.nTimeStamp = static_cast<int32_t>(frame.nPts / 90);
    frame.nFrameLen = nLen;
    frame.nFrameBodyLen = nLen + (m_streams.nAudioEncode == ENCODE_AUDIO_AAC ? 7 : 0);
    m_nSoundSamples += nSamples;
    if (m_heldSound.size() >= kMaxHeldSound) {
        const int nResult = ReleaseSound(true, fnIndex);
        if (nResult != PARSER_OK)
            return nResult;
    }
    try {
        m_heldSound.push_back(frame);
        m_heldOffsets.push_back(nOffset);
    } catch (const std::bad_alloc&) {
        return PARSER_ERR_NO_MEMORY;
    }
    return ReleaseSound(false, fnIndex);
}

int CMdatRecovery::ReleaseSound(bool bAll, const IndexFn& fnIndex)
{
    while (!m_heldSound.empty()) {
        FrameInfo& frame = m_heldSound.front();
        // Sound waits for the pictures decoded before it (the clock may
        // still hold them).
        if (!bAll && (m_nLastVideoDts == INT64_MIN || frame.nDts > m_nLastVideoDts))
            break;
        IndexInfo index;
        memset(&index, 0, sizeof(index));
        index.nFrameOffset = index.nBodyOffset = m_heldOffsets.front();
        FrameInfo entry = frame;
        entry.nSequence = m_nSequence++;
        FrameInfo reported = entry;
        reported.nFrameLen = reported.nFrameBodyLen;
        m_heldSound.pop_front();
        m_heldOffsets.pop_front();
        ++m_nSoundFrames;
        const int nResult = fnIndex(&index, &entry, &reported);
        if (nResult != PARSER_OK)
            return nResult;
    }
    return PARSER_OK;
}

void CMdatRecovery::TakeParamSets()
{
    // Read as the stream's own would be: each start-code unit checked.
    const std::vector<uint8_t>& sets = m_streams.paramSets;
    size_t nAt = 0;
    while (sets.size() >= 5 && nAt + 4 < sets.size()) {
        size_t nNext = nAt + 4;
        while (nNext + 4 <= sets.size() && memcmp(sets.data() + nNext, kStartCode, 4) != 0)
            ++nNext;
        if (nNext + 4 > sets.size())
            nNext = sets.size();
        Unit unit;
        const uint32_t nLen = static_cast<uint32_t>(nNext - nAt - 4);
        const int nHead = static_cast<int>(std::min<size_t>(nLen, kHeadCopy));
        memcpy(unit.abyHead, sets.data() + nAt, static_cast<size_t>(nHead) + 4);
        unit.nHead = nHead + 4;
        if (m_streams.nVideoEncode == ENCODE_VIDEO_H265)
            CheckH265(unit.abyHead + 4, nHead, nLen, &unit);
        else
            CheckH264(unit.abyHead + 4, nHead, nLen, &unit);
        nAt = nNext;
    }
}

bool CMdatRecovery::FitsFirstPicture(const ReadFn& read, const Region& region,
                                     const RecoveryStreams& streams, int* pnWidth, int* pnHeight,
                                     uint64_t* pnFirst)
{
    CMdatRecovery probe(streams);
    probe.m_pParams.reset(new (std::nothrow) Params);
    if (!probe.m_pParams)
        return false;
    CWindow window(read, region.nEnd);
    if (!window.Init())
        return false;
    probe.TakeParamSets();
    // Sound may come first: the first picture is looked for in the first
    // window of the data.
    const uint64_t nLimit = std::min<uint64_t>(region.nEnd, region.nStart + kWindow / 2);
    for (uint64_t nStart = region.nStart; nStart < nLimit; ++nStart) {
        uint64_t nPos = nStart;
        bool bSetsRead = false; // a trial that reads a parameter set may have changed the sets
        for (int i = 0; i < 8; ++i) {
            Unit unit;
            if (!probe.ReadUnit(window, nPos, region.nEnd, &unit))
                break;
            bSetsRead |= !unit.bVcl;
            // Past the data's first byte, a recording's first picture begins
            // with its parameter sets (or a delimiter): random bytes seldom
            // do. A writer that leaves neither (sound first, or a first unit
            // damaged) begins with a key picture's first slice, which must
            // parse with the sets given.
            const bool bKeySlice = unit.bVcl && unit.bFirstOfPicture && unit.bKey;
            if (i == 0 && nStart > region.nStart && !unit.bStartsAu &&
                !(bKeySlice && !streams.paramSets.empty()))
                break;
            // A recording opens with a key picture: other slices that parse
            // with these sets do so by chance (another codec's units). One
            // whose first sample is no key picture opens at the data's first
            // byte all the same (the decode check looks for its key picture).
            if (unit.bVcl) {
                const bool bOpening =
                    nStart == region.nStart && unit.bFirstOfPicture && !streams.paramSets.empty();
                if (!unit.bFirstOfPicture || (!unit.bKey && !bOpening) ||
                    (nStart > region.nStart && streams.paramSets.empty() &&
                     probe.m_pParams->nWidth == 0))
                    break;
                if (pnWidth != nullptr && pnHeight != nullptr) {
                    *pnWidth = probe.m_pParams->nWidth;
                    *pnHeight = probe.m_pParams->nHeight;
                }
                if (pnFirst != nullptr)
                    *pnFirst = nStart;
                return true;
            }
            nPos += static_cast<uint64_t>(streams.nLengthSize) + unit.nLen;
        }
        // Bytes that only looked like parameter sets never replace the ones
        // the next trial is judged by.
        if (bSetsRead) {
            *probe.m_pParams = Params();
            probe.TakeParamSets();
        }
    }
    return false;
}

namespace {

// Bytes of the data the decode check walks, and of its pictures, at most.
const size_t kProbeBytes = 16u << 20;

// A unit's head (its NAL header first, nHead bytes of it) as a stream may
// hold it, whatever parameter sets it was made with; *pbSlice: a slice whose
// header begins as one does (the first fields within their ranges).
bool UnitHeadHolds(const uint8_t* p, int nHead, uint32_t nLen, bool bHevc, bool* pbSlice)
{
    *pbSlice = false;
    if (nHead < 2 || (p[0] & 0x80) != 0)
        return false;
    uint8_t abyClean[32];
    CBitReader reader;
    if (bHevc) {
        const int nType = (p[0] >> 1) & 0x3F;
        if (nHead < 3 || (((p[0] & 1) << 5) | (p[1] >> 3)) != 0 || (p[1] & 7) == 0)
            return false;
        if (nType <= 9 || (nType >= 16 && nType <= 21)) {
            reader.Init(abyClean, CH265ESParser::RemoveEmulationPrevention(
                                      p + 2, nHead - 2, abyClean, sizeof abyClean));
            reader.ReadBit(); // first_slice_segment_in_pic_flag
            if (nType >= 16)
                reader.ReadBit(); // no_output_of_prior_pics_flag
            *pbSlice = reader.ReadUE() <= 63 && !reader.HasError();
            return *pbSlice;
        }
        if (nType == 35)
            return nLen == 3 && (p[2] & 0x1F) == 0x10;
        return nType >= 32 && nType <= 40;
    }
    const int nType = p[0] & 0x1F;
    const int nRef = (p[0] >> 5) & 3;
    switch (nType) {
    case 1:
    case 5: {
        if (nType == 5 && nRef == 0)
            return false;
        reader.Init(abyClean, CH265ESParser::RemoveEmulationPrevention(p + 1, nHead - 1, abyClean,
                                                                       sizeof abyClean));
        reader.ReadUE(); // first_mb_in_slice
        const uint32_t nSliceType = reader.ReadUE();
        const uint32_t nPps = reader.ReadUE();
        if (reader.HasError() || nSliceType > 9 || nPps > 255 ||
            (nType == 5 && nSliceType % 5 != 2 && nSliceType % 5 != 4))
            return false;
        *pbSlice = true;
        return true;
    }
    case 6:
    case 12:
        return nRef == 0;
    case 9:
        return nRef == 0 && nLen == 2 && (p[1] & 0x1F) == 0x10;
    case 7:
    case 8:
        return nRef != 0;
    default:
        return false;
    }
}

} // namespace

int CMdatRecovery::FirstPicturesDecode(const ReadFn& read, const Region& region,
                                       const RecoveryStreams& streams)
{
    if (streams.paramSets.empty() ||
        (streams.nLengthSize != 1 && streams.nLengthSize != 2 && streams.nLengthSize != 4) ||
        !FitsFirstPicture(read, region, streams))
        return PICTURES_DECODE_UNKNOWN;
    // The pictures as the walk finds them with these sets (sound passed
    // over), from the first key picture on: the key picture and those
    // predicted from it, whose headers lean on the PPS (weights, reference
    // counts) where a key picture's do not.
    RecoveryStreams own = streams;
    own.durations.clear();
    CMdatRecovery probe(own);
    const Region bounded = {region.nStart,
                            std::min<uint64_t>(region.nEnd, region.nStart + kProbeBytes)};
    struct Taken {
        FrameInfo entry;
        uint64_t nOffset;
    };
    std::vector<Taken> taken;
    bool bPredicted = false;
    const int kEnough = 1;
    const std::atomic<bool> bStop(false);
    try {
        probe.Walk(
            read, {bounded},
            [&](IndexInfo* pIndex, FrameInfo* pEntry, FrameInfo*) {
                if (pEntry->nFrameType != FRAME_TYPE_VIDEO)
                    return 0;
                taken.push_back({*pEntry, pIndex->nFrameOffset});
                bPredicted |= pEntry->nFrameSubType != FRAME_SUBTYPE_I;
                const size_t nWant = bPredicted ? 4 : static_cast<size_t>(kCheckPictures);
                return taken.size() >= nWant ? kEnough : 0;
            },
            bStop, nullptr);
    } catch (const std::bad_alloc&) {
        return PICTURES_DECODE_UNKNOWN;
    }
    // Not one picture from these sets where the first unit read with them:
    // that read by chance.
    if (taken.empty())
        return PICTURES_DO_NOT_DECODE;
    // Key pictures alone where the recording goes on: the pictures between
    // them did not read with these sets.
    if (taken.size() > 1 && !bPredicted)
        return PICTURES_DO_NOT_DECODE;
    std::vector<std::vector<uint8_t>> pictures;
    size_t nBytes = 0;
    try {
        std::vector<uint8_t> stored;
        for (const Taken& t : taken) {
            if (t.entry.nFrameLen <= 0 ||
                static_cast<size_t>(t.entry.nFrameLen) > kProbeBytes - nBytes)
                break;
            nBytes += static_cast<size_t>(t.entry.nFrameLen);
            stored.resize(static_cast<size_t>(t.entry.nFrameLen));
            pictures.emplace_back();
            if (!read(t.nOffset, stored.data(), t.entry.nFrameLen) ||
                !probe.Deliver(t.entry, stored.data(), t.entry.nFrameLen, &pictures.back()))
                return PICTURES_DECODE_UNKNOWN;
        }
    } catch (const std::bad_alloc&) {
        return PICTURES_DECODE_UNKNOWN;
    }
    // (Deliver puts the sets given in front of a key picture without its own.)
    if (pictures.empty())
        return PICTURES_DECODE_UNKNOWN;
    return CheckPicturesDecode(streams.nVideoEncode, pictures);
}

bool CMdatRecovery::HoldsUnits(const ReadFn& read, const std::vector<Region>& regions,
                               int nVideoEncode, int nLengthSize)
{
    if (nLengthSize != 1 && nLengthSize != 2 && nLengthSize != 4)
        nLengthSize = 4;
    // Short prefixes give noise a length within the data at every offset;
    // 4-byte ones seldom do (the units of a camera's pictures stay under 4
    // MiB), and a chain of three hardly ever, nor two chains of two. A writer
    // that puts sound behind every picture leaves runs as short as a key
    // picture's leading unit and its slice, or two pictures.
    const int nChain = nLengthSize == 4 ? 3 : 12;
    const int nPairs = nLengthSize == 4 ? 2 : 1 << 30;
    const uint32_t nMaxLen = 4u << 20;
    int anPairs[2] = {0, 0};        // chains of two units found, per codec
    uint64_t anPairEnd[2] = {0, 0}; // where the last one counted ends
    const uint64_t nSize = static_cast<uint64_t>(nLengthSize);
    const int nWant = nLengthSize + 32;
    std::vector<uint8_t> scan;
    uint8_t abyHead[4 + 32];
    for (const Region& region : regions) {
        // The units a chain starts from: the first window of the data (sound
        // may come first); the units further on are read one by one.
        const uint64_t nScan = std::min<uint64_t>(region.nEnd - region.nStart, kWindow);
        try {
            scan.resize(static_cast<size_t>(nScan));
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (nScan == 0 || !read(region.nStart, scan.data(), static_cast<int>(nScan)))
            continue;
        // The head of the unit at nPos (nWant bytes, fewer at the end).
        auto head = [&](uint64_t nPos, int* pnGot) -> const uint8_t* {
            const uint64_t nLeft = region.nEnd - nPos;
            *pnGot = static_cast<int>(std::min<uint64_t>(nLeft, static_cast<uint64_t>(nWant)));
            if (nPos - region.nStart + static_cast<uint64_t>(*pnGot) <= nScan)
                return scan.data() + (nPos - region.nStart);
            return read(nPos, abyHead, *pnGot) ? abyHead : nullptr;
        };
        const uint64_t nLimit = std::min<uint64_t>(region.nEnd, region.nStart + kWindow / 2);
        for (uint64_t nStart = region.nStart; nStart < nLimit; ++nStart) {
            for (int nCodec : {ENCODE_VIDEO_H264, ENCODE_VIDEO_H265}) {
                if (nVideoEncode != 0 && nVideoEncode != nCodec)
                    continue;
                uint64_t nPos = nStart;
                int nUnits = 0;
                bool bSlice = false;
                while (nUnits < nChain && nPos < region.nEnd) {
                    int nGot = 0;
                    const uint8_t* p = head(nPos, &nGot);
                    if (p == nullptr || nGot < nLengthSize + 2)
                        break;
                    const uint32_t nLen = ReadLength(p, nLengthSize);
                    bool bUnitSlice = false;
                    if (nLen < 2 || nLen > nMaxLen || nLen > region.nEnd - nPos - nSize ||
                        !UnitHeadHolds(p + nLengthSize,
                                       static_cast<int>(std::min<uint64_t>(
                                           nLen, static_cast<uint64_t>(nGot - nLengthSize))),
                                       nLen, nCodec == ENCODE_VIDEO_H265, &bUnitSlice))
                        break;
                    bSlice |= bUnitSlice;
                    ++nUnits;
                    nPos += nSize + nLen;
                }
                if (bSlice && (nUnits >= nChain || (nUnits > 0 && nPos == region.nEnd)))
                    return true;
                const int k = nCodec == ENCODE_VIDEO_H265 ? 1 : 0;
                if (bSlice && nUnits >= 2 && nStart >= anPairEnd[k]) {
                    anPairEnd[k] = nPos;
                    if (++anPairs[k] >= nPairs)
                        return true;
                }
            }
        }
    }
    return false;
}

int CMdatRecovery::Walk(const ReadFn& read, const std::vector<Region>& regions,
                        const IndexFn& fnIndex, const std::atomic<bool>& bStop,
                        std::atomic<int32_t>* pnProgress)
{
    if (m_streams.nLengthSize != 1 && m_streams.nLengthSize != 2 && m_streams.nLengthSize != 4)
        m_streams.nLengthSize = 4;
    m_pParams.reset(new (std::nothrow) Params);
    m_pPlace.reset(new (std::nothrow) CLogicData);
    if (!m_pParams || !m_pPlace)
        return PARSER_ERR_NO_MEMORY;
    if (m_streams.nAudioEncode == ENCODE_AUDIO_AAC) {
        m_pAac.reset(new (std::nothrow) CAacFrameLength);
        if (!m_pAac || !m_pAac->Init(m_streams.audioConfig.data(),
                                     static_cast<int>(m_streams.audioConfig.size())))
            m_streams.nAudioEncode = 0;
    }
    uint64_t nTotal = 0;
    for (const Region& r : regions)
        nTotal += r.nEnd - r.nStart;
    uint64_t nDone = 0;
    bool bAnyUnit = false;
    CWindow window(read, 0);
    if (!window.Init())
        return PARSER_ERR_NO_MEMORY;
    for (const Region& region : regions) {
        window.SetEnd(region.nEnd);
        if (m_streams.nVideoEncode == 0)
            GuessCodec(read, region);
        if (!m_pTimes) {
            if (m_streams.nVideoEncode == 0)
                break;
            m_pTimes.reset(new (std::nothrow)
                               CPictureTimes(m_streams.nVideoEncode == ENCODE_VIDEO_H265));
            if (!m_pTimes)
                return PARSER_ERR_NO_MEMORY;
            // The given parameter sets are taken in before the first unit.
            TakeParamSets();
        }
        uint64_t nPos = region.nStart;
        uint64_t nSkipStart = 0;
        bool bSkipping = false;
        bool bRunStart = true; // the next unit opens a run of pictures
        uint64_t nChosen = UINT64_MAX; // where FindResume found the pictures resume
        uint64_t nLastProgress = 0;
        while (nPos < region.nEnd && !bStop) {
            if (pnProgress != nullptr && nTotal > 0 && nPos - nLastProgress > (1u << 20)) {
                nLastProgress = nPos;
                const uint64_t nPercent = (nDone + nPos - region.nStart) * 100 / nTotal;
                *pnProgress = static_cast<int32_t>(nPercent > 99 ? 99 : nPercent);
            }
            Unit unit, slice;
            // After bytes that were not pictures, a slice far longer than its
            // neighbours or far off the pictures taken is weighed against
            // what starts inside it.
            if (TakeUnit(window, nPos, region.nEnd, bRunStart, &unit, nullptr, &slice) &&
                (!bRunStart || nPos == nChosen ||
                 (!FarLonger(slice) && Continuity(slice) < 2))) {
                bAnyUnit = true;
                bRunStart = false;
                if (bSkipping && IsPcm(m_streams.nAudioEncode) == false && nPos > nSkipStart)
                    m_bSoundLeftOut = true;
                bSkipping = false;
                // A picture's units never gather without end: past the most
                // a picture has (slices, or units that never start a new
                // picture), what was gathered ends as a picture of its own.
                const bool bFull = m_bPicture && (m_nPictureUnits >= kMaxPictureUnits ||
                                                  nPos - m_nPictureStart >= kMaxUnit);
                if (bFull && !m_bPictureHasSlice)
                    m_bPicture = false;
                if (m_bPicture && m_bPictureHasSlice &&
                    (unit.bStartsAu || unit.bFirstOfPicture || bFull)) {
                    const int nResult = FinishPicture(fnIndex);
                    if (nResult != PARSER_OK)
                        return nResult;
                }
                if (!m_bPicture) {
                    m_bPicture = true;
                    m_bPictureHasSps = false;
                    m_bPictureKey = false;
                    m_nPictureStart = nPos;
                    m_nPictureUnits = 0;
                    m_heads.clear();
                }
                // A slice before any picture start of its own is the rest of a
                // picture cut at the front: it goes with the picture.
                m_bPictureHasSlice |= unit.bVcl;
                if (unit.bVcl) {
                    m_bPictureKey |= unit.bKey;
                    m_nLongestSlice = std::max(m_nLongestSlice, unit.nLen);
                    if (unit.bFirstOfPicture || m_streams.nVideoEncode != ENCODE_VIDEO_H265)
                        m_nLastFrameNum = unit.nFrameNum;
                    m_bLastRef = unit.bRef;
                }
                m_bPictureHasSps |= unit.bSps;
                                ++m_nPictureUnits;
                nPos += static_cast<uint64_t>(m_streams.nLengthSize) + unit.nLen;
                m_nPictureEnd = nPos;
                try {
                    m_heads.insert(m_heads.end(), unit.abyHead, unit.abyHead + unit.nHead);
                } catch (const std::bad_alloc&) {
                    return PARSER_ERR_NO_MEMORY;
                }
                continue;
            }
            // Not a picture's unit: the picture ends, sound (or damage) follows.
            bRunStart = true;
            Unit cut;
            if (region.nEnd - nPos <= kLongFactor * static_cast<uint64_t>(m_nLongestSlice) +
                                          kLongSlack + static_cast<uint64_t>(kChain) * 64 &&
                RunsToCut(window, nPos, region.nEnd, &cut)) {
                // The recording's cut tail: a picture whose later slices it
                // took is no whole picture.
                if (m_bPicture && cut.bVcl && !cut.bFirstOfPicture)
                    m_bPicture = m_bPictureHasSlice = false;
                break;
            }
            if (m_bPicture) {
                const int nResult = FinishPicture(fnIndex);
                if (nResult != PARSER_OK)
                    return nResult;
            }
            int64_t nSamples = 0;
            const int nSound = SoundFrameAt(window, nPos, region.nEnd, &nSamples);
            if (nSound > 0) {
                const int nResult = PutSound(nPos, nSound, nSamples, fnIndex);
                if (nResult != PARSER_OK)
                    return nResult;
                nPos += static_cast<uint64_t>(nSound);
                bSkipping = false;
                continue;
            }
            // PCM, or bytes nothing reads: up to where the next unit starts.
            // (G.711 holds a byte a sample whatever its description says.)
            const bool bG711 = m_streams.nAudioEncode == ENCODE_AUDIO_G711A ||
                               m_streams.nAudioEncode == ENCODE_AUDIO_G711U;
            const int nBlock = IsPcm(m_streams.nAudioEncode)
                                   ? std::max(1, m_streams.nChannels) *
                                         (bG711 ? 1 : std::max(1, m_streams.nBitsPerSample / 8))
                                   : 1;
            uint64_t nCut = region.nEnd;
            uint64_t nNext = FindResume(window, nPos, region.nEnd, nBlock, bStop, &nCut);
            nChosen = nNext;
            // The bytes of a picture cut by the end are no sound.
            const uint64_t nSoundEnd = std::min(nNext, nCut);
            if (IsPcm(m_streams.nAudioEncode)) {
                // Whole sample frames only: a cut inside one drops it.
                uint64_t nAt = nPos;
                const uint64_t nWhole =
                    (nSoundEnd - nPos) / static_cast<uint64_t>(nBlock) * nBlock;
                // Frames of kPcmFrameMs (at most kPcmFrameBytes), as the
                // whole file's reader groups its samples.
                const int nRate = m_streams.nSampleRate > 0 ? m_streams.nSampleRate : 8000;
                const uint64_t nStep = std::max<uint64_t>(
                    static_cast<uint64_t>(nBlock),
                    std::min<uint64_t>(static_cast<uint64_t>(nRate) * kPcmFrameMs / 1000,
                                       kPcmFrameBytes / nBlock) *
                        static_cast<uint64_t>(nBlock));
                while (nAt < nPos + nWhole) {
                    const uint64_t nLen = std::min<uint64_t>(nStep, nPos + nWhole - nAt);
                    const int nResult = PutSound(nAt, static_cast<int>(nLen),
                                                 static_cast<int64_t>(nLen / nBlock), fnIndex);
                    if (nResult != PARSER_OK)
                        return nResult;
                    nAt += nLen;
                }
            } else if (!bSkipping) {
                bSkipping = true;
                nSkipStart = nPos;
                // Bytes between pictures that nothing reads: sound without a
                // configuration (or of a codec not walked), or damage.
                if (bAnyUnit && m_streams.nAudioEncode == 0)
                    m_bSoundLeftOut = true;
            }
            nPos = nNext;
        }
        if (m_bPicture) {
            const int nResult = FinishPicture(fnIndex);
            if (nResult != PARSER_OK)
                return nResult;
        }
        nDone += region.nEnd - region.nStart;
    }
    if (m_pTimes) {
        int nResult = PARSER_OK;
        m_pTimes->Drain(m_pPlace.get(), [&](FrameInfo* pTimed, bool) {
            nResult = OnTimedPicture(pTimed, fnIndex);
            return nResult;
        });
        if (nResult != PARSER_OK)
            return nResult;
    }
    if (m_nPictures == 0) {
        // Sound without one picture is no recording of the camera's: what
        // is held goes no further, and the recovery fails. Units that chain
        // are pictures wanting their parameter sets; data where none chain
        // (noise, sound alone, no byte at all) holds no pictures to want any.
        m_bUnitsWithoutPictures =
            nTotal > 0 && HoldsUnits(read, regions, m_streams.nVideoEncode, m_streams.nLengthSize);
        if (m_streams.paramSets.empty() && m_bUnitsWithoutPictures)
            m_nMissing |= RECOVERY_MISSING_PARAMETER_SETS;
        return PARSER_ERR_FILE_FORMAT;
    }
    const int nResult = ReleaseSound(true, fnIndex);
    if (nResult != PARSER_OK)
        return nResult;
    if (m_bSoundLeftOut && m_streams.nAudioEncode == 0)
        m_nMissing |= RECOVERY_MISSING_SOUND_CONFIG;
    return PARSER_OK;
}

bool CMdatRecovery::Deliver(const FrameInfo& entry, const uint8_t* pStored, int nStoredLen,
                            std::vector<uint8_t>* pOut) const
{
    const int nDelivered = entry.nFrameBodyLen;
    if (nStoredLen < 0 || nDelivered < 0)
        return false;
    try {
        pOut->clear();
        pOut->reserve(static_cast<size_t>(nDelivered));
        if (entry.nFrameType == FRAME_TYPE_AUDIO) {
            if (entry.nEncodeType == ENCODE_AUDIO_AAC) {
                uint8_t abyAdts[7];
                if (BuildAdtsHeader(m_streams.audioConfig.data(),
                                    static_cast<int>(m_streams.audioConfig.size()), nStoredLen,
                                    abyAdts) != 0)
                    return false;
                pOut->insert(pOut->end(), abyAdts, abyAdts + 7);
            }
            pOut->insert(pOut->end(), pStored, pStored + nStoredLen);
            if (IsPcm(entry.nEncodeType) && m_streams.bBigEndianPcm) {
                if (m_streams.nBitsPerSample == 16) {
                    for (size_t i = 0; i + 1 < pOut->size(); i += 2)
                        std::swap((*pOut)[i], (*pOut)[i + 1]);
                } else if (m_streams.nBitsPerSample == 8) {
                    for (uint8_t& b : *pOut)
                        b ^= 0x80;
                }
            }
            return static_cast<int>(pOut->size()) == nDelivered;
        }
        // The parameter sets go in front of a key picture that lacks them:
        // the units are looked over first, then copied once.
        const int nSize = m_streams.nLengthSize;
        const bool bHevc = entry.nEncodeType == ENCODE_VIDEO_H265;
        int nPos = 0;
        bool bSps = false;
        while (nPos + nSize <= nStoredLen) {
            const uint32_t nLen = ReadLength(pStored + nPos, nSize);
            nPos += nSize;
            if (nLen > static_cast<uint32_t>(nStoredLen - nPos) || nLen == 0)
                return false;
            bSps |= bHevc ? ((pStored[nPos] >> 1) & 0x3F) == 33 : (pStored[nPos] & 0x1F) == 7;
            nPos += static_cast<int>(nLen);
        }
        if (entry.nFrameSubType == FRAME_SUBTYPE_I && !bSps)
            pOut->insert(pOut->end(), m_streams.paramSets.begin(), m_streams.paramSets.end());
        nPos = 0;
        while (nPos + nSize <= nStoredLen) {
            const uint32_t nLen = ReadLength(pStored + nPos, nSize);
            nPos += nSize;
            pOut->insert(pOut->end(), kStartCode, kStartCode + 4);
            pOut->insert(pOut->end(), pStored + nPos, pStored + nPos + nLen);
            nPos += static_cast<int>(nLen);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return static_cast<int>(pOut->size()) == nDelivered;
}

} // namespace StreamParser
} // namespace Kavro
