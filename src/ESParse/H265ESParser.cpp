#include "ESParse/H265ESParser.h"

#include <algorithm>
#include <vector>

#include "ESParse/StartCodeScan.h"
#include "StreamAnalzyer/BitReader.h"
#include "StreamAnalzyer/SPLog.h"
#include "Utils/HevcParamSets.h"
#include "Utils/RateFraction.h"

namespace Kavro {
namespace StreamParser {

namespace {

// Bounds the work and the stack space per header. VPS, PPS and slice headers go through such a
// copy; an SPS is read from its whole payload instead.
const int kHeaderCopySize = 256;

// nal_unit_type values, taken from bits 1 to 6 of the first header byte: 0x40 gives 32, 0x42 gives
// 33.
const int kNalVps = 32;
const int kNalSps = 33;
const int kNalPps = 34;
const int kNalAud = 35;
const int kNalPrefixSei = 39;

// Limits of H.265 beyond which a header cannot be valid; past them a count
// would drive a long loop or a shift out of range.
const uint32_t kMaxDpbPictures = 16;
const uint32_t kMaxLumaSize = 65535;
// Log2 of the largest coding tree block, 64x64.
const int kMaxCtbLog2Size = 6;

// A header copied without emulation prevention, with its reader.
struct HeaderCopy {
    uint8_t abyData[kHeaderCopySize];
    int nLen;
    bool bCapped; // the copy is full: the header may go on past it
    CBitReader reader;

