#include "ESParse/H264ESParser.h"

#include <algorithm>
#include <cstring>

#include "ESParse/StartCodeScan.h"
#include "StreamAnalzyer/BitReader.h"
#include "Utils/AvcParamSets.h"
#include "Utils/RateFraction.h"

namespace Kavro {
namespace StreamParser {

namespace {

enum {
    kNalSlice = 1,
    kNalIdr = 5,
    kNalSei = 6,
    kNalSps = 7,
    kNalPps = 8,
    kNalAud = 9,
};

// Limits H.264 sets on the values read here; anything beyond is damage.
const uint32_t kMaxPpsId = 255;
const uint32_t kMaxSliceType = 9;
// Picture size in macroblocks: far above every level, small enough for int32.
const uint32_t kMaxSizeInMbs = 4096;
// The most pictures a DPB holds.
const int kMaxDpbFrames = 16;

// Data partitions (types 2 to 4) are not counted as slices.
bool isSlice(int nType)
{
    return nType == kNalSlice || nType == kNalIdr;
}

// Types 5 to 9 repeat 0 to 4 and promise that the picture's other slices have the same type, so 2
// and 7 are both I. SP and SI slices (3, 4, 8, 9) give -1, as damaged values do.
int sliceKind(uint32_t nSliceType)
{
    switch (nSliceType) {
    case 0:
    case 5:
        return 1;
    case 1:
    case 6:
        return 2;
    case 2:
    case 7:
        return 0;
    default:
        return -1;
    }
}

// Position of the next 00 00 01 at or after nFrom, -1 when there is none.
int findStartCode(const uint8_t* pData, int nFrom, int nLen)
{
    return FindStartCode3(pData, nFrom, nLen);
}

// Frames the level's DPB holds at the picture size (level limits, table
// A-1); level 1b counts as 9.
int levelDpbFrames(int nLevel, int64_t nFrameMbs)
{
    static const struct {
        int nLevel;
        int64_t nMaxDpbMbs;
    } kLevels[] = {{9, 396},      {10, 396},     {11, 900},     {12, 2376},    {13, 2376},
                   {20, 2376},    {21, 4752},    {22, 8100},    {30, 8100},    {31, 18000},
                   {32, 20480},   {40, 32768},   {41, 32768},   {42, 34816},   {50, 110400},
                   {51, 184320},  {52, 184320},  {60, 696320},  {61, 696320},  {62, 696320}};
    // Level 40 at 1920x1088 has 120 * 68 = 8160 macroblocks, and 32768 / 8160 gives 4 frames. An
    // unlisted level or an empty picture falls through to the maximum of 16, and the size test
    // also keeps the division from meeting 0.
    for (const auto& l : kLevels) {
        if (l.nLevel == nLevel && nFrameMbs > 0)
            return static_cast<int>(std::min<int64_t>(l.nMaxDpbMbs / nFrameMbs, kMaxDpbFrames));
    }
    return kMaxDpbFrames;
}

} // namespace

// Until a set is parsed, slice headers are read with a 4-bit frame_num and with field flags
// expected.
CH264ESParser::CH264ESParser()
    : m_nCachedKind(-1), m_nCachedFrameRate(0), m_nCachedRateNum(0), m_nCachedRateDen(0),
      m_nCachedWidth(0), m_nCachedHeight(0), m_nCachedStructure(0), m_nFrameMbsOnlyFlag(0),
      m_nLog2MaxFrameNumMinus4(0)
{
}

CH264ESParser::~CH264ESParser() = default;

int CH264ESParser::GetEncodeType()
{
    return ENCODE_VIDEO_H264;
}

bool CH264ESParser::HasPicture(const uint8_t* pData, uint32_t nLen)
{
    if (pData == nullptr)
        return false;
    // Starting from all ones keeps a match from occurring before three real bytes have been
    // shifted in. A 4-byte start code matches through its last three bytes.
    uint32_t nCode = 0xFFFFFFFFu;
    for (uint32_t i = 0; i + 1 < nLen; ++i) {
        nCode = (nCode << 8) | pData[i];
        if ((nCode & 0xFFFFFF) == 1 && isSlice(pData[i + 1] & 0x1F))
            return true;
    }
    return false;
}

// Searches the whole buffer, not just its first unit. A slice that continues a picture does not
// count: its first_mb_in_slice is above 0, and such a ue(v) code begins with a 0 bit.
bool CH264ESParser::IsFrameStart(const uint8_t* pData, uint32_t nLen)
{
    if (pData == nullptr)
        return false;
    uint32_t nCode = 0xFFFFFFFFu;
    for (uint32_t i = 0; i + 1 < nLen; ++i) {
        nCode = (nCode << 8) | pData[i];
        if ((nCode & 0xFFFFFF) != 1)
            continue;
        const int nType = pData[i + 1] & 0x1F;
        if (nType == kNalSei || nType == kNalSps || nType == kNalPps || nType == kNalAud)
            return true;
        // first_mb_in_slice 0 is the single bit 1 of ue(v).
        if (isSlice(nType) && i + 2 < nLen && (pData[i + 2] & 0x80) != 0)
            return true;
    }
    return false;
}

int CH264ESParser::GetSubType(const uint8_t* pData, uint32_t nLen)
{
    if (pData == nullptr)
        return -1;
    // 64-bit positions keep p + 4 from wrapping for lengths near the top of uint32_t.
    const int64_t nSize = nLen;
    for (int64_t p = 0; p + 4 < nSize; ++p) {
        if (pData[p] != 0 || pData[p + 1] != 0 || pData[p + 2] != 1 ||
            !isSlice(pData[p + 3] & 0x1F))
            continue;
        CBitReader reader;
        const int64_t nRest = nSize - (p + 4);
        reader.Init(pData + p + 4, nRest > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(nRest));
        reader.ReadUE(); // first_mb_in_slice
        // A payload byte 88 is 1 0001000 in bits: first_mb_in_slice 0, then slice type 7, which
        // gives kind 0.
        return sliceKind(reader.ReadUE());
    }
    return -1;
}

// Answers for the last slice in the data, 0 when there is none. The frame_num width and the
// presence of field flags come from the last set ParseSPS accepted.
int CH264ESParser::GetPictureStructure(const uint8_t* pData, int nLen)
{
    if (pData == nullptr)
        return 0;
    int nStructure = 0;
    for (int p = 0; p + 4 < nLen; ++p) {
        if (pData[p] != 0 || pData[p + 1] != 0 || pData[p + 2] != 1 ||
            !isSlice(pData[p + 3] & 0x1F))
            continue;
        CBitReader reader;
        reader.Init(pData + p + 4, nLen - (p + 4));
        reader.ReadUE(); // first_mb_in_slice
        reader.ReadUE(); // slice_type
        reader.ReadUE(); // pic_parameter_set_id
        reader.ReadBits(m_nLog2MaxFrameNumMinus4 + 4);
        nStructure = 3;
        // field_pic_flag is in the stream only when the set allows fields; bottom_field_flag
        // follows only when it is 1.
        if (m_nFrameMbsOnlyFlag == 0 && reader.ReadBit() != 0)
            nStructure = reader.ReadBit() != 0 ? 2 : 1;
        // Together with the loop's own step this moves past the start code and the header byte.
        p += 3;
    }
    return nStructure;
}

// Copies the start of a unit's payload without the emulation prevention bytes and returns the
// bytes written. pDst must have room for kHeaderCopyLen bytes, which are always filled, with zeros
// behind the payload. For 00 00 01 65 88 00 00 03 01 the output is 88 00 00 01 and the result 4.
int CH264ESParser::CopyHeader(const uint8_t* pNal, int nLen, uint8_t* pDst)
{
    const int nCopy = nLen < kHeaderCopyLen ? nLen : static_cast<int>(kHeaderCopyLen);
    if (pNal == nullptr || nCopy <= 0) {
        std::memset(pDst, 0, kHeaderCopyLen);
        return 0;
    }
    // The first start code goes with the NAL header byte and with the
    // zero_byte of a 4-byte code in front of it.
    int i = 0;
    for (int j = 0; j + 4 < nCopy; ++j) {
        if (pNal[j] == 0 && pNal[j + 1] == 0 && pNal[j + 2] == 1) {
            i = j + 4;
            break;
        }
    }
    int nOut = 0;
    while (i < nCopy) {
        // Only a zero byte can begin 00 00 03: the bytes up to the next one
        // go in one piece.
        const void* pZero = std::memchr(pNal + i, 0, static_cast<size_t>(nCopy - i));
        const int nZero = pZero != nullptr ? static_cast<int>(static_cast<const uint8_t*>(pZero) - pNal)
                                           : nCopy;
        std::memcpy(pDst + nOut, pNal + i, static_cast<size_t>(nZero - i));
        nOut += nZero - i;
        i = nZero;
        if (i >= nCopy)
            break;
        if (i + 2 < nCopy && pNal[i + 1] == 0 && pNal[i + 2] == 3) {
            pDst[nOut++] = 0;
            pDst[nOut++] = 0;
            i += 3; // emulation_prevention_three_byte
            continue;
        }
        // This zero does not begin 00 00 03, so it is ordinary payload; stepping over it lets the
        // next search move on.
        pDst[nOut++] = pNal[i++];
    }
    std::memset(pDst + nOut, 0, kHeaderCopyLen - static_cast<size_t>(nOut));
    return nOut;
}

// Returns 0 also for a long set that the copy cuts short, so 0 does not promise a size: nWidth and
// nHeight are then 0, and order.bKnown tells whether the ordering fields were reached. On -1 the
// two members used for slice headers keep their earlier values.
int CH264ESParser::ParseSPS(const uint8_t* pNal, int nLen, H264SpsInfo* pSps)
{
    if (pSps == nullptr)
        return -1;
    std::memset(pSps, 0, sizeof(*pSps));
    if (pNal == nullptr || nLen <= 0)
        return -1;
    // The unit from its header byte (behind the first start code) on, within
    // the first kHeaderCopyLen bytes.
    const int nCopy = nLen < kHeaderCopyLen ? nLen : static_cast<int>(kHeaderCopyLen);
    int nHeader = 0;
    // Stops at the NAL header byte, one byte earlier than CopyHeader, which skips it.
    for (int j = 0; j + 3 < nCopy; ++j) {
        if (pNal[j] == 0 && pNal[j + 1] == 0 && pNal[j + 2] == 1) {
            nHeader = j + 3;
            break;
        }
    }
    // A unit longer than the copy may run out at the copy's end: that is no
    // damage, the fields behind it are unknown.
    const bool bWholeUnit = nLen <= kHeaderCopyLen;
    Utils::AvcSps s;
    Utils::ReadAvcSps(pNal + nHeader, static_cast<size_t>(nCopy - nHeader), &s, bWholeUnit);
    if (s.nEnd == Utils::PARAM_SET_BAD || (s.nEnd == Utils::PARAM_SET_CUT && bWholeUnit))
        return -1;
    if (!s.bOrderRead) {
        // Longer than the copy before frame_mbs_only_flag (a long POC
        // cycle): whether slices are fields is not known, they are taken as
        // frames rather than read with another set's layout.
        m_nFrameMbsOnlyFlag = 1;
        return 0;
    }
    // The limit also bounds the arithmetic below: 4096 * 16 is 65536 samples, and a frame has at
    // most 4096 * 4096 * 2 macroblocks.
    if (s.nWidthMbs > kMaxSizeInMbs || s.nHeightMapUnits > kMaxSizeInMbs)
        return -1;
    H264SpsOrder order;
    std::memset(&order, 0, sizeof(order));
    order.bKnown = 1;
    order.nSpsId = static_cast<int32_t>(s.nId);
    order.nLog2MaxFrameNum = static_cast<int32_t>(s.nLog2MaxFrameNum);
    order.bSeparateColourPlane = s.bSeparateColourPlane;
    order.nPocType = static_cast<int32_t>(s.nPocType);
    // Other POC types do not carry this field; it stays 0 from the memset.
    if (s.nPocType == 0)
        order.nLog2MaxPocLsb = static_cast<int32_t>(s.nLog2MaxPocLsb);
    order.bDeltaPocAlwaysZero = s.bDeltaPocAlwaysZero;
    order.nOffsetForNonRefPic = s.nOffsetForNonRefPic;
    order.nOffsetForTopToBottomField = s.nOffsetForTopToBottomField;
    static_assert(int(H264SpsOrder::kMaxCycle) == int(Utils::AvcSps::kMaxCycle),
                  "every offset of a cycle is kept");
    order.nCycle = static_cast<int32_t>(s.nCycle);
    for (uint32_t i = 0; i < s.nCycle; ++i)
        order.anCycleSum[i] = s.anCycleSum[i];
    const int64_t nFrameMbsOnly = s.bFrameMbsOnly ? 1 : 0;
    order.bFrameMbsOnly = static_cast<int32_t>(nFrameMbsOnly);
    // When fields are allowed, a map unit covers two macroblock rows, hence the factor 2: 34 units
    // are 68 rows.
    const int64_t nFrameMbs = static_cast<int64_t>(s.nWidthMbs) *
                              static_cast<int64_t>(s.nHeightMapUnits) * (2 - nFrameMbsOnly);
    // No reordering is assumed here: profile 66 has no B slices, POC type 2 means output in
    // decoding order, and with at most one reference frame the depth is also taken as 0.
    if (s.nProfile == 66 || s.nPocType == 2 || s.nMaxRefFrames <= 1) {
        order.nReorderDepth = 0;
    } else {
        // Level 1b is coded as level 11 with constraint_set3_flag, bit 0x10; without this it would
        // get the larger buffer of level 1.1.
        const bool bLevel1b = s.nLevel == 11 && (s.nConstraints & 0x10) != 0;
        // An estimate from above, the smaller of what the level can hold and the reference frames
        // stated: 4 and 2 give 2.
        order.nReorderDepth =
            std::min(levelDpbFrames(bLevel1b ? 9 : static_cast<int>(s.nLevel), nFrameMbs),
                     static_cast<int>(std::min<uint32_t>(s.nMaxRefFrames, kMaxDpbFrames)));
    }
    // A depth stated by the stream replaces the estimate, but only when its numbers agree: reorder
    // frames within the buffering, and buffering within 16.
    if (s.bRestriction && s.nMaxNumReorderFrames <= s.nMaxDecFrameBuffering &&
        s.nMaxDecFrameBuffering <= static_cast<uint32_t>(kMaxDpbFrames))
        order.nReorderDepth = static_cast<int32_t>(s.nMaxNumReorderFrames);
    if (!s.bSizeRead) {
        // Cut by the copy before the size: the order alone is known.
        m_nLog2MaxFrameNumMinus4 = static_cast<int32_t>(s.nLog2MaxFrameNum) - 4;
        m_nFrameMbsOnlyFlag = static_cast<int32_t>(nFrameMbsOnly);
        pSps->order = order;
        return 0;
    }
    int64_t nWidth = static_cast<int64_t>(s.nWidthMbs) * 16;
    int64_t nHeight = (2 - nFrameMbsOnly) * static_cast<int64_t>(s.nHeightMapUnits) * 16;
    if (s.bCropping) {
        // Crop offsets count chroma samples (CropUnitX, CropUnitY); without
        // chroma arrays they count luma samples.
        const bool bChroma = s.nChromaFormat != 0 && !s.bSeparateColourPlane;
        const int64_t nUnitX = bChroma && s.nChromaFormat != 3 ? 2 : 1;
        // With 4:2:0 a vertical step is 2 rows, or 4 when fields are allowed. 68 macroblock rows
        // are 1088 lines; a progressive set cuts 4 * 2 lines to reach 1080, an interlaced one 2 *
        // 4.
        const int64_t nUnitY = (bChroma && s.nChromaFormat == 1 ? 2 : 1) * (2 - nFrameMbsOnly);
        nWidth -= nUnitX * (static_cast<int64_t>(s.anCrop[0]) + s.anCrop[1]);
        nHeight -= nUnitY * (static_cast<int64_t>(s.anCrop[2]) + s.anCrop[3]);
        // Cropping that leaves no picture is damage; returning here keeps the set from affecting
        // later slices.
        if (nWidth < 1 || nHeight < 1)
            return -1;
    }
    int64_t nFrameRate = 0;
    RateFraction rate;
    if (s.bTiming) {
        const uint64_t nUnitsInTick = s.nUnitsInTick;
        const uint64_t nTimeScale = s.nTimeScale;
        if (nUnitsInTick != 0) {
            // The time scale counts fields, two to a frame: 50 with 1 unit per tick gives 25. For
            // 60000 and 1001 the division gives 29, so the fraction is kept beside it. The 64-bit
            // operands stop the doubling from overflowing.
            nFrameRate = static_cast<int64_t>(nTimeScale / (2 * nUnitsInTick));
            rate = RateFraction::Of(nTimeScale, 2 * nUnitsInTick);
        }
    }
    // Only a usable SPS sets what later slice headers are read with.
    m_nLog2MaxFrameNumMinus4 = static_cast<int32_t>(s.nLog2MaxFrameNum) - 4;
    m_nFrameMbsOnlyFlag = static_cast<int32_t>(nFrameMbsOnly);
    pSps->nWidth = static_cast<int32_t>(nWidth);
    pSps->nHeight = static_cast<int32_t>(nHeight);
    pSps->nInterlaced = nFrameMbsOnly == 0 ? 1 : 0;
    // A VUI that runs out before its timing states no rate (0: readers take
    // it from the stamps); a set without timing has the usual 25.
    if (nFrameRate == 0 && !(s.nEnd == Utils::PARAM_SET_VUI_CUT && !s.bTiming))
        nFrameRate = 25;
    pSps->nFrameRate = static_cast<int32_t>(nFrameRate);
    pSps->nFrameRateNum = rate.nNum;
    pSps->nFrameRateDen = rate.nDen;
    pSps->order = order;
    return 0;
}

// Fills pSlice as far as the bits go even when it returns -1, and ParseNalu relies on that by
// ignoring the result. Only a null pSlice leaves nothing written.
int CH264ESParser::ParseSlice(const uint8_t* pNal, int nLen, H264SliceInfo* pSlice)
{
    if (pSlice == nullptr)
        return -1;
    std::memset(pSlice, 0, sizeof(*pSlice));
    uint8_t abyHeader[kHeaderCopyLen];
    const int nHeaderLen = CopyHeader(pNal, nLen, abyHeader);
    CBitReader reader;
    reader.Init(abyHeader, nHeaderLen);

    const uint32_t nFirstMb = reader.ReadUE();
    const uint32_t nSliceType = reader.ReadUE();
    // Damaged data can give values beyond int32_t; they are held at its maximum instead of turning
    // negative.
    pSlice->nFirstMbInSlice = nFirstMb > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(nFirstMb);
    pSlice->nSliceType = nSliceType > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(nSliceType);
    pSlice->nKind = sliceKind(nSliceType);
    const uint32_t nPpsId = reader.ReadUE();
    pSlice->nFrameNum = static_cast<int32_t>(reader.ReadBits(m_nLog2MaxFrameNumMinus4 + 4));
    if (m_nFrameMbsOnlyFlag == 0 && reader.ReadBit() != 0) // field_pic_flag
        pSlice->nPictureStructure = reader.ReadBit() != 0 ? 2 : 1;
    // No field flag was set, so the slice covers a whole frame.
    if (pSlice->nPictureStructure == 0)
        pSlice->nPictureStructure = 3;
    // Running out of bits is damage only if the whole unit was copied; for a longer unit it just
    // means the copy ended. The range checks apply either way.
    const bool bOverrun = nLen <= kHeaderCopyLen && reader.HasError();
    return (bOverrun || nSliceType > kMaxSliceType || nPpsId > kMaxPpsId) ? -1 : 0;
}

int CH264ESParser::ParseNalu(const uint8_t* pNal, int nLen, int nNalType, H264PictureState* pState)
{
    if (pNal == nullptr || pState == nullptr)
        return -1;
    if (isSlice(nNalType)) {
        H264SliceInfo stSlice;
        ParseSlice(pNal, nLen, &stSlice);
        // A top field (1) and a bottom field (2) combine to 3, the same value as a frame.
        pState->nPictureStructure |= stSlice.nPictureStructure;
        if (pState->nSliceCount == 0)
            pState->nKind = stSlice.nKind; // the first slice names the picture, fields included
        else if (stSlice.nKind == 0)
            pState->nKind = 0;
        else if (pState->nKind != 0 || stSlice.nPictureStructure == 3)
            pState->nKind = stSlice.nKind; // a second field does not override an I first field
        ++pState->nSliceCount;
    } else if (nNalType == kNalSps) {
        H264SpsInfo stSps;
        // A rejected set leaves the values of an earlier one in place; with several usable sets
        // the last wins.
        if (ParseSPS(pNal, nLen, &stSps) == 0) {
            pState->nWidth = stSps.nWidth;
            pState->nHeight = stSps.nHeight;
            pState->nFrameRate = stSps.nFrameRate;
            pState->nFrameRateNum = stSps.nFrameRateNum;
            pState->nFrameRateDen = stSps.nFrameRateDen;
            ++pState->nSpsCount;
        }
    }
    return 0;
}

void CH264ESParser::SplitNalUnits(const uint8_t* pData, int nLen, H264PictureState* pState)
{
    if (pData == nullptr || nLen < 4)
        return;
    int nPos = findStartCode(pData, 0, nLen);
    // The bound makes sure a header byte follows the start code.
    while (nPos >= 0 && nPos < nLen - 3) {
        const int nType = pData[nPos + 3] & 0x1F;
        // Searching from behind the current code keeps it from being found again. The leading zero
        // of a 4-byte code stays at the end of the unit before it.
        const int nNext = findStartCode(pData, nPos + 3, nLen);
        const int nEnd = nNext < 0 ? nLen : nNext;
        ParseNalu(pData + nPos, nEnd - nPos, nType, pState);
        nPos = nNext;
    }
}

int CH264ESParser::Parse(const uint8_t* pData, uint32_t nLen, FrameInfo* pFrame)
{
    H264PictureState stState;
    std::memset(&stState, 0, sizeof(stState));
    SplitNalUnits(pData, nLen > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(nLen), &stState);
    return FinishParse(stState, pFrame);
}

// Takes the start codes from the caller instead of searching. pnStarts must be in ascending order,
// and each entry must be the position of a 00 00 01, since neither is checked.
int CH264ESParser::ParseWithStarts(const uint8_t* pData, int nLen, const int32_t* pnStarts,
                                   size_t nStarts, FrameInfo* pFrame)
{
    H264PictureState stState;
    std::memset(&stState, 0, sizeof(stState));
    // The walk of SplitNalUnits over the given positions.
    if (pData != nullptr && nLen >= 4) {
        for (size_t k = 0; k < nStarts && pnStarts[k] < nLen - 3; ++k) {
            const int nPos = pnStarts[k];
            const int nType = pData[nPos + 3] & 0x1F;
            // A code in the very last three bytes still ends this unit, though it has no header
            // byte and is not parsed itself; this matches what the search in SplitNalUnits does.
            const int nEnd = k + 1 < nStarts && pnStarts[k + 1] <= nLen - 3 ? pnStarts[k + 1] : nLen;
            ParseNalu(pData + nPos, nEnd - nPos, nType, &stState);
        }
    }
    return FinishParse(stState, pFrame);
}

int CH264ESParser::FinishParse(const H264PictureState& stState, FrameInfo* pFrame)
{
    // Without a record the picture caches stay untouched, though sets parsed on the way still
    // govern later slice headers.
    if (pFrame == nullptr)
        return 0;
    if (stState.nKind == 0) {
        // An I picture without a usable SPS of its own keeps the last size and rate.
        if (stState.nSpsCount > 0) {
            m_nCachedFrameRate = stState.nFrameRate;
            m_nCachedRateNum = stState.nFrameRateNum;
            m_nCachedRateDen = stState.nFrameRateDen;
            m_nCachedWidth = stState.nWidth;
            m_nCachedHeight = stState.nHeight;
        }
        m_nCachedStructure = stState.nPictureStructure;
        m_nCachedKind = 0;
        pFrame->nFrameSubType = 0;
        pFrame->nPictureStructure = stState.nPictureStructure;
    } else {
        pFrame->nFrameSubType = stState.nKind;
        pFrame->nPictureStructure = m_nCachedStructure;
    }
    pFrame->nFrameRate = m_nCachedFrameRate;
    pFrame->nFrameRateNum = m_nCachedRateNum;
    pFrame->nFrameRateDen = m_nCachedRateDen;
    pFrame->nWidth = m_nCachedWidth;
    pFrame->nHeight = m_nCachedHeight;
    return 0;
}

} // namespace StreamParser
} // namespace Kavro
