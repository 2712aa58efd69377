/*
 * Walks H.265 parameter sets field by field in syntax order. Each public reader resets its output,
 * checks the NAL header and then passes one CRbspReader through the helpers, which all advance the
 * same position. Since a field is found only by having consumed everything before it, values
 * nobody keeps must still be read or skipped at their exact width. How the reading ended goes into
 * nEnd, and fields read before a failure stay in the output. The SPS reader also saves its
 * position inside the VUI so that it can read the rest a second time in another layout.
 */
#include "Utils/HevcParamSets.h"

#include <algorithm>

namespace Kavro {
namespace Utils {

namespace {

// Short-term reference picture sets of an SPS, and delta POCs of one set.
const uint32_t kMaxRefPicSets = 64;
const uint32_t kMaxPicsPerSet = 16;

// The NAL header of a unit read from its header on: type, layer 0, the
// forbidden bit clear.
bool HeaderIs(const uint8_t* pData, size_t nLen, size_t nHeader, int nType)
{
    // At least one byte must follow the header.
    if (!pData || nLen <= nHeader)
        return false;
    // A payload alone carries no type to compare, so the caller has to know which set it is
    // passing.
    if (nHeader < 2)
        return true;
    // The type sits in bits 1 to 6 of the first byte: 0x42 gives 33, an SPS.
    return (pData[0] & 0x80) == 0 && ((pData[0] >> 1) & 0x3F) == nType;
}

int EndOf(const CRbspReader& r)
{
    // Bad is tested first, so an invalid value is reported as such and not as a set that was cut.
    return r.IsBad() ? PARAM_SET_BAD : r.Ok() ? PARAM_SET_WHOLE : PARAM_SET_CUT;
}

// profile_tier_level with its general profile present, for nSubLayers
// sub-layers.
void ReadProfileTierLevel(CRbspReader& r, uint32_t nSubLayers, HevcProfile* pProfile)
{
    // The general part is 8 + 32 + 48 + 8 = 96 bits and is always present here.
    pProfile->nProfileByte = uint8_t(r.U(8));
    pProfile->nCompatibility = r.U(32);
    for (uint16_t& w : pProfile->anConstraint)
        w = uint16_t(r.U(16));
    pProfile->nLevel = uint8_t(r.U(8));
    // The flags of all sub-layers come before the data of the first one, so they have to be
    // remembered. Eight entries cover any 3-bit sub-layer count.
    bool abProfile[8] = {}, abLevel[8] = {};
    for (uint32_t i = 0; i < nSubLayers; ++i) {
        abProfile[i] = r.Flag();
        abLevel[i] = r.Flag();
    }
    // Padding fills the flag pairs up to 16 bits: 2 sub-layers use 4 bits and 12 are skipped.
    // Without sub-layers there is no padding at all.
    if (nSubLayers > 0)
        r.Skip(2 * (8 - nSubLayers));
    // A sub-layer takes 88 bits for its profile, 8 for its level, both or nothing.
    for (uint32_t i = 0; i < nSubLayers; ++i)
        r.Skip((abProfile[i] ? 88 : 0) + (abLevel[i] ? 8 : 0));
}

// hrd_parameters().
void SkipHrd(CRbspReader& r, bool bCommon, uint32_t nSubLayers)
{
    bool bNal = false, bVcl = false, bSubPic = false;
    if (bCommon) {
        bNal = r.Flag();
        bVcl = r.Flag();
        if (bNal || bVcl) {
            // The sub-picture flag decides about two separate skips here and about two extra
            // values per CPB entry below.
            bSubPic = r.Flag();
            if (bSubPic)
                r.Skip(19);
            r.Skip(8);
            if (bSubPic)
                r.Skip(4);
            r.Skip(15);
        }
    }
    // The loop includes nSubLayers itself because the count is stored minus one.
    for (uint32_t i = 0; i <= nSubLayers && r.Ok(); ++i) {
        bool bFixedInCvs = r.Flag(); // fixed_pic_rate_general_flag
        // A set general flag implies the fixed rate within the sequence, so the second flag is in
        // the stream only when the first is clear.
        if (!bFixedInCvs)
            bFixedInCvs = r.Flag();
        bool bLowDelay = false;
        if (bFixedInCvs)
            r.UE();
        else
            bLowDelay = r.Flag();
        // With low delay no count is coded and there is one entry; otherwise the coded value is
        // the count minus one.
        const uint32_t nCpb = bLowDelay ? 1 : r.UE(31) + 1;
        // NAL and VCL parameters are separate lists of the same length. With both present, nCpb =
        // 2 and sub-picture values, 4 entries of four codes and a flag are consumed.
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

void SkipScalingListData(CRbspReader& r)
{
    // The largest size has only matrices 0 and 3, hence the step of 3; the smaller sizes have all
    // six.
    for (int nSize = 0; nSize < 4; ++nSize)
        for (int nMatrix = 0; nMatrix < 6 && r.Ok(); nMatrix += nSize == 3 ? 3 : 1) {
            if (!r.Flag()) { // scaling_list_pred_mode_flag
                // A list that is not coded names an earlier one to copy, so the argument is the
                // list's own index; for the largest size, matrix 3 becomes index 1.
                r.UE(uint32_t(nSize == 3 ? nMatrix / 3 : nMatrix));
                continue;
            }
            // The sizes give 16, 64, 256 and 1024, capped to 64, since larger matrices are coded
            // as an upsampled 8x8 list.
            const int nCoefs = std::min(64, 1 << (4 + (nSize << 1)));
            // The two larger sizes carry a separate DC coefficient ahead of the list.
            if (nSize > 1)
                r.SE();
            for (int i = 0; i < nCoefs && r.Ok(); ++i)
                r.SE();
        }
}

// One short-term reference picture set: its delta POCs, negative then
// positive.
struct RefPicSet {
    // Both lists run outwards from the current picture, nearest first; prediction relies on that
    // order.
    int32_t anNegative[kMaxPicsPerSet * 2 + 1] = {};
    int32_t anPositive[kMaxPicsPerSet * 2 + 1] = {};
    uint32_t nNegative = 0;
    uint32_t nPositive = 0;
    uint32_t Count() const { return nNegative + nPositive; }
};

// st_ref_pic_set(i) of an SPS for each of its nSets sets. A set predicted
// from the one before takes a flag or two per delta POC of that one, so the
// delta POCs are derived as a decoder does.
void ReadShortTermRefPicSets(CRbspReader& r, uint32_t nSets)
{
    // Only the set just before is needed, since inside an SPS prediction always refers to that
    // one.
    RefPicSet prev;
    for (uint32_t nIdx = 0; nIdx < nSets && r.Ok(); ++nIdx) {
        RefPicSet cur;
        // The first set has nothing to be predicted from, so its flag is not in the stream and
        // must not be read.
        if (nIdx != 0 && r.Flag()) { // inter_ref_pic_set_prediction_flag
            const int32_t nSign = r.Flag() ? -1 : 1;
            const int32_t nDeltaRps = nSign * (int32_t(r.UE(32767)) + 1);
            const uint32_t nRefCount = prev.Count();
            bool abUseDelta[kMaxPicsPerSet * 2 + 1] = {};
            // One entry more than the reference set has: index nRefCount stands for the delta
            // itself, that is, the picture the reference set belonged to.
            for (uint32_t j = 0; j <= nRefCount; ++j) {
                const bool bUsedByCurr = r.Flag();
                // The second flag is coded only when the first is clear, which the short circuit
                // follows. An entry is dropped only when both are clear.
                abUseDelta[j] = bUsedByCurr || r.Flag();
            }
            // Walking the positives backwards, then the delta, then the negatives keeps the list
            // nearest first. From negatives {-1}, positives {1, 3} and delta -4, with all entries
            // used, it becomes -1, -3, -4, -5. Flags of positives are stored after those of the
            // negatives, hence the offset.
            for (int j = int(prev.nPositive) - 1; j >= 0; --j) {
                const int32_t nPoc = prev.anPositive[j] + nDeltaRps;
                if (nPoc < 0 && abUseDelta[prev.nNegative + uint32_t(j)])
                    cur.anNegative[cur.nNegative++] = nPoc;
            }
            if (nDeltaRps < 0 && abUseDelta[nRefCount])
                cur.anNegative[cur.nNegative++] = nDeltaRps;
            for (uint32_t j = 0; j < prev.nNegative; ++j) {
                const int32_t nPoc = prev.anNegative[j] + nDeltaRps;
                if (nPoc < 0 && abUseDelta[j])
                    cur.anNegative[cur.nNegative++] = nPoc;
            }
            // The mirror image for the positive list: the same set with delta 2 gives 1, 2, 3, 5.
            // An entry that lands on 0 is the current picture and enters neither list. In total a
            // predicted set can grow by one entry at most.
            for (int j = int(prev.nNegative) - 1; j >= 0; --j) {
                const int32_t nPoc = prev.anNegative[j] + nDeltaRps;
                if (nPoc > 0 && abUseDelta[j])
                    cur.anPositive[cur.nPositive++] = nPoc;
            }
            if (nDeltaRps > 0 && abUseDelta[nRefCount])
                cur.anPositive[cur.nPositive++] = nDeltaRps;
            for (uint32_t j = 0; j < prev.nPositive; ++j) {
                const int32_t nPoc = prev.anPositive[j] + nDeltaRps;
                if (nPoc > 0 && abUseDelta[prev.nNegative + j])
                    cur.anPositive[cur.nPositive++] = nPoc;
            }
        } else {
            cur.nNegative = r.UE(kMaxPicsPerSet);
            cur.nPositive = r.UE(kMaxPicsPerSet);
            int32_t nPoc = 0;
            for (uint32_t j = 0; j < cur.nNegative; ++j) {
                // Each code is the distance to the previous entry minus one: codes 0 and 1 give -1
                // and -3.
                nPoc -= int32_t(r.UE(32767)) + 1;
                r.Flag(); // used_by_curr_pic_s0_flag
                cur.anNegative[j] = nPoc;
            }
            nPoc = 0;
            for (uint32_t j = 0; j < cur.nPositive; ++j) {
                nPoc += int32_t(r.UE(32767)) + 1;
                r.Flag(); // used_by_curr_pic_s1_flag
                cur.anPositive[j] = nPoc;
            }
        }
        // The two counts are limited separately, so 10 + 10 gets this far and is refused only
        // here; a predicted set has no coded count and is checked here too.
        if (cur.Count() > kMaxPicsPerSet && r.InBits())
            r.Bad();
        if (!r.Ok())
            return;
        // The set becomes the reference only after its checks, because its counts decide how many
        // flags the next one takes.
        prev = cur;
    }
}

// Sub-layer ordering info of a VPS or SPS: the values of the highest
// sub-layer.
void ReadSubLayerOrdering(CRbspReader& r, uint32_t nSubLayers, uint32_t* pnBuffering,
                          uint32_t* pnReorder)
{
    const bool bAll = r.Flag();
    // Without the flag only the highest sub-layer is coded and the loop runs once. Otherwise each
    // pass overwrites the one before, so the highest sub-layer is again what remains.
    for (uint32_t i = bAll ? 0 : nSubLayers; i <= nSubLayers; ++i) {
        *pnBuffering = r.UE();
        *pnReorder = r.UE();
        r.UE(); // max_latency_increase_plus1
    }
}

// The VUI from default_display_window_flag on; bOlderLayout: without that
// flag and its window.
void ReadVuiRest(CRbspReader& r, uint32_t nSubLayers, bool bOlderLayout, HevcSps& s)
{
    // The older layout must not consume the flag's bit, so bOlderLayout is tested before the read.
    if (!bOlderLayout && r.Flag()) // default_display_window_flag
        for (int i = 0; i < 4; ++i)
            r.UE();
    // This function can run twice on one SPS, and timing misread in the first pass must not
    // survive into the second.
    s.bTiming = false;
    if (r.Flag()) { // vui_timing_info_present_flag
        const uint32_t nUnits = r.U(32);
        const uint32_t nScale = r.U(32);
        // Both numbers are stored together or not at all, so a cut between them leaves no
        // half-read timing.
        if (r.Ok()) {
            s.bTiming = true;
            s.nUnitsInTick = nUnits;
            s.nTimeScale = nScale;
        }
        if (r.Flag()) // vui_poc_proportional_to_timing_flag
            r.UE();
        if (r.Flag()) // vui_hrd_parameters_present_flag
            SkipHrd(r, true, nSubLayers);
    }
    if (r.Flag()) { // bitstream_restriction_flag
        // Three flags, then five codes whose values are not kept.
        r.Skip(3);
        for (int i = 0; i < 5; ++i)
            r.UE();
    }
}

// What follows the VUI: the extension flags and the range extension.
void ReadSpsExtensions(CRbspReader& r)
{
    if (!r.Flag()) // sps_extension_present_flag
        return;
    const bool bRange = r.Flag();
    const bool bMultilayer = r.Flag();
    // Range flag, multilayer flag and these six bits make one byte of extension flags.
    r.U(6); // other extensions: what follows is taken as it is
    // The range extension of an SPS is nine flags, the multilayer one a single flag.
    if (bRange)
        r.Skip(9);
    if (bMultilayer)
        r.Skip(1);
}

} // namespace

bool ReadHevcVps(const uint8_t* pData, size_t nLen, size_t nHeader, HevcVps* pVps)
{
    if (!pVps)
        return false;
    *pVps = HevcVps();
    HevcVps& v = *pVps;
    if (!HeaderIs(pData, nLen, nHeader, 32))
        return false;
    CRbspReader r(pData, nLen, nHeader);
    v.nId = r.U(4);
    r.Skip(2 + 6); // base layer flags, max_layers_minus1
    // Read before the profile because the lengths of the profile, the ordering info and the HRD
    // data depend on it.
    v.nMaxSubLayersMinus1 = r.U(3);
    r.Skip(1 + 16);
    ReadProfileTierLevel(r, v.nMaxSubLayersMinus1, &v.profile);
    uint32_t nBuffering = 0, nReorder = 0;
    ReadSubLayerOrdering(r, v.nMaxSubLayersMinus1, &nBuffering, &nReorder);
    const uint32_t nMaxLayerId = r.U(6);
    const uint32_t nLayerSets = r.UE(1023) + 1;
    // The layer sets' flags are checked against what is left first.
    if (!r.Ok() || size_t(nLayerSets - 1) * (nMaxLayerId + 1) > r.BitsLeft()) {
        // Flags that reach past the data mean a cut set, unless an invalid value was met before.
        v.nEnd = r.IsBad() ? PARAM_SET_BAD : PARAM_SET_CUT;
        return false;
    }
    // The first layer set is not coded; each other one has a flag per layer id from 0 to
    // nMaxLayerId. Three sets with nMaxLayerId 1 take 2 x 2 = 4 bits.
    r.Skip(size_t(nLayerSets - 1) * (nMaxLayerId + 1));
    if (r.Flag()) { // vps_timing_info_present_flag
        const uint32_t nUnits = r.U(32);
        const uint32_t nScale = r.U(32);
        if (r.Ok()) {
            v.bTiming = true;
            v.nUnitsInTick = nUnits;
            v.nTimeScale = nScale;
        }
        if (r.Flag())
            r.UE();
        const uint32_t nHrd = r.UE(nLayerSets);
        for (uint32_t i = 0; i < nHrd && r.Ok(); ++i) {
            r.UE(); // hrd_layer_set_idx
            // The first HRD always has its common part, so no flag is coded for it. Reading one
            // for i == 0 would shift everything after it by a bit.
            SkipHrd(r, i == 0 || r.Flag(), v.nMaxSubLayersMinus1);
        }
    }
    r.Flag(); // vps_extension_flag: what follows is taken as it is
    v.nEnd = EndOf(r);
    return v.nEnd == PARAM_SET_WHOLE;
}

bool ReadHevcSps(const uint8_t* pData, size_t nLen, size_t nHeader, HevcSps* pSps)
{
    if (!pSps)
        return false;
    *pSps = HevcSps();
    HevcSps& s = *pSps;
    if (!HeaderIs(pData, nLen, nHeader, 33))
        return false;
    CRbspReader r(pData, nLen, nHeader);
    s.nVpsId = r.U(4);
    s.nMaxSubLayersMinus1 = r.U(3);
    // The 3-bit field can hold 7, but H.265 allows at most 6.
    if (s.nMaxSubLayersMinus1 > 6)
        r.Bad();
    r.Skip(1); // sps_temporal_id_nesting_flag
    ReadProfileTierLevel(r, s.nMaxSubLayersMinus1, &s.profile);
    s.nId = r.UE(15);
    s.nChromaFormat = r.UE(3);
    // The flag exists only for 4:4:4; in other formats the width follows directly.
    if (s.nChromaFormat == 3)
        s.bSeparateColourPlane = r.Flag();
    s.nWidth = r.UE();
    s.nHeight = r.UE();
    s.bConformanceWindow = r.Flag();
    if (s.bConformanceWindow)
        for (uint32_t& n : s.anConformance)
            n = r.UE();
    s.nBitDepthLumaMinus8 = r.UE(8);
    s.nBitDepthChromaMinus8 = r.UE(8);
    // Records how far the reading got, so that the size and depths of a set cut later can still be
    // told from defaults.
    s.bDepthsRead = r.Ok();
    s.nLog2MaxPocLsb = r.UE(12) + 4;
    ReadSubLayerOrdering(r, s.nMaxSubLayersMinus1, &s.nMaxDecPicBufferingMinus1,
                         &s.nMaxNumReorderPics);
    s.nLog2MinCbMinus3 = r.UE();
    s.nLog2DiffMaxMinCb = r.UE();
    s.bBlockSizesRead = r.Ok();
    for (int i = 0; i < 4; ++i)
        r.UE();               // transform block sizes, hierarchy depths
    // The second flag is coded only when the first is set. With the first alone, default lists
    // apply and no data follows.
    if (r.Flag() && r.Flag()) // scaling_list_enabled_flag, sps_scaling_list_data_present_flag
        SkipScalingListData(r);
    r.Skip(2);      // amp_enabled_flag, sample_adaptive_offset_enabled_flag
    if (r.Flag()) { // pcm_enabled_flag
        // Two 4-bit PCM sample depths.
        r.Skip(8);
        r.UE();
        r.UE();
        r.Flag();
    }
    const uint32_t nRps = r.UE(kMaxRefPicSets);
    ReadShortTermRefPicSets(r, nRps);
    if (r.Flag()) { // long_term_ref_pics_present_flag
        const uint32_t nLongTerm = r.UE(32);
        // Each entry is a POC value of nLog2MaxPocLsb bits and one flag: 2 entries at 8 bits take
        // 18.
        r.Skip(size_t(nLongTerm) * (s.nLog2MaxPocLsb + 1));
    }
    r.Skip(2); // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
    s.bVui = r.Flag();
    // Failures up to here have nothing to do with the VUI layout, so they end the reading before
    // the retry below.
    if (!r.Ok()) {
        s.nEnd = EndOf(r);
        return false;
    }
    if (s.bVui) {
        SkipVuiOpening(r);
        r.Skip(2); // neutral_chroma_indication_flag, field_seq_flag
        s.bFrameFieldInfo = r.Flag();
        // Both layouts agree up to this point; only what follows is read again.
        const CRbspReader::Mark mark = r.Save();
        ReadVuiRest(r, s.nMaxSubLayersMinus1, false, s);
        // At least the extension flag must follow a VUI, so having no data left shows that it was
        // misread even if each of its fields could be read.
        if (!r.MoreData()) {
            // The VUI runs out, leaves no bit for what follows it, or
            // misreads into a value out of range. Decoders read it again as
            // some encoders wrote it, without the display window.
            s.nEnd = PARAM_SET_VUI_CUT;
            // nEnd stays PARAM_SET_VUI_CUT even when the second reading succeeds; the return value
            // tells whether the set can be used.
            s.bVuiRetried = true;
            r.Restore(mark);
            ReadVuiRest(r, s.nMaxSubLayersMinus1, true, s);
            ReadSpsExtensions(r);
            return r.Ok();
        }
    }
    ReadSpsExtensions(r);
    s.nEnd = EndOf(r);
    return s.nEnd == PARAM_SET_WHOLE;
}

bool ReadHevcPps(const uint8_t* pData, size_t nLen, size_t nHeader, HevcPps* pPps)
{
    if (!pPps)
        return false;
    *pPps = HevcPps();
    HevcPps& p = *pPps;
    if (!HeaderIs(pData, nLen, nHeader, 34))
        return false;
    CRbspReader r(pData, nLen, nHeader);
    p.nId = r.UE(63);
    p.nSpsId = r.UE(15);
    p.bDependentSliceSegments = r.Flag();
    p.bOutputFlagPresent = r.Flag();
    p.nExtraSliceHeaderBits = r.U(3);
    r.Skip(1); // sign_data_hiding_enabled_flag
    r.Flag();  // cabac_init_present_flag
    r.UE(14);
    r.UE(14);
    r.SE(); // init_qp_minus26
    r.Flag();
    // Kept to the end, because the range extension has one more code when transform skip is on.
    const bool bTransformSkip = r.Flag();
    if (r.Flag()) // cu_qp_delta_enabled_flag
        r.UE();
    r.SE();
    r.SE();
    r.Skip(4); // slice chroma qp offsets, weighted pred and bipred, transquant bypass
    const bool bTiles = r.Flag();
    r.Flag(); // entropy_coding_sync_enabled_flag
    if (bTiles) {
        // Both values are counts minus one, and the last column and row have no coded size. Three
        // columns and two rows thus give 2 + 1 = 3 codes when the spacing is not uniform.
        const uint32_t nColumns = r.UE(255), nRows = r.UE(255);
        if (!r.Flag()) // uniform_spacing_flag
            for (uint32_t i = 0; i < nColumns + nRows && r.Ok(); ++i)
                r.UE();
        r.Flag();
    }
    r.Flag();       // pps_loop_filter_across_slices_enabled_flag
    if (r.Flag()) { // deblocking_filter_control_present_flag
        r.Flag();
        // The two deblocking offsets are coded only while the filter is not disabled.
        if (!r.Flag()) {
            r.SE();
            r.SE();
        }
    }
    if (r.Flag())
        SkipScalingListData(r);
    r.Flag();
    r.UE();
    r.Flag();
    if (r.Flag()) { // pps_extension_present_flag
        // Together with the seven bits after it this fills one byte of extension flags.
        const bool bRange = r.Flag();
        r.U(7); // other extensions: what follows is taken as it is
        if (bRange) {
            if (bTransformSkip)
                r.UE();
            r.Flag();
            if (r.Flag()) { // chroma_qp_offset_list_enabled_flag
                r.UE();
                // The list length is coded minus one, and each entry is a pair of signed offsets.
                const uint32_t nList = r.UE(5) + 1;
                for (uint32_t i = 0; i < nList && r.Ok(); ++i) {
                    r.SE();
                    r.SE();
                }
            }
            r.UE();
            r.UE();
        }
    }
    p.nEnd = EndOf(r);
    return p.nEnd == PARAM_SET_WHOLE;
}

} // namespace Utils
} // namespace Kavro