    HeaderCopy(const uint8_t* pSrc, int nSrcLen)
    {
        nLen = CH265ESParser::RemoveEmulationPrevention(pSrc, nSrcLen, abyData, kHeaderCopySize);
        // A full buffer counts as cut even when the header ends exactly on its last byte, so
        // running out of bits then yields 0 from Stopped instead of -1.
        bCapped = nLen == kHeaderCopySize;
        reader.Init(abyData, nLen);
    }
    // The reads so far stayed inside the header's bytes.
    bool Ok() const { return !reader.HasError(); }
    // Result of a reader that stopped at a read past the copy.
    int Stopped() const { return bCapped ? 0 : -1; }
};

// Ceil(Log2(n)): the smallest k with 2^k >= n; 0 for n <= 1.
int CeilLog2(uint64_t n)
{
    // 510 gives 9, since 2^9 = 512 is the first power that reaches it; 512 also gives 9 and 513
    // gives 10. The bound of 63 keeps the 64-bit shift defined for huge n.
    int k = 0;
    while (k < 63 && (uint64_t(1) << k) < n)
        ++k;
    return k;
}

// True when the bytes from nOffset are the RBSP's stop bit with its zero
// alignment (and the zero bytes a following four-byte start code leaves behind).
bool OnlyTrailingBits(const uint8_t* pData, int nOffset, int nLen)
{
    // A 0x80 with a nonzero byte somewhere behind it is not the end: ParseSEI then reads it as a
    // payload type of 128.
    if (nOffset >= nLen || pData[nOffset] != 0x80)
        return false;
    for (int i = nOffset + 1; i < nLen; ++i) {
        if (pData[i] != 0)
            return false;
    }
    return true;
}

// Start-code walk of HasPicture and IsFrameStart: the first NAL header byte
// behind each 00 00 01 goes to the predicate; true on its first yes.
template <typename Pred>
bool AnyNalHeader(const uint8_t* pData, uint32_t nLen, Pred pred)
{
    // The shortest useful input is three start code bytes and one header byte.
    if (pData == nullptr || nLen < 4)
        return false;
    // Codes with a header byte behind them: the search ends a byte early.
    const int nLimit = static_cast<int>(std::min<uint32_t>(nLen, 0x7FFFFFFFu)) - 1;
    // The search resumes behind the code just found, so a position is never reported twice. With
    // nLen 4 and a code at 0, nLimit is 3 and the header byte at index 3 is still inside the data.
    for (int p = FindStartCode3(pData, 0, nLimit); p >= 0; p = FindStartCode3(pData, p + 3, nLimit)) {
        const uint32_t nHeader = static_cast<uint32_t>(p) + 3;
        if (pred((pData[nHeader] >> 1) & 0x3F, nHeader))
            return true;
    }
    return false;
}

} // namespace

CH265ESParser::CH265ESParser()
    : m_nCachedKind(-1), m_nCachedFrameRate(0), m_nCachedRateNum(0), m_nCachedRateDen(0),
      m_nCachedWidth(0), m_nCachedHeight(0), m_nCachedStructure(0), m_nSpsVideoParameterSetId(0),
      m_nSpsSeqParameterSetId(0), m_nPicWidthInLumaSamples(0), m_nPicHeightInLumaSamples(0),
      m_nLog2MinLumaCodingBlockSizeMinus3(0), m_nLog2DiffMaxMinLumaCodingBlockSize(0),
      m_nFrameFieldInfoPresentFlag(0), m_nPpsPicParameterSetId(0), m_nPpsSeqParameterSetId(0),
      m_nDependentSliceSegmentsEnabledFlag(0), m_nNumExtraSliceHeaderBits(0)
{
}

CH265ESParser::~CH265ESParser() = default;

// Types 0 to 9 are the ordinary pictures and 16 to 21 the random access ones. The reserved types
// between and behind them do not count as pictures, so ParseNalu passes over them.
bool CH265ESParser::IsSliceNalu(int nType)
{
    return (nType >= 0 && nType <= 9) || (nType >= 16 && nType <= 21);
}

// Drops the 03 of each 00 00 03, so that 00 00 03 01 becomes 00 00 01, and returns the number of
// bytes written. It stops quietly when pDst is full; a caller sees this only by a result equal to
// nCapacity. Null or empty input gives 0.
int CH265ESParser::RemoveEmulationPrevention(const uint8_t* pSrc, int nSrcLen, uint8_t* pDst,
                                             int nCapacity)
{
    if (pSrc == nullptr || pDst == nullptr || nSrcLen <= 0 || nCapacity <= 0)
        return 0;
    int i = 0;
    int o = 0;
    // Both zeros are written in one step, so the loop needs room for two bytes and one to spare.
    // Counting starts afresh behind the 03, which is why 00 00 03 00 00 03 loses both of its 03
    // bytes.
    while (i + 2 < nSrcLen && o + 2 < nCapacity) {
        if (pSrc[i] == 0 && pSrc[i + 1] == 0 && pSrc[i + 2] == 3) {
            pDst[o++] = 0;
            pDst[o++] = 0;
            i += 3;
        } else {
            pDst[o++] = pSrc[i++];
        }
    }
    // Copies what the loop left: at most two bytes, from the end of the source or into the end of
    // the buffer, where no complete triple can still begin.
    while (i < nSrcLen && o < nCapacity)
        pDst[o++] = pSrc[i++];
    return o;
}

int CH265ESParser::GetEncodeType()
{
    return ENCODE_VIDEO_H265;
}

bool CH265ESParser::HasPicture(const uint8_t* pData, uint32_t nLen)
{
    return AnyNalHeader(pData, nLen, [](int nType, uint32_t) { return IsSliceNalu(nType); });
}

// Looks at every unit until one matches, not just at the first. A slice counts whether or not it
// is the first of its picture, because only the NAL type is tested.
bool CH265ESParser::IsFrameStart(const uint8_t* pData, uint32_t nLen)
{
    return AnyNalHeader(pData, nLen, [](int nType, uint32_t) {
        return BeginsAccessUnit(nType) || IsSliceNalu(nType);
    });
}

// The types that H.265 lets open a new access unit ahead of its first slice: parameter sets,
// delimiter, prefix SEI and the reserved and unspecified ranges 41 to 44 and 48 to 55. The suffix
// SEI, type 40, is left out since it follows the slices.
bool CH265ESParser::BeginsAccessUnit(int nType)
{
    return (nType >= kNalVps && nType <= kNalAud) || nType == kNalPrefixSei ||
           (nType >= 41 && nType <= 44) || (nType >= 48 && nType <= 55);
}

// Returns the result of Parse_SP, yet fills pFrame even when that is -1, with the kind reached so
// far and the kept values. A pass without slices reports kind -1.
int CH265ESParser::Parse(const uint8_t* pData, uint32_t nLen, FrameInfo* pFrame)
{
    EsPictureState stState = {};
    stState.nKind = -1;
    const int nResult = Parse_SP(pData, nLen, &stState);
    if (pFrame == nullptr)
        return nResult;
    if (stState.nKind == FRAME_SUBTYPE_I) {
        // A key picture without parameter sets in its data (an open-GOP random
        // access point, say) is still the size and rate of the last one known.
        if (stState.nFrameRate != 0) {
            m_nCachedFrameRate = stState.nFrameRate;
            m_nCachedRateNum = stState.nFrameRateNum;
            m_nCachedRateDen = stState.nFrameRateDen;
        }
        if (stState.nWidth != 0)
            m_nCachedWidth = stState.nWidth;
        if (stState.nHeight != 0)
            m_nCachedHeight = stState.nHeight;
        m_nCachedStructure = stState.nPictureStructure;
        m_nCachedKind = FRAME_SUBTYPE_I;
        pFrame->nFrameSubType = FRAME_SUBTYPE_I;
    } else {
        pFrame->nFrameSubType = stState.nKind;
    }
    pFrame->nFrameRate = m_nCachedFrameRate;
    pFrame->nFrameRateNum = m_nCachedRateNum;
    pFrame->nFrameRateDen = m_nCachedRateDen;
    pFrame->nWidth = m_nCachedWidth;
    pFrame->nHeight = m_nCachedHeight;
    pFrame->nPictureStructure = m_nCachedStructure;
    return nResult;
}

// Leaves the kept size, rate and structure alone, but still runs the readers, so parameter sets in
// the data replace the stored SPS and PPS fields. Errors show only in that the kind stays at what
// was read before them, -1 at first.
int CH265ESParser::GetSubType(const uint8_t* pData, uint32_t nLen)
{
    EsPictureState stState = {};
    stState.nKind = -1;
    Parse_SP(pData, nLen, &stState);
    return stState.nKind;
}

// Stops at the first unit that ParseNalu refuses; what earlier units wrote to the state and the
// members stays. Data without a start code logs a warning and still returns 0.
int CH265ESParser::Parse_SP(const uint8_t* pData, uint32_t nLen, EsPictureState* pState)
{
    if (pData == nullptr || nLen == 0 || pState == nullptr)
        return -1;
    // Positions of the first zero of each 00 00 01 whose header byte follows.
    std::vector<uint32_t> positions;
    if (nLen >= 4) {
        // Codes with a header byte behind them: the search ends a byte early.
        const int nLimit = static_cast<int>(std::min<uint32_t>(nLen, 0x7FFFFFFFu)) - 1;
        for (int p = FindStartCode3(pData, 0, nLimit); p >= 0;
             p = FindStartCode3(pData, p + 3, nLimit))
            positions.push_back(static_cast<uint32_t>(p));
    }
    // A first code at 0 is the three-byte form and at 1 the four-byte form; from 2 on there are
    // stray bytes in front.
    if (positions.empty() || positions.front() >= 2)
        SP_LOG(SP_LOG_WARN, "MAYBE something wrong in H265 data.\n");
    for (size_t k = 0; k < positions.size(); ++k) {
        const uint32_t nHeader = positions[k] + 3;
        // A unit runs up to the next 00 00 01. With codes at 1 and 30 the first header is at 4 and
        // the unit has 26 bytes, including the extra zero if the second code is a four-byte one.
        // Two codes in a row give length 0, which ParseNalu refuses.
        const uint32_t nEnd = k + 1 < positions.size() ? positions[k + 1] : nLen;
        const int nUnitLen = static_cast<int>(std::min<uint32_t>(nEnd - nHeader, 0x7FFFFFFF));
        if (ParseNalu(pData + nHeader, nUnitLen, pState) == -1)
            return -1;
    }
    return 0;
}

int CH265ESParser::ParseNalu(const uint8_t* pNal, int nLen, EsPictureState* pState)
{
    // A header cut short is as damaged as one with the forbidden bit set.
    if (pNal == nullptr || nLen < 2 || (pNal[0] & 0x80) != 0)
        return -1;
    const int nType = (pNal[0] >> 1) & 0x3F;
    // The H.265 NAL header is two bytes, and the readers get only what follows it. A unit of just
    // these two bytes is an error for parameter sets and slices but is accepted for types that are
    // not read.
    const uint8_t* pPayload = pNal + 2;
    const int nPayloadLen = nLen - 2;
    switch (nType) {
    case kNalVps:
        return ParseVPS(pPayload, nPayloadLen, pState);
    case kNalSps:
        return ParseSPS(pPayload, nPayloadLen, pState);
    case kNalPps:
        return ParsePPS(pPayload, nPayloadLen, pState);
    default:
        if (IsSliceNalu(nType))
            return ParseSlice(pPayload, nPayloadLen, nType, pState);
        return 0;
    }
}

// Moves the reader past profile_tier_level and keeps nothing of it. Every bit must be counted
// exactly, as the fields behind it are found only by position.
void CH265ESParser::ParseProfileTierLevel(CBitReader* pReader, int bProfilePresent,
                                          int nMaxNumSubLayersMinus1)
{
    if (pReader == nullptr)
        return;
    // Profile space, tier and idc (8 bits), the compatibility flags (32), then the constraint
    // flags and reserved bits (48).
    if (bProfilePresent)
        pReader->SkipBits(8 + 32 + 48);
    pReader->SkipBits(8); // general_level_idc
    if (nMaxNumSubLayersMinus1 <= 0)
        return;
    // sps_max_sub_layers_minus1 is a 3-bit field: at most 7 sub-layers here.
    const int nSubLayers = std::min(nMaxNumSubLayersMinus1, 7);
    bool abProfile[7] = {};
    bool abLevel[7] = {};
    for (int i = 0; i < nSubLayers; ++i) {
        abProfile[i] = pReader->ReadBit() != 0;
        abLevel[i] = pReader->ReadBit() != 0;
    }
    // Padding fills the flag pairs up to 8 sub-layers, so flags and padding take 16 bits: 2
    // sub-layers give 4 + 12. Without sub-layers there is no padding, hence the return above.
    pReader->SkipBits(2 * (8 - nSubLayers));
    for (int i = 0; i < nSubLayers; ++i) {
        if (abProfile[i])
            pReader->SkipBits(88);
        if (abLevel[i])
            pReader->SkipBits(8);
    }
}

void CH265ESParser::SkipScalingListData(CBitReader* pReader)
{
    if (pReader == nullptr)
        return;
    for (int nSizeId = 0; nSizeId < 4; ++nSizeId) {
        // The 32x32 size has lists only for matrices 0 and 3, so its step is 3.
        for (int nMatrixId = 0; nMatrixId < 6; nMatrixId += (nSizeId == 3) ? 3 : 1) {
            if (pReader->HasError())
                return;
            if (pReader->ReadBit() == 0) {
                pReader->ReadUE(); // scaling_list_pred_matrix_id_delta
                continue;
            }
            // Gives 16 coefficients for the 4x4 size and 64 for the others, as larger lists are
            // sent as 8x8 and scaled up.
            const int nCoefNum = std::min(64, 1 << (4 + 2 * nSizeId));
            if (nSizeId > 1)
                pReader->ReadSE(); // scaling_list_dc_coef_minus8
            for (int i = 0; i < nCoefNum && !pReader->HasError(); ++i)
                pReader->ReadSE(); // scaling_list_delta_coef
        }
    }
}

int CH265ESParser::ParseVPS(const uint8_t* pPayload, int nLen, EsPictureState* pState)
{
    if (pPayload == nullptr || nLen <= 0 || pState == nullptr)
        return -1;
    HeaderCopy copy(pPayload, nLen);
    CBitReader& r = copy.reader;
    r.SkipBits(4 + 1 + 1 + 6); // vps_video_parameter_set_id, two flags, vps_max_layers_minus1
    const int nMaxSubLayersMinus1 = static_cast<int>(r.ReadBits(3));
    r.SkipBits(1 + 16); // vps_temporal_id_nesting_flag, vps_reserved_0xffff_16bits
    ParseProfileTierLevel(&r, 1, nMaxSubLayersMinus1);
    const bool bOrderingInfo = r.ReadBit() != 0;
    // Without the flag only the values of the highest sub-layer are sent, so the loop runs once.
    // The error check ends it early on a short header.
    for (int i = bOrderingInfo ? 0 : nMaxSubLayersMinus1; i <= nMaxSubLayersMinus1 && copy.Ok();
         ++i) {
        r.ReadUE();
        r.ReadUE();
        r.ReadUE();
    }
    const uint32_t nMaxLayerId = r.ReadBits(6);
    const uint32_t nNumLayerSetsMinus1 = r.ReadUE();
    if (!copy.Ok())
        return copy.Stopped();
    // Each layer set is nMaxLayerId + 1 flags: a count past the bytes left is damage.
    if (static_cast<uint64_t>(nNumLayerSetsMinus1) * (nMaxLayerId + 1) >
        static_cast<uint64_t>(r.GetBitsLeft()))
        return copy.Stopped();
    r.SkipBits(static_cast<int>(nNumLayerSetsMinus1 * (nMaxLayerId + 1)));
    if (r.ReadBit() == 0) // vps_timing_info_present_flag
        return copy.Ok() ? 0 : copy.Stopped();
    const uint32_t nUnitsInTick = r.ReadBits(32);
    const uint32_t nTimeScale = r.ReadBits(32);
    if (!copy.Ok())
        return copy.Stopped();
    // A zero tick leaves the rate as it was. With 60000 and 1001 the whole number is 59, and the
    // fraction keeps the exact rate. This overwrites the pass's rate without a look at it, so the
    // VUI rate wins only when its SPS comes behind the VPS.
    if (nUnitsInTick != 0) {
        pState->nFrameRate = static_cast<int32_t>(nTimeScale / nUnitsInTick);
        const RateFraction rate = RateFraction::Of(nTimeScale, nUnitsInTick);
        pState->nFrameRateNum = rate.nNum;
        pState->nFrameRateDen = rate.nDen;
    }
    return 0;
}

// What an SPS gives; taken over only from an SPS that is usable.
struct CH265ESParser::SpsValues {
    bool bHaveSize = false; // the size and the conformance window were read
    uint32_t nVpsId = 0;
    uint32_t nSpsId = 0;
    uint32_t nCodedWidth = 0;
    uint32_t nCodedHeight = 0;
    uint32_t nWidth = 0; // inside the conformance window
    uint32_t nHeight = 0;
    uint32_t nLog2MinCbMinus3 = 0;
    uint32_t nLog2DiffMaxMinCb = 0;
    uint32_t nFrameFieldInfo = 0;
    uint32_t nFrameRate = 0; // 0: no VUI timing
    RateFraction rate;       // vui_time_scale / vui_num_units_in_tick
    bool bHaveOrder = false; // the order fields were read and are in range
    H265SpsOrder order = {};
};

// Collects everything in SpsValues first and copies it to the members and the state only on
// success, so slices never see a mix of two sets. The set read last applies; its id is stored but
// not used to choose.
int CH265ESParser::ParseSPS(const uint8_t* pPayload, int nLen, EsPictureState* pState)
{
    if (pPayload == nullptr || nLen <= 0 || pState == nullptr)
        return -1;
    SpsValues v;
    const int nResult = ReadSPS(pPayload, nLen, &v) ? 0 : -1;
    // A damaged SPS changes nothing.
    if (nResult != 0 || !v.bHaveSize)
        return nResult;
    m_nSpsVideoParameterSetId = static_cast<int32_t>(v.nVpsId);
    m_nSpsSeqParameterSetId = static_cast<int32_t>(v.nSpsId);
    m_nPicWidthInLumaSamples = static_cast<int32_t>(v.nCodedWidth);
    m_nPicHeightInLumaSamples = static_cast<int32_t>(v.nCodedHeight);
    m_nLog2MinLumaCodingBlockSizeMinus3 = static_cast<int32_t>(v.nLog2MinCbMinus3);
    m_nLog2DiffMaxMinLumaCodingBlockSize = static_cast<int32_t>(v.nLog2DiffMaxMinCb);
    m_nFrameFieldInfoPresentFlag = static_cast<int32_t>(v.nFrameFieldInfo);
    pState->nWidth = static_cast<int32_t>(v.nWidth);
    pState->nHeight = static_cast<int32_t>(v.nHeight);
    // A rate that rounds down to 0, such as time scale 1 over 2 units, counts as no timing here,
    // and the VPS rate stays.
    if (v.nFrameRate != 0) {
        if (pState->nFrameRate != 0 && static_cast<uint32_t>(pState->nFrameRate) != v.nFrameRate)
            SP_LOG(SP_LOG_WARN, "Rate is not same in VPS and VUI, prior to use VUI\n");
        pState->nFrameRate = static_cast<int32_t>(v.nFrameRate);
        pState->nFrameRateNum = v.rate.nNum;
        pState->nFrameRateDen = v.rate.nDen;
    }
    return 0;
}

// Gives the order fields alone and changes no member. It can succeed where ParseSPS fails, because
// ReadSPS fills these fields before its later checks. On false pOrder is left as it was.
bool CH265ESParser::ReadSpsOrder(const uint8_t* pPayload, int nLen, H265SpsOrder* pOrder)
{
    if (pPayload == nullptr || nLen <= 0 || pOrder == nullptr)
        return false;
    SpsValues v;
    // What comes behind the order fields does not change them.
    ReadSPS(pPayload, nLen, &v);
    if (!v.bHaveOrder)
        return false;
    *pOrder = v.order;
    return true;
}

// Fills pValues in stages and returns false at the first unusable one, leaving the earlier stages
// with their bHave flags set. ParseSPS needs the full success, ReadSpsOrder only bHaveOrder.
bool CH265ESParser::ReadSPS(const uint8_t* pPayload, int nLen, SpsValues* pValues)
{
    SpsValues& v = *pValues;
    Utils::HevcSps s;
    const bool bUsable = Utils::ReadHevcSps(pPayload, static_cast<size_t>(nLen), 0, &s);
    if (!s.bDepthsRead || s.nWidth == 0 || s.nHeight == 0 || s.nWidth > kMaxLumaSize ||
        s.nHeight > kMaxLumaSize)
        return false;
    v.nVpsId = s.nVpsId;
    v.nSpsId = s.nId;
    v.nCodedWidth = s.nWidth;
    v.nCodedHeight = s.nHeight;
    // The picture shown is the part inside the conformance window, whose
    // offsets count chroma samples (SubWidthC, SubHeightC).
    uint64_t nCropX = 0;
    uint64_t nCropY = 0;
    if (s.bConformanceWindow) {
        // Offsets count single luma samples when there is no subsampled chroma: monochrome,
        // separate planes or 4:4:4. Format 1 (4:2:0) doubles both directions, format 2 (4:2:2)
        // only the horizontal one.
        const bool bChroma = s.nChromaFormat != 0 && !s.bSeparateColourPlane;
        const uint64_t nSubWidth = bChroma && s.nChromaFormat != 3 ? 2 : 1;
        const uint64_t nSubHeight = bChroma && s.nChromaFormat == 1 ? 2 : 1;
        nCropX = nSubWidth * (uint64_t(s.anConformance[0]) + s.anConformance[1]);
        // For 4:2:0 coded as 1920x1088 with a bottom offset of 4, this is 2 x 4 = 8 and the height
        // shown is 1080. The sums are 64-bit so that large offsets cannot wrap to a small crop.
        nCropY = nSubHeight * (uint64_t(s.anConformance[2]) + s.anConformance[3]);
    }
    // A window that leaves no picture is refused, which also keeps the subtractions below from
    // going under zero.
    if (nCropX >= v.nCodedWidth || nCropY >= v.nCodedHeight)
        return false;
    v.nWidth = v.nCodedWidth - static_cast<uint32_t>(nCropX);
    v.nHeight = v.nCodedHeight - static_cast<uint32_t>(nCropY);
    v.bHaveSize = true;
    if (!s.bBlockSizesRead)
        return false;
    // The reorder depth has to fit the decoded picture buffer, so an accepted depth is at most 15.
    // A set that fails here only lacks order fields; its size can still be used.
    if (s.nMaxNumReorderPics <= s.nMaxDecPicBufferingMinus1 &&
        s.nMaxDecPicBufferingMinus1 < kMaxDpbPictures) {
        v.bHaveOrder = true;
        v.order.nSpsId = s.nId;
        v.order.nLog2MaxPocLsb = static_cast<int32_t>(s.nLog2MaxPocLsb);
        v.order.bSeparateColourPlane = s.bSeparateColourPlane;
        v.order.nReorderDepth = static_cast<int32_t>(s.nMaxNumReorderPics);
    }
    if (s.nLog2MinCbMinus3 > 3 ||
        s.nLog2MinCbMinus3 + 3 + s.nLog2DiffMaxMinCb > static_cast<uint32_t>(kMaxCtbLog2Size))
        return false;
    v.nLog2MinCbMinus3 = s.nLog2MinCbMinus3;
    v.nLog2DiffMaxMinCb = s.nLog2DiffMaxMinCb;
    if (!bUsable)
        return false;
    v.nFrameFieldInfo = s.bFrameFieldInfo ? 1 : 0;
    if (s.bTiming) {
        const uint32_t nUnitsInTick = s.nUnitsInTick;
        const uint32_t nTimeScale = s.nTimeScale;
        v.nFrameRate = nUnitsInTick != 0 ? nTimeScale / nUnitsInTick : 0;
        v.rate = RateFraction::Of(nTimeScale, nUnitsInTick);
    }
    return true;
}

// Stores the two PPS fields that decide where slice_type sits in a slice header, together with the
// ids. Nothing is stored unless all five values were read, so a damaged PPS leaves the former one
// in force.
int CH265ESParser::ParsePPS(const uint8_t* pPayload, int nLen, EsPictureState* pState)
{
    if (pPayload == nullptr || nLen <= 0 || pState == nullptr)
        return -1;
    HeaderCopy copy(pPayload, nLen);
    CBitReader& r = copy.reader;
    const uint32_t nPpsId = r.ReadUE();
    const uint32_t nSpsId = r.ReadUE();
    const uint32_t nDependent = r.ReadBit();
    r.SkipBits(1); // output_flag_present_flag
    const uint32_t nExtraBits = r.ReadBits(3);
    if (!copy.Ok())
        return copy.Stopped();
    m_nPpsPicParameterSetId = static_cast<int32_t>(nPpsId);
    m_nPpsSeqParameterSetId = static_cast<int32_t>(nSpsId);
    m_nDependentSliceSegmentsEnabledFlag = static_cast<int32_t>(nDependent);
    m_nNumExtraSliceHeaderBits = static_cast<int32_t>(nExtraBits);
    return 0;
}

// Finds slice_type and folds it into the kind of the pass. The fields before it have lengths set
// by the last SPS and PPS, whatever id the slice names. For a first slice outside the random
// access types, a payload starting with bits 1 1 010 has PPS id 0 and type 1, P, if the PPS adds
// no extra bits.
int CH265ESParser::ParseSlice(const uint8_t* pPayload, int nLen, int nNalType,
                              EsPictureState* pState)
{
    if (pPayload == nullptr || nLen <= 0 || pState == nullptr)
        return -1;
    HeaderCopy copy(pPayload, nLen);
    CBitReader& r = copy.reader;
    const bool bFirstSliceInPic = r.ReadBit() != 0;
    // Random access pictures, types 16 to 23, carry this additional flag; missing it would shift
    // every later field by one bit.
    if (nNalType >= 16 && nNalType <= 23)
        r.SkipBits(1); // no_output_of_prior_pics_flag
    r.ReadUE();        // slice_pic_parameter_set_id
    bool bDependent = false;
    if (!bFirstSliceInPic) {
        if (m_nDependentSliceSegmentsEnabledFlag != 0)
            bDependent = r.ReadBit() != 0;
        const int nCtbLog2 =
            m_nLog2MinLumaCodingBlockSizeMinus3 + 3 + m_nLog2DiffMaxMinLumaCodingBlockSize;
        // The address has just enough bits to number all coding tree blocks. For 1920x1080 with
        // 64x64 blocks (0 + 3 + 3 = 6) that is 30 x 17 = 510 blocks, so 9 bits; rounding up counts
        // the partly covered bottom row.
        const uint64_t nCtbSize = uint64_t(1) << nCtbLog2;
        const uint64_t nWidthCtbs =
            (static_cast<uint64_t>(m_nPicWidthInLumaSamples) + nCtbSize - 1) / nCtbSize;
        const uint64_t nHeightCtbs =
            (static_cast<uint64_t>(m_nPicHeightInLumaSamples) + nCtbSize - 1) / nCtbSize;
        r.SkipBits(CeilLog2(nWidthCtbs * nHeightCtbs)); // slice_segment_address
    }
    // A dependent segment takes its slice type from the segment before it and has none of its own,
    // so the kind stays as it is.
    if (bDependent)
        return copy.Ok() ? 0 : copy.Stopped();
    r.SkipBits(m_nNumExtraSliceHeaderBits); // slice_reserved_flag
    const uint32_t nSliceType = r.ReadUE();
    if (!copy.Ok())
        return copy.Stopped();
    switch (nSliceType) {
    case 0: // B
        pState->nKind = FRAME_SUBTYPE_B;
        break;
    case 1: // P
        if (pState->nKind != FRAME_SUBTYPE_B)
            pState->nKind = FRAME_SUBTYPE_P;
        break;
    case 2: // I
        if (pState->nKind != FRAME_SUBTYPE_P && pState->nKind != FRAME_SUBTYPE_B)
            pState->nKind = FRAME_SUBTYPE_I;
        break;
    default:
        SP_LOG(SP_LOG_ERROR, "Unknown Slice Type %d\n", static_cast<int>(nSliceType));
        break;
    }
    return 0;
}

// Walks the SEI messages up to a prefix pic_timing, type 1, and takes the field structure from it;
// later messages are not read. Returns 0 when there is none and -1 when a message is cut short.
// The whole unit is cleaned, since the message may lie behind long ones.
int CH265ESParser::ParseSEI(const uint8_t* pPayload, int nLen, int nNalType, EsPictureState* pState)
{
    if (pPayload == nullptr || nLen <= 0 || pState == nullptr)
        return -1;
    std::vector<uint8_t> data(static_cast<size_t>(nLen));
    const int nCopied = RemoveEmulationPrevention(pPayload, nLen, data.data(), nLen);
    int nOffset = 0;
    while (nOffset < nCopied && !OnlyTrailingBits(data.data(), nOffset, nCopied)) {
        uint32_t nPayloadType = 0;
        // Type and size are each coded as a run of FF bytes, worth 255 apiece, and a last byte
        // below FF: FF 05 means 260.
        while (nOffset < nCopied && data[nOffset] == 0xFF)
            nPayloadType += data[nOffset++];
        if (nOffset >= nCopied)
            return -1; // the type runs past the message
        nPayloadType += data[nOffset++];
        uint32_t nPayloadSize = 0;
        while (nOffset < nCopied && data[nOffset] == 0xFF)
            nPayloadSize += data[nOffset++];
        if (nOffset >= nCopied)
            return -1; // the size runs past the message
        nPayloadSize += data[nOffset++];
        if (nNalType == kNalPrefixSei && nPayloadType == 1) {
            // Without this SPS flag the message does not carry pic_struct, and its first bits
            // would mean something else. The flag comes from the last usable SPS.
            if (m_nFrameFieldInfoPresentFlag == 0)
                return 0;
            // The message itself must be there; its size is not trusted beyond the bytes.
            CBitReader r;
            r.Init(data.data() + nOffset, nCopied - nOffset);
            const int nPicStruct = static_cast<int>(r.ReadBits(4));
            const int nSourceScanType = static_cast<int>(r.ReadBits(2));
            r.SkipBits(1); // duplicate_flag
            if (r.HasError())
                return -1;
            // Values 1, 9 and 11 are top fields, 2, 10 and 12 bottom fields, and 0 and 3 to 8
            // frames. Values 13 to 15 leave the structure unchanged. A scan type that does not
            // match is only logged; pic_struct decides.
            switch (nPicStruct) {
            case 1:
            case 9:
            case 11:
                if (nSourceScanType != 0)
                    SP_LOG(SP_LOG_ERROR,
                           "pic_struct %d indicates it's coded INTERLACED(Top), but "
                           "source_scan_type is %d\n",
                           nPicStruct, nSourceScanType);
                pState->nPictureStructure = 1;
                break;
            case 2:
            case 10:
            case 12:
                if (nSourceScanType != 0)
                    SP_LOG(SP_LOG_ERROR,
                           "pic_struct %d indicates it's coded INTERLACED(Bottom), but "
                           "source_scan_type is %d\n",
                           nPicStruct, nSourceScanType);
                pState->nPictureStructure = 2;
                break;
            default:
                if (nPicStruct <= 8) {
                    if (nSourceScanType != 1)
                        SP_LOG(SP_LOG_ERROR,
                               "pic_struct %d indicates it's coded as FRAME, but source_scan_type "
                               "is %d\n",
                               nPicStruct, nSourceScanType);
                    pState->nPictureStructure = 3;
                }
                break;
            }
            return 0;
        }
        // Compared before the offset moves, so the offset never passes the end and the cast to int
        // fits.
        if (nPayloadSize > static_cast<uint32_t>(nCopied - nOffset))
            return -1; // the message runs past the NAL unit
        nOffset += static_cast<int>(nPayloadSize);
    }
    return 0;
}

} // namespace StreamParser
} // namespace Kavro
