#include "package/ParamSets.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "package/NalUnits.h"
#include "package/PackBitReader.h"
#include "package/PackUtils.h"

namespace Kavro {
namespace StreamPackage {

namespace {

int ExtractHevcUnit(int nMasked, const uint8_t* pData, size_t nLen, uint8_t* pOut, size_t nCapacity)
{
    if (!pOut || nCapacity == 0)
        return -1;
    CNalUnitReader reader(pData, nLen);
    NalUnitSpan unit;
    while (reader.Next(&unit)) {
        if ((pData[unit.nPayload] & 0x7E) != nMasked)
            continue;
        size_t nUnit = unit.nEnd - unit.nPayload;
        if (nUnit > 0xFFFF || nUnit + 2 > nCapacity)
            return 0;
        PutBE16(pOut, static_cast<uint32_t>(nUnit));
        memcpy(pOut + 2, pData + unit.nPayload, nUnit);
        return static_cast<int>(nUnit + 2);
    }
    return 0;
}

// The first bytes of a NAL unit with emulation prevention removed; returns
// the bytes kept (at most nCapacity).
size_t Unescape(const uint8_t* pNal, size_t nLen, uint8_t* pOut, size_t nCapacity)
{
    size_t nOut = 0;
    int nZeros = 0;
    for (size_t i = 0; i < nLen && nOut < nCapacity; ++i) {
        const uint8_t b = pNal[i];
        if (nZeros >= 2 && b == 0x03) {
            nZeros = 0;
            continue;
        }
        nZeros = b == 0 ? nZeros + 1 : 0;
        pOut[nOut++] = b;
    }
    return nOut;
}

// The sub-layers' part of profile_tier_level, behind the general profile and
// level.
void SkipSubLayerProfileLevels(CBitReader& br, uint32_t nSubLayers)
{
    bool abProfile[8] = {}, abLevel[8] = {};
    for (uint32_t i = 0; i < nSubLayers; ++i) {
        abProfile[i] = br.ReadBit() != 0;
        abLevel[i] = br.ReadBit() != 0;
    }
    if (nSubLayers > 0)
        br.SkipBits(2 * (8 - nSubLayers));
    for (uint32_t i = 0; i < nSubLayers; ++i)
        br.SkipBits((abProfile[i] ? 88 : 0) + (abLevel[i] ? 8 : 0));
}

// profile_tier_level with its profile present, for nSubLayers sub-layers.
void SkipProfileTierLevel(CBitReader& br, uint32_t nSubLayers)
{
    br.SkipBits(96);
    SkipSubLayerProfileLevels(br, nSubLayers);
}

// Reads a parameter set to its end. Every count that sizes a loop is checked
// against the codec's limit first, so a damaged set costs no more than a
// whole one.
class CSetReader {
public:
    CSetReader(const uint8_t* pNal, size_t nLen, size_t nHeader)
    {
        m_rbsp.resize(nLen);
        m_rbsp.resize(Unescape(pNal, nLen, m_rbsp.data(), m_rbsp.size()));
        // The stop bit is the last bit set; zero bytes may trail it.
        size_t n = m_rbsp.size();
        while (n > 0 && m_rbsp[n - 1] == 0)
            --n;
        if (n > nHeader) {
            int nBit = 0;
            while (!((m_rbsp[n - 1] >> nBit) & 1))
                ++nBit;
            m_nStop = (n - 1) * 8 + size_t(7 - nBit);
            m_bStop = true;
        }
        m_br.Init(m_rbsp.data(), n);
        m_br.SkipBits(nHeader * 8);
    }
    uint32_t U(int nBits) { return m_br.ReadBits(nBits); }
    bool Flag() { return m_br.ReadBit() != 0; }
    void Skip(size_t nBits) { m_br.SkipBits(nBits); }
    uint32_t UE() { return m_br.ReadUE(); }
    int64_t SE()
    {
        const uint32_t n = m_br.ReadUE();
        return n & 1 ? int64_t(n / 2) + 1 : -int64_t(n / 2);
    }
    // A ue(v) within [0, nMax]; a larger one marks the set damaged.
    uint32_t UE(uint32_t nMax)
    {
        const uint32_t n = m_br.ReadUE();
        if (n > nMax)
            m_bBad = true;
        return n > nMax ? 0 : n;
    }
    void Bad() { m_bBad = true; }
    // Every field read lies before the stop bit.
    bool Ok() const { return m_bStop && !m_bBad && !m_br.Overrun() && m_br.Position() <= m_nStop; }
    // more_rbsp_data(): bits left before the stop bit.
    bool MoreData() const { return Ok() && m_br.Position() < m_nStop; }
    size_t BitsLeft() const { return Ok() ? m_nStop - m_br.Position() : 0; }

private:
    std::vector<uint8_t> m_rbsp;
    CBitReader m_br;
    size_t m_nStop = 0;
    bool m_bStop = false;
    bool m_bBad = false;
};

// The fields both codecs' VUI open with: aspect ratio, overscan, video
// signal type and chroma sample location.
void SkipVuiOpening(CSetReader& r)
{
    if (r.Flag() && r.U(8) == 255)
        r.Skip(32);
    if (r.Flag())
        r.Flag();
    if (r.Flag()) {
        r.Skip(4);
        if (r.Flag())
            r.Skip(24);
    }
    if (r.Flag()) {
        r.UE();
        r.UE();
    }
}

// scaling_list() of H.264.
void SkipAvcScalingList(CSetReader& r, int nSize)
{
    int64_t nLast = 8, nNext = 8;
    for (int j = 0; j < nSize && r.Ok(); ++j) {
        if (nNext != 0) {
            const int64_t nDelta = r.SE();
            if (nDelta < -128 || nDelta > 127)
                r.Bad();
            nNext = ((nLast + nDelta) % 256 + 256) % 256;
        }
        if (nNext != 0)
            nLast = nNext;
    }
}

// hrd_parameters() of H.264 VUI.
void SkipAvcHrd(CSetReader& r)
{
    const uint32_t nCpb = r.UE(31) + 1;
    r.Skip(8); // bit_rate_scale, cpb_size_scale
    for (uint32_t i = 0; i < nCpb && r.Ok(); ++i) {
        r.UE();
        r.UE();
        r.Flag();
    }
    r.Skip(20); // four delay and offset lengths
}

bool AvcSpsWhole(CSetReader& r, int* pnChroma)
{
    const uint32_t nProfile = r.U(8);
    r.Skip(16); // constraint flags, level
    r.UE(31);
    uint32_t nChroma = 1;
    static const uint32_t kHigh[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    if (std::find(std::begin(kHigh), std::end(kHigh), nProfile) != std::end(kHigh)) {
        nChroma = r.UE(3);
        if (nChroma == 3)
            r.Flag(); // separate_colour_plane_flag
        r.UE(6);
        r.UE(6);
        r.Flag();     // qpprime_y_zero_transform_bypass_flag
        if (r.Flag()) // seq_scaling_matrix_present_flag
            for (int i = 0; i < (nChroma != 3 ? 8 : 12); ++i)
                if (r.Flag())
                    SkipAvcScalingList(r, i < 6 ? 16 : 64);
    }
    r.UE(12); // log2_max_frame_num_minus4
    const uint32_t nPocType = r.UE(2);
    if (nPocType == 0) {
        r.UE(12);
    } else if (nPocType == 1) {
        r.Flag();
        r.SE();
        r.SE();
        const uint32_t nCycle = r.UE(255);
        for (uint32_t i = 0; i < nCycle && r.Ok(); ++i)
            r.SE();
    }
    r.UE(); // max_num_ref_frames
    r.Flag();
    r.UE(); // width and height in macroblocks
    r.UE();
    if (!r.Flag()) // frame_mbs_only_flag
        r.Flag();
    r.Flag();     // direct_8x8_inference_flag
    if (r.Flag()) // frame_cropping_flag
        for (int i = 0; i < 4; ++i)
            r.UE();
    if (r.Flag()) { // VUI
        SkipVuiOpening(r);
        if (r.Flag())
            r.Skip(65); // num_units_in_tick, time_scale, fixed_frame_rate_flag
        const bool bNalHrd = r.Flag();
        if (bNalHrd)
            SkipAvcHrd(r);
        const bool bVclHrd = r.Flag();
        if (bVclHrd)
            SkipAvcHrd(r);
        if (bNalHrd || bVclHrd)
            r.Flag(); // low_delay_hrd_flag
        r.Flag();     // pic_struct_present_flag
        if (r.Flag()) {
            r.Skip(1);
            for (int i = 0; i < 6; ++i)
                r.UE();
        }
    }
    if (pnChroma)
        *pnChroma = int(nChroma);
    return r.Ok();
}

bool AvcPpsWhole(CSetReader& r, int nChroma)
{
    r.UE(255);
    r.UE(31);
    r.Skip(2); // entropy_coding_mode_flag, bottom_field_pic_order_in_frame_present_flag
    const uint32_t nGroups = r.UE(7) + 1;
    if (nGroups > 1) {
        switch (r.UE(6)) {
        case 0:
            for (uint32_t i = 0; i < nGroups; ++i)
                r.UE();
            break;
        case 2:
            for (uint32_t i = 0; i + 1 < nGroups; ++i) {
                r.UE();
                r.UE();
            }
            break;
        case 3:
        case 4:
        case 5:
            r.Flag();
            r.UE();
            break;
        case 6: {
            const uint32_t nUnits = r.UE();
            int nBits = 0;
            while ((1u << nBits) < nGroups)
                ++nBits;
            if (nUnits == 0xFFFFFFFFu || size_t(nUnits + 1) * size_t(nBits) > r.BitsLeft())
                return false;
            r.Skip(size_t(nUnits + 1) * size_t(nBits));
            break;
        }
        }
    }
    r.UE(31);
    r.UE(31);
    r.Skip(3); // weighted_pred_flag, weighted_bipred_idc
    r.SE();    // pic_init_qp_minus26, pic_init_qs_minus26, chroma_qp_index_offset
    r.SE();
    r.SE();
    r.Skip(3); // deblocking, constrained intra, redundant_pic_cnt_present
    if (r.MoreData()) {
        const bool b8x8 = r.Flag();
        if (r.Flag()) // pic_scaling_matrix_present_flag
            for (int i = 0; i < 6 + (b8x8 ? (nChroma != 3 ? 2 : 6) : 0); ++i)
                if (r.Flag())
                    SkipAvcScalingList(r, i < 6 ? 16 : 64);
        r.SE(); // second_chroma_qp_index_offset
    }
    return r.Ok();
}

// The sub-layer part of profile_tier_level, read through a set reader.
void SkipHevcProfileTierLevel(CSetReader& r, uint32_t nSubLayers)
{
    r.Skip(96);
    bool abProfile[8] = {}, abLevel[8] = {};
    for (uint32_t i = 0; i < nSubLayers; ++i) {
        abProfile[i] = r.Flag();
        abLevel[i] = r.Flag();
    }
    if (nSubLayers > 0)
        r.Skip(2 * (8 - nSubLayers));
    for (uint32_t i = 0; i < nSubLayers; ++i)
        r.Skip((abProfile[i] ? 88 : 0) + (abLevel[i] ? 8 : 0));
}

// hrd_parameters() of H.265.
void SkipHevcHrd(CSetReader& r, bool bCommon, uint32_t nSubLayers)
{
    bool bNal = false, bVcl = false, bSubPic = false;
    if (bCommon) {
        bNal = r.Flag();
        bVcl = r.Flag();
        if (bNal || bVcl) {
            bSubPic = r.Flag();
            if (bSubPic)
                r.Skip(19);
            r.Skip(8);
            if (bSubPic)
                r.Skip(4);
            r.Skip(15);
        }
    }
    for (uint32_t i = 0; i <= nSubLayers && r.Ok(); ++i) {
        bool bFixedInCvs = r.Flag(); // fixed_pic_rate_general_flag
        if (!bFixedInCvs)
            bFixedInCvs = r.Flag();
        bool bLowDelay = false;
        if (bFixedInCvs)
            r.UE();
        else
            bLowDelay = r.Flag();
        const uint32_t nCpb = bLowDelay ? 1 : r.UE(31) + 1;
        for (int n = (bNal ? 1 : 0) + (bVcl ? 1 : 0); n > 0; --n)
            for (uint32_t j = 0; j < nCpb && r.Ok(); ++j) {
                r.UE();
                r.UE();
                if (bSubPic) {
                    r.UE();
                    r.UE();
                }
                r.Flag();
            }
    }
}

void SkipHevcScalingListData(CSetReader& r)
{
    for (int nSize = 0; nSize < 4; ++nSize)
        for (int nMatrix = 0; nMatrix < 6 && r.Ok(); nMatrix += nSize == 3 ? 3 : 1) {
            if (!r.Flag()) { // scaling_list_pred_mode_flag
                r.UE(nSize == 3 ? nMatrix / 3 : nMatrix);
                continue;
            }
            const int nCoefs = std::min(64, 1 << (4 + (nSize << 1)));
            if (nSize > 1)
                r.SE();
            for (int i = 0; i < nCoefs; ++i)
                r.SE();
        }
}

// Sub-layer ordering info of a VPS or SPS.
void SkipSubLayerOrdering(CSetReader& r, uint32_t nSubLayers)
{
    const bool bAll = r.Flag();
    for (uint32_t i = bAll ? 0 : nSubLayers; i <= nSubLayers; ++i) {
        r.UE();
        r.UE();
        r.UE();
    }
}

bool HevcVpsWhole(CSetReader& r)
{
    r.Skip(4 + 2 + 6); // vps_id, base layer flags, max_layers_minus1
    const uint32_t nSubLayers = r.U(3);
    r.Skip(1 + 16);
    SkipHevcProfileTierLevel(r, nSubLayers);
    SkipSubLayerOrdering(r, nSubLayers);
    const uint32_t nMaxLayerId = r.U(6);
    const uint32_t nLayerSets = r.UE(1023) + 1;
    if (size_t(nLayerSets - 1) * (nMaxLayerId + 1) > r.BitsLeft())
        return false;
    r.Skip(size_t(nLayerSets - 1) * (nMaxLayerId + 1));
    if (r.Flag()) { // vps_timing_info_present_flag
        r.Skip(64);
        if (r.Flag())
            r.UE();
        const uint32_t nHrd = r.UE(nLayerSets);
        for (uint32_t i = 0; i < nHrd && r.Ok(); ++i) {
            r.UE(); // hrd_layer_set_idx
            SkipHevcHrd(r, i == 0 || r.Flag(), nSubLayers);
        }
    }
    r.Flag(); // vps_extension_flag: what follows is taken as it is
    return r.Ok();
}

bool HevcSpsWhole(CSetReader& r)
{
    r.Skip(4);
    const uint32_t nSubLayers = r.U(3);
    if (nSubLayers > 6)
        return false;
    r.Skip(1);
    SkipHevcProfileTierLevel(r, nSubLayers);
    r.UE(15);
    if (r.UE(3) == 3)
        r.Flag();
    r.UE(); // pic_width_in_luma_samples, pic_height_in_luma_samples
    r.UE();
    if (r.Flag())
        for (int i = 0; i < 4; ++i)
            r.UE();
    r.UE(8); // bit depths
    r.UE(8);
    const uint32_t nPocLsbBits = r.UE(12) + 4;
    SkipSubLayerOrdering(r, nSubLayers);
    for (int i = 0; i < 6; ++i)
        r.UE();               // coding and transform block sizes, hierarchy depths
    if (r.Flag() && r.Flag()) // scaling_list_enabled_flag, sps_scaling_list_data_present_flag
        SkipHevcScalingListData(r);
    r.Skip(2);      // amp_enabled_flag, sample_adaptive_offset_enabled_flag
    if (r.Flag()) { // pcm_enabled_flag
        r.Skip(8);
        r.UE();
        r.UE();
        r.Flag();
    }
    // st_ref_pic_set(i) for each set; a set predicted from the one before
    // takes a flag or two per picture of that one.
    const uint32_t nRps = r.UE(64);
    uint32_t nPrevDeltas = 0;
    for (uint32_t i = 0; i < nRps && r.Ok(); ++i) {
        uint32_t nDeltas = 0;
        if (i != 0 && r.Flag()) {
            r.Flag();
            r.UE(32767);
            for (uint32_t j = 0; j <= nPrevDeltas && r.Ok(); ++j)
                if (r.Flag() || r.Flag())
                    ++nDeltas;
        } else {
            const uint32_t nNegative = r.UE(16), nPositive = r.UE(16);
            nDeltas = nNegative + nPositive;
            for (uint32_t j = 0; j < nDeltas && r.Ok(); ++j) {
                r.UE(32767);
                r.Flag();
            }
        }
        if (nDeltas > 16)
            return false;
        nPrevDeltas = nDeltas;
    }
    if (r.Flag()) { // long_term_ref_pics_present_flag
        const uint32_t nLongTerm = r.UE(32);
        r.Skip(size_t(nLongTerm) * (nPocLsbBits + 1));
    }
    r.Skip(2);      // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
    if (r.Flag()) { // VUI
        SkipVuiOpening(r);
        r.Skip(3);    // neutral_chroma, field_seq, frame_field_info_present
        if (r.Flag()) // default_display_window_flag
            for (int i = 0; i < 4; ++i)
                r.UE();
        if (r.Flag()) { // vui_timing_info_present_flag
            r.Skip(64);
            if (r.Flag())
                r.UE();
            if (r.Flag())
                SkipHevcHrd(r, true, nSubLayers);
        }
        if (r.Flag()) { // bitstream_restriction_flag
            r.Skip(3);
            for (int i = 0; i < 5; ++i)
                r.UE();
        }
    }
    if (r.Flag()) { // sps_extension_present_flag
        const bool bRange = r.Flag();
        const bool bMultilayer = r.Flag();
        const bool bOthers = r.U(6) != 0;
        if (bRange)
            r.Skip(9);
        if (bMultilayer)
            r.Skip(1);
        if (bOthers)
            return r.Ok(); // extensions taken as they are
    }
    return r.Ok();
}

bool HevcPpsWhole(CSetReader& r)
{
    r.UE(63);
    r.UE(15);
    r.Skip(6); // dependent slices, output flag, extra slice header bits, sign data hiding
    r.Flag();  // cabac_init_present_flag
    r.UE(14);
    r.UE(14);
    r.SE(); // init_qp_minus26
    r.Flag();
    const bool bTransformSkip = r.Flag();
    if (r.Flag()) // cu_qp_delta_enabled_flag
        r.UE();
    r.SE();
    r.SE();
    r.Skip(4); // slice chroma qp offsets, weighted pred and bipred, transquant bypass
    const bool bTiles = r.Flag();
    r.Flag(); // entropy_coding_sync_enabled_flag
    if (bTiles) {
        const uint32_t nColumns = r.UE(255), nRows = r.UE(255);
        if (!r.Flag()) // uniform_spacing_flag
            for (uint32_t i = 0; i < nColumns + nRows && r.Ok(); ++i)
                r.UE();
        r.Flag();
    }
    r.Flag();       // pps_loop_filter_across_slices_enabled_flag
    if (r.Flag()) { // deblocking_filter_control_present_flag
        r.Flag();
        if (!r.Flag()) {
            r.SE();
            r.SE();
        }
    }
    if (r.Flag())
        SkipHevcScalingListData(r);
    r.Flag();
    r.UE();
    r.Flag();
    if (r.Flag()) { // pps_extension_present_flag
        const bool bRange = r.Flag();
        const bool bOthers = r.U(7) != 0;
        if (bRange) {
            if (bTransformSkip)
                r.UE();
            r.Flag();
            if (r.Flag()) { // chroma_qp_offset_list_enabled_flag
                r.UE();
                const uint32_t nList = r.UE(5) + 1;
                for (uint32_t i = 0; i < nList; ++i) {
                    r.SE();
                    r.SE();
                }
            }
            r.UE();
            r.UE();
        }
        if (bOthers)
            return r.Ok();
    }
    return r.Ok();
}

} // namespace

bool ReadNalIds(bool bHevc, const uint8_t* pNal, size_t nLen, NalIds* pIds)
{
    if (!pNal || nLen == 0 || !pIds)
        return false;
    // Every id lies within the first bytes: an H.265 SPS's profile, tier and
    // level of seven sub-layers take 100 bytes at most.
    uint8_t abyWork[160];
    CBitReader br;
    br.Init(abyWork, Unescape(pNal, nLen, abyWork, sizeof(abyWork)));
    NalIds ids;
    if (bHevc) {
        const uint32_t nType = (pNal[0] >> 1) & 0x3F;
        br.ReadBits(7);
        if (br.ReadBits(6) != 0) // nuh_layer_id
            return false;
        br.ReadBits(3);
        switch (nType) {
        case 32:
            ids.nKind = NAL_ID_VPS;
            ids.nId = br.ReadBits(4);
            break;
        case 33: {
            ids.nKind = NAL_ID_SPS;
            ids.nRef = br.ReadBits(4);
            const uint32_t nSubLayers = br.ReadBits(3);
            br.ReadBit();
            SkipProfileTierLevel(br, nSubLayers);
            ids.nId = br.ReadUE();
            break;
        }
        case 34:
            ids.nKind = NAL_ID_PPS;
            ids.nId = br.ReadUE();
            ids.nRef = br.ReadUE();
            break;
        default:
            // Slice segments: the VCL types 0 to 9 and the IRAP types 16 to
            // 21, whose segment header has no_output_of_prior_pics_flag.
            if (nType > 21 || (nType > 9 && nType < 16))
                return false;
            ids.nKind = NAL_ID_SLICE;
            br.ReadBits(nType >= 16 ? 2 : 1);
            ids.nRef = br.ReadUE();
            break;
        }
    } else {
        const uint32_t nType = pNal[0] & 0x1F;
        br.ReadBits(8);
        switch (nType) {
        case 7:
            ids.nKind = NAL_ID_SPS;
            br.ReadBits(24); // profile, constraint flags, level
            ids.nId = br.ReadUE();
            break;
        case 8:
            ids.nKind = NAL_ID_PPS;
            ids.nId = br.ReadUE();
            ids.nRef = br.ReadUE();
            break;
        case 1:
        case 2:
        case 5:
            // A slice, or a slice data partition A: first_mb_in_slice,
            // slice_type, pic_parameter_set_id.
            ids.nKind = NAL_ID_SLICE;
            br.ReadUE();
            br.ReadUE();
            ids.nRef = br.ReadUE();
            break;
        default:
            return false;
        }
    }
    if (br.Overrun())
        return false;
    *pIds = ids;
    return true;
}

bool ParamSetIsWhole(bool bHevc, const uint8_t* pNal, size_t nLen, int nChromaFormat,
                     int* pnChromaFormat)
{
    if (!pNal || nLen == 0)
        return false;
    if (bHevc) {
        if (nLen < 2 || (pNal[0] & 0x80))
            return false;
        CSetReader r(pNal, nLen, 2);
        switch ((pNal[0] >> 1) & 0x3F) {
        case 32:
            return HevcVpsWhole(r);
        case 33:
            return HevcSpsWhole(r);
        case 34:
            return HevcPpsWhole(r);
        default:
            return false;
        }
    }
    if (pNal[0] & 0x80)
        return false;
    CSetReader r(pNal, nLen, 1);
    switch (pNal[0] & 0x1F) {
    case 7:
        return AvcSpsWhole(r, pnChromaFormat);
    case 8:
        return AvcPpsWhole(r, nChromaFormat);
    default:
        return false;
    }
}

void FindConfigParamSets(bool bHevc, const uint8_t* pData, size_t nLen, NalSpan aSets[3])
{
    for (int k = 0; k < 3; ++k)
        aSets[k] = NalSpan();
    if (!pData)
        return;
    // The last unit of each kind and id before the first slice whose ids
    // read, and the first unit of each kind.
    std::map<uint32_t, std::pair<NalSpan, int64_t>> sets[3];
    NalSpan aFirst[3];
    int64_t nPps = -1;
    CNalUnitReader reader(pData, nLen);
    NalUnitSpan unit;
    while (reader.Next(&unit)) {
        if (unit.nPayload >= unit.nEnd)
            continue;
        NalSpan span;
        span.nOffset = unit.nPayload;
        span.nLen = unit.nEnd - unit.nPayload;
        NalIds ids;
        if (!ReadNalIds(bHevc, pData + span.nOffset, span.nLen, &ids))
            continue;
        if (ids.nKind == NAL_ID_SLICE) {
            nPps = ids.nRef;
            break;
        }
        if (aFirst[ids.nKind].nLen == 0)
            aFirst[ids.nKind] = span;
        if (sets[ids.nKind].size() < 256 || sets[ids.nKind].count(ids.nId))
            sets[ids.nKind][ids.nId] = {span, ids.nRef};
    }
    NalSpan aChain[3];
    int64_t nId = nPps;
    for (int k = NAL_ID_PPS; k >= (bHevc ? NAL_ID_VPS : NAL_ID_SPS); --k) {
        const auto it = nId < 0 || nId > UINT32_MAX ? sets[k].end() : sets[k].find(uint32_t(nId));
        if (it == sets[k].end()) {
            for (int j = 0; j < 3; ++j)
                aSets[j] = aFirst[j];
            return;
        }
        aChain[k] = it->second.first;
        nId = it->second.second;
    }
    for (int k = 0; k < 3; ++k)
        aSets[k] = aChain[k];
}

uint32_t CopyNalSpan(const uint8_t* pData, const NalSpan& span, uint8_t* pOut, size_t nCapacity)
{
    if (!pData || !pOut || span.nLen == 0 || span.nLen > nCapacity)
        return 0;
    memcpy(pOut, pData + span.nOffset, span.nLen);
    return static_cast<uint32_t>(span.nLen);
}

int HevcToLengthPrefixed(const uint8_t* pData, size_t nLen, uint8_t* pOut, size_t nCapacity)
{
    if (!pOut || nCapacity == 0)
        return -1;
    if (nCapacity > INT_MAX)
        nCapacity = INT_MAX;
    CNalUnitReader reader(pData, nLen);
    NalUnitSpan unit;
    size_t nOut = 0;
    while (reader.Next(&unit)) {
        size_t nUnit = unit.nEnd - unit.nPayload;
        if (nUnit + 4 > nCapacity - nOut)
            break;
        PutBE32(pOut + nOut, static_cast<uint32_t>(nUnit));
        memcpy(pOut + nOut + 4, pData + unit.nPayload, nUnit);
        nOut += nUnit + 4;
    }
    return static_cast<int>(nOut);
}

int HevcExtractVps(const uint8_t* pData, size_t nLen, uint8_t* pOut, size_t nCapacity)
{
    return ExtractHevcUnit(0x40, pData, nLen, pOut, nCapacity);
}

int HevcExtractSps(const uint8_t* pData, size_t nLen, uint8_t* pOut, size_t nCapacity)
{
    return ExtractHevcUnit(0x42, pData, nLen, pOut, nCapacity);
}

int HevcExtractPps(const uint8_t* pData, size_t nLen, uint8_t* pOut, size_t nCapacity)
{
    return ExtractHevcUnit(0x44, pData, nLen, pOut, nCapacity);
}

int ParseHevcSps(const uint8_t* pNal, size_t nLen, HevcConfigHeader* pHeader)
{
    if (!pNal || nLen == 0 || !pHeader)
        return -1;
    // The fields sought lie in the first bytes; emulation prevention removed.
    uint8_t abyWork[256];
    CBitReader br;
    br.Init(abyWork, Unescape(pNal, nLen, abyWork, sizeof(abyWork)));
    br.ReadBits(1);
    if (br.ReadBits(6) != 33)
        return -1;
    br.ReadBits(6);
    br.ReadBits(3);
    br.ReadBits(4); // VPS id
    uint32_t nSubLayers = br.ReadBits(3);
    br.ReadBits(1);
    HevcConfigHeader h = *pHeader;
    h.nProfileByte = static_cast<uint8_t>(br.ReadBits(8));
    h.nCompatibility = br.ReadBits(32);
    for (auto& w : h.anConstraint)
        w = static_cast<uint16_t>(br.ReadBits(16));
    h.nLevel = static_cast<uint8_t>(br.ReadBits(8));
    SkipSubLayerProfileLevels(br, nSubLayers);
    br.ReadUE(); // SPS id
    uint32_t nChroma = br.ReadUE();
    if (nChroma == 3)
        br.ReadBit();
    br.ReadUE();
    br.ReadUE();
    if (br.ReadBit()) {
        for (int i = 0; i < 4; ++i)
            br.ReadUE();
    }
    uint32_t nLuma = br.ReadUE();
    uint32_t nChromaDepth = br.ReadUE();
    if (br.Overrun())
        return -1;
    h.nChromaFormat = static_cast<uint8_t>(0xFC | (nChroma & 3));
    h.nLumaDepth = static_cast<uint8_t>(0xF8 | (nLuma & 7));
    h.nChromaDepth = static_cast<uint8_t>(0xF8 | (nChromaDepth & 7));
    *pHeader = h;
    return 0;
}

int MakeAacAudioSpecificConfig(int nSampleRate, int nChannels, uint8_t* pOut)
{
    static const int kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                   16000, 12000, 11025, 8000,  7350,  0,     0,     0};
    if (!pOut)
        return 0;
    for (int i = 0; i < 16; ++i) {
        if (kRates[i] != nSampleRate)
            continue;
        pOut[0] = static_cast<uint8_t>(0x10 | (i >> 1));
        pOut[1] = static_cast<uint8_t>(((i & 1) << 7) | ((nChannels & 0x0F) << 3));
        return 2;
    }
    return 0;
}

int FindMpeg4VisualConfig(const uint8_t* pData, size_t nLen, int* pnStart, int* pnLength)
{
    if (!pData || !pnStart || !pnLength || nLen < 5 || nLen > INT_MAX)
        return -1;
    size_t nStart = nLen;
    for (size_t i = 0; i + 4 < nLen; ++i) {
        if (pData[i] != 0 || pData[i + 1] != 0 || pData[i + 2] != 1)
            continue;
        uint8_t c = pData[i + 3];
        if (c == 0x00 || c == 0x01 || c == 0x20 || c == 0xB0 || c == 0xB2 || c == 0xB3 ||
            c == 0xB5) {
            nStart = i;
            break;
        }
    }
    if (nStart == nLen)
        return -1;
    *pnStart = static_cast<int>(nStart);
    for (size_t j = nStart; j + 4 < nLen; ++j) {
        if (pData[j] == 0 && pData[j + 1] == 0 && pData[j + 2] == 1 && pData[j + 3] == 0xB6) {
            *pnLength = static_cast<int>(j - nStart);
            break;
        }
    }
    return *pnStart + *pnLength;
}

} // namespace StreamPackage
} // namespace Kavro
