// The units of the pictures: each length-prefixed H.264/H.265 unit checked
// as a decoder would (forbidden bit, unit type, a slice header that parses
// against the parameter sets read, SEI and filler read whole), chains of
// units, and whether data hold units at all. Assumes the window of the data
// room: bytes of one region, none past its end.
#include "FileAnalzyer/MP4/MdatRecoveryParts.h"

#include <cstring>

#include "StreamAnalzyer/BitReader.h"
#include "StreamAnalzyer/MediaHelper.h"

namespace Kavro {
namespace StreamParser {

using MdatParts::kHeadCopy;
using MdatParts::kStartCode;
using MdatParts::ReadLength;

namespace {

// SEI and filler units read whole up to this length.
const uint32_t kWholeCheck = 4096;

// SEI messages (behind the unit header, emulation prevention still in) that
// end on the stop bit exactly, as every writer leaves them.
// Whether the SEI messages from p (nLen bytes of the unit's head, behind its
// header) hold a recovery point before they run past the head.
bool HoldsRecoveryPoint(const uint8_t* p, int nLen)
{
    int nAt = 0;
    while (nAt < nLen && p[nAt] != 0x80) {
        int anField[2] = {0, 0}; // payload type, then size
        for (int& nValue : anField) {
            while (nAt < nLen && p[nAt] == 0xFF) {
                nValue += 255;
                ++nAt;
            }
            if (nAt >= nLen)
                return false;
            nValue += p[nAt++];
        }
        if (anField[0] == 6)
            return true;
        // (Emulation prevention inside a payload moves what follows: the
        // messages past one are seldom read right, and need not be.)
        nAt += anField[1];
    }
    return false;
}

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
        pUnit->bIntra = nSliceType % 5 == 2 || nSliceType % 5 == 4;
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
        if (nType == 6)
            pUnit->bRecoveryPoint = HoldsRecoveryPoint(pNal + 1, nHead - 1);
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
    // (Read from the unit's length on, as ReadUnit reads it: a window
    // begun at its header would be read again from its length.)
    const uint8_t* pHead = window.GetUpTo(nPos, nSize + 1, &nGot);
    if (pHead == nullptr || nGot < nSize + 1)
        return false;
    const uint8_t* pPeek = pHead + nSize;
    const int nType =
        m_streams.nVideoEncode == ENCODE_VIDEO_H265 ? (pPeek[0] >> 1) & 0x3F : pPeek[0] & 0x1F;
    const bool bSets = m_streams.nVideoEncode == ENCODE_VIDEO_H265 ? nType == 33 || nType == 34
                                                                   : nType == 7 || nType == 8;
    // A length no unit can have is refused before the sets are copied: in
    // noise the search meets a would-be parameter set every few bytes.
    const uint32_t nLen = ReadLength(pHead, nSize);
    if (nPos > nEnd || nEnd - nPos < static_cast<uint64_t>(nSize) + 2 || nLen < 2 || nLen > kMaxUnit ||
        nLen > nEnd - nPos - static_cast<uint64_t>(nSize))
        return false;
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
            // Sound that reads behind it holds it as a unit would: a key
            // picture many times longer than the pictures before it often
            // stands between sound frames.
            const uint64_t nNext = nPos + static_cast<uint64_t>(nSize) + pUnit->nLen;
            Unit next;
            int64_t nSamples = 0;
            *pbChained = nNext == nEnd || ReadUnit(window, nNext, nEnd, &next, false) ||
                         SoundFrameAt(window, nNext, nEnd, &nSamples) > 0;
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

bool CMdatRecovery::RunMayResume(const uint8_t* p, int nAvail, uint64_t nLeft) const
{
    const bool bHevc = m_streams.nVideoEncode == ENCODE_VIDEO_H265;
    const int nSize = m_streams.nLengthSize;
    uint64_t nAt = 0;
    bool bNewPps = false; // a PPS on the way: the slice may lean on it
    for (int i = 0; i < kChain; ++i) {
        // Units that end the data exactly lead nowhere further.
        if (nAt == nLeft)
            return i > 0;
        if (nAt + static_cast<uint64_t>(nSize) + 3 > static_cast<uint64_t>(nAvail))
            return false;
        const uint32_t nLen = ReadLength(p + nAt, nSize);
        const uint8_t* pNal = p + nAt + nSize;
        if (nLen < 2 || nLen > kMaxUnit || nLen > nLeft - nAt - static_cast<uint64_t>(nSize))
            return false;
        const int nHead = static_cast<int>(
            std::min<uint64_t>(nLen, static_cast<uint64_t>(nAvail) - nAt - nSize));
        bool bSlice = false;
        if (!UnitHeadHolds(pNal, nHead, nLen, bHevc, &bSlice))
            return false;
        if (bSlice) {
            // A run of pictures opens with a picture's first slice.
            uint8_t abyClean[32];
            const int nSkip = bHevc ? 2 : 1;
            CBitReader reader;
            reader.Init(abyClean, CH265ESParser::RemoveEmulationPrevention(
                                      pNal + nSkip, nHead - nSkip, abyClean, sizeof abyClean));
            uint32_t nPps = 0;
            if (bHevc) {
                if (reader.ReadBit() == 0)
                    return false;
                if (((pNal[0] >> 1) & 0x3F) >= 16)
                    reader.ReadBit();
                nPps = reader.ReadUE();
                if (reader.HasError() || nPps > 63)
                    return false;
                Unit slice;
                slice.nLen = nLen;
                return !FarLonger(slice) &&
                       (bNewPps || !m_pParams || m_pParams->anHevcPpsSps[nPps] >= 0);
            }
            if (reader.ReadUE() != 0)
                return false;
            reader.ReadUE(); // slice_type
            nPps = reader.ReadUE();
            if (reader.HasError() || nPps > 255)
                return false;
            // As the walk takes a run's first picture: following the
            // pictures taken, no far longer than they are.
            Unit slice;
            slice.nLen = nLen;
            slice.bVcl = slice.bFirstOfPicture = true;
            slice.bKey = (pNal[0] & 0x1F) == 5;
            if (!bNewPps && m_pParams) {
                if (m_pParams->anPpsSps[nPps] < 0)
                    return false;
                const int nLog2 = m_pParams->anLog2MaxFrameNum[m_pParams->anPpsSps[nPps]];
                if (nLog2 > 0) {
                    slice.nFrameNum = static_cast<int>(reader.ReadBits(nLog2));
                    slice.nLog2MaxFrameNum = nLog2;
                    if (reader.HasError())
                        return false;
                }
            }
            return !FarLonger(slice) && Continuity(slice) < 2;
        }
        bNewPps |= bHevc ? ((pNal[0] >> 1) & 0x3F) == 34 : (pNal[0] & 0x1F) == 8;
        nAt += static_cast<uint64_t>(nSize) + nLen;
    }
    return false;
}

void CMdatRecovery::RestoreParams(std::unique_ptr<Params> pSaved)
{
    if (pSaved)
        m_pParams = std::move(pSaved);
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

} // namespace StreamParser
} // namespace Kavro
