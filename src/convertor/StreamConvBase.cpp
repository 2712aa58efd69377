#include "convertor/StreamConvBase.h"

#include "package/AudioFrame.h"
#include "package/NalUnits.h"
#include "package/ParamSets.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace Kavro {
namespace StreamConvertor {

namespace {
const int kAdtsHeader = 7;
const int kAacFrameSamples = 1024;

enum { kVps = 0, kSps = 1, kPps = 2 };

bool IsHevc(int nEncodeType)
{
    return nEncodeType == StreamParser::ENCODE_VIDEO_H265;
}

bool NeedsParamSets(int nEncodeType)
{
    return nEncodeType == StreamParser::ENCODE_VIDEO_H264 ||
           nEncodeType == StreamParser::ENCODE_VIDEO_H264_ALT || IsHevc(nEncodeType);
}

// What a NAL unit header says: the parameter set it is (-1 for none), a
// random-access picture (IDR, IRAP), an access unit delimiter.
int ParamSetKind(bool bHevc, uint8_t byHeader)
{
    if (bHevc) {
        const int nType = (byHeader >> 1) & 0x3F;
        return nType >= 32 && nType <= 34 ? nType - 32 : -1;
    }
    const int nType = byHeader & 0x1F;
    return nType == 7 ? kSps : nType == 8 ? kPps : -1;
}

bool IsRandomAccess(bool bHevc, uint8_t byHeader)
{
    if (bHevc) {
        const int nType = (byHeader >> 1) & 0x3F;
        return nType >= 16 && nType <= 23;
    }
    return (byHeader & 0x1F) == 5;
}

// A coded slice (or slice data partition): the units a picture is made of.
bool IsSlice(bool bHevc, uint8_t byHeader)
{
    if (bHevc)
        return ((byHeader >> 1) & 0x3F) <= 31;
    const int nType = byHeader & 0x1F;
    return nType >= 1 && nType <= 5;
}

bool IsDelimiter(bool bHevc, uint8_t byHeader)
{
    return bHevc ? ((byHeader >> 1) & 0x3F) == 35 : (byHeader & 0x1F) == 9;
}

// An H.265 picture that leads a CRA or BLA and refers to pictures before it.
bool IsSkippedLeading(bool bHevc, uint8_t byHeader)
{
    const int nType = (byHeader >> 1) & 0x3F;
    return bHevc && (nType == 8 || nType == 9);
}

// The bits of a NAL unit's payload behind its header, emulation prevention
// bytes taken out as they come.
class CPayloadBits {
public:
    CPayloadBits(const uint8_t* pData, size_t nLen) : m_pData(pData), m_nLen(nLen) {}
    bool Byte(uint8_t* pby)
    {
        if (m_nAt < m_nLen && m_nZeros >= 2 && m_pData[m_nAt] == 3) {
            ++m_nAt;
            m_nZeros = 0;
        }
        if (m_nAt >= m_nLen)
            return false;
        *pby = m_pData[m_nAt++];
        m_nZeros = *pby == 0 ? m_nZeros + 1 : 0;
        return true;
    }
    // An unsigned Exp-Golomb code; false when the payload ends inside it or
    // it is too long for 32 bits.
    bool UE(uint32_t* pn)
    {
        int nZeros = 0;
        int nBit;
        while ((nBit = Bit()) == 0)
            if (++nZeros > 31)
                return false;
        if (nBit < 0)
            return false;
        uint32_t n = 0;
        for (int i = 0; i < nZeros; ++i) {
            nBit = Bit();
            if (nBit < 0)
                return false;
            n = n << 1 | uint32_t(nBit);
        }
        *pn = (nZeros == 0 ? 0 : (1u << nZeros) - 1) + n;
        return true;
    }

private:
    int Bit()
    {
        if (m_nBits == 0) {
            if (!Byte(&m_byCurrent))
                return -1;
            m_nBits = 8;
        }
        --m_nBits;
        return (m_byCurrent >> m_nBits) & 1;
    }

    const uint8_t* m_pData;
    size_t m_nLen;
    size_t m_nAt = 0;
    int m_nZeros = 0;
    uint8_t m_byCurrent = 0;
    int m_nBits = 0;
};

// Whether an SEI NAL unit holds a recovery point message (whole): decoding
// can start at the picture it goes with.
bool HasRecoveryPoint(bool bHevc, const uint8_t* pNal, size_t nLen)
{
    const size_t nHeader = bHevc ? 2 : 1;
    if (nLen <= nHeader)
        return false;
    if (bHevc ? ((pNal[0] >> 1) & 0x3F) != 39 : (pNal[0] & 0x1F) != 6)
        return false;
    CPayloadBits bits(pNal + nHeader, nLen - nHeader);
    const uint64_t kRecoveryPoint = 6;
    for (;;) {
        uint64_t anField[2] = {0, 0}; // payload type, payload size
        for (uint64_t& nField : anField) {
            uint8_t by = 0xFF;
            while (by == 0xFF) {
                if (!bits.Byte(&by))
                    return false;
                nField += by;
            }
        }
        uint8_t by;
        for (uint64_t i = 0; i < anField[1]; ++i)
            if (!bits.Byte(&by))
                return false;
        if (anField[0] == kRecoveryPoint && anField[1] > 0)
            return true;
    }
}

// The slice_type of an H.264 slice or slice data partition A; -1 when it
// cannot be read.
int AvcSliceType(const uint8_t* pNal, size_t nLen)
{
    if (nLen < 2)
        return -1;
    CPayloadBits bits(pNal + 1, nLen - 1);
    uint32_t nFirstMb = 0;
    uint32_t nType = 0;
    if (!bits.UE(&nFirstMb) || !bits.UE(&nType) || nType > 9)
        return -1;
    return int(nType);
}

void* RuntimeAlloc(size_t nSize)
{
    return malloc(nSize);
}
void RuntimeFree(void* pBlock, size_t)
{
    free(pBlock);
}
} // namespace

CStreamConvBase::CStreamConvBase(int nCode, OutputKind kind, bool bKeepStatus)
    : m_nCode(nCode), m_kind(kind), m_bKeepStatus(bKeepStatus), m_nStatus(0), m_hPacker(nullptr),
      m_pfnData(nullptr), m_pfnStream(nullptr), m_pUser(nullptr), m_pAudioToAAC(nullptr),
      m_bAacReady(false), m_pAacBlock(nullptr), m_nAacBlockSize(0)
{
    memset(&m_lastAacFrame, 0, sizeof(m_lastAacFrame));
}

CStreamConvBase::~CStreamConvBase()
{
    m_file.close();
    if (m_hPacker)
        PackageDestroy(m_hPacker);
    delete m_pAudioToAAC;
    delete[] m_pAacBlock;
}

bool CStreamConvBase::CreatePacker(int nPackageType, bool bRuntimeMemory)
{
    PackageCreateParam param = MakeCreateParam(bRuntimeMemory);
    AdoptPacker(PackageCreate(nPackageType, &param));
    return m_hPacker != nullptr;
}

PackageCreateParam CStreamConvBase::MakeCreateParam(bool bRuntimeMemory)
{
    PackageCreateParam param;
    memset(&param, 0, sizeof(param));
    param.nStructSize = sizeof(param);
    param.pUserData = this;
    param.pfnOutput = &CStreamConvBase::OnPackageOutput;
    if (bRuntimeMemory) {
        param.pfnAlloc = &RuntimeAlloc;
        param.pfnFree = &RuntimeFree;
    }
    return param;
}

void CStreamConvBase::AdoptPacker(PackageHandle hPacker)
{
    if (m_hPacker)
        PackageDestroy(m_hPacker);
    m_hPacker = hPacker;
    if (m_hPacker && (m_pfnRoom || m_bFileRoom))
        PackageSetRoomCallback(m_hPacker, &CStreamConvBase::OnPackageRoom);
    TellPacker();
}

void CStreamConvBase::SetSourceInfo(const StreamParser::SourceInfo& info)
{
    m_sourceInfo = info;
    m_bSourceInfo = true;
    TellPacker();
}

void CStreamConvBase::TellPacker()
{
    if (!m_hPacker || !m_bSourceInfo)
        return;
    PackageSourceInfo source;
    memset(&source, 0, sizeof(source));
    source.nStructSize = sizeof(source);
    const int nTurn = m_sourceInfo.nRotation;
    source.nRotation = nTurn == 90 || nTurn == 180 || nTurn == 270 ? nTurn : 0;
    source.nMirror = m_sourceInfo.nMirror == 1 ? 1 : 0;
    source.nRecordedUs = m_sourceInfo.nRecordedUs > 0 ? m_sourceInfo.nRecordedUs : 0;
    memcpy(source.szVideoLanguage, m_sourceInfo.szVideoLanguage, 3);
    memcpy(source.szAudioLanguage, m_sourceInfo.szAudioLanguage, 3);
    PackageSetSourceInfo(m_hPacker, &source);
}

int CStreamConvBase::SetDataCallback(ConvertDataCallback pfnData, void* pUser)
{
    if (!pfnData)
        return 0;
    m_pfnData = pfnData;
    m_pUser = pUser;
    return 0;
}

bool CStreamConvBase::OpenOutput(const char* pszPath)
{
    // Bytes an earlier output still collected go out first; their loss is a
    // failed write of that output.
    if (!m_file.close() && m_bKeepStatus)
        m_nStatus = SC_CONVERT_WRITE_FAILED;
    if (!pszPath)
        return false;
    m_strPath = pszPath;
    if (m_pClaimed && m_pClaimed->isOpen() && m_pClaimed->getPath() == m_strPath
            ? !m_file.share(*m_pClaimed)
            : !m_file.claim(pszPath))
        return false;
    // Packers hand over a chunk header or a frame at a time: collected, a
    // file takes them in large writes (a failed one shows at Flush).
    m_file.setWriteBuffer(kOutputBufferBytes);
    return true;
}

int CStreamConvBase::StartPacker(const PackageStreamInfo& info, bool bKnown)
{
    PackageStreamInfo given = info;
    given.bVideoDeclared = m_bSourceDeclaresVideo ? 1 : 0;
    const int nResult = PackageOpen(m_hPacker, bKnown || m_bSourceDeclaresVideo ? &given : nullptr);
    // A start that failed is tried again at the next frame.
    if (nResult == 0)
        m_bPackerStarted = true;
    return nResult;
}

int CStreamConvBase::OpenFile(const char* pszPath)
{
    if (pszPath && !OpenOutput(pszPath))
        return -1;
    ForgetHeldAudio();
    PackageOpen(m_hPacker, nullptr);
    return 0;
}

int CStreamConvBase::OpenStream(ConvertStreamCallback pfnStream, void* pUser)
{
    m_pfnStream = pfnStream;
    m_pUser = pUser;
    ForgetHeldAudio();
    PackageOpen(m_hPacker, nullptr);
    return 0;
}

void CStreamConvBase::SetStreamRoom(ConvertRoomCallback pfnRoom)
{
    m_pfnRoom = pfnRoom;
    if (m_hPacker)
        PackageSetRoomCallback(m_hPacker,
                               pfnRoom || m_bFileRoom ? &CStreamConvBase::OnPackageRoom : nullptr);
}

void CStreamConvBase::UseFileRoom()
{
    m_bFileRoom = true;
    if (m_hPacker)
        PackageSetRoomCallback(m_hPacker, &CStreamConvBase::OnPackageRoom);
}

int CStreamConvBase::Flush()
{
    DrainDecodeTimes();
    DrainAudioToAAC(&CStreamConvBase::FillAudioFormat);
    // Audio still held never had a picture to go beside.
    ForgetHeldAudio();
    int nResult = PackageFinish(m_hPacker, 0);
    // The collected bytes are written here.
    if (!m_file.close())
        return SC_CONVERT_WRITE_FAILED;
    return nResult;
}

int CStreamConvBase::GetIndexBlock(PackageIndexBlock* pBlock)
{
    return PackageGetIndexBlock(m_hPacker, pBlock);
}

uint32_t CStreamConvBase::PackerNotes() const
{
    uint32_t nNotes = 0;
    if (!m_hPacker || PackageGetNotes(m_hPacker, &nNotes) != PACKAGE_OK)
        return 0;
    return nNotes;
}

bool CStreamConvBase::PassVideoGate(const PackageFrame& package, std::vector<uint8_t>* pWith,
                                    bool* pbStart)
{
    pWith->clear();
    *pbStart = false;
    const bool bHevc = IsHevc(package.nEncodeType);
    const uint8_t* pData = package.pData;
    const size_t nLen = pData ? package.nDataLen : 0;
    // The sets the picture carries, by kind and id.
    std::vector<std::pair<int, uint32_t>> here;
    std::vector<std::pair<size_t, size_t>> cut; // sets cut short: left out of the output
    // SPS whose VUI runs out: replaced by the kept unit, its VUI ended.
    struct Mended {
        size_t nStart, nEnd;
        std::vector<uint8_t> unit;
    };
    std::vector<Mended> mended;
    bool bRandomAccess = false;
    bool bRecovery = false;
    bool bSkippedLeading = false;
    bool bSlice = false;
    bool bSliceRead = false;
    // H.264 slice types: whether one was read, one was not, one is not intra.
    bool bTypeRead = false;
    bool bTypeUnread = false;
    bool bInterSlice = false;
    std::vector<std::pair<int, uint32_t>> chain; // the sets its slices name
    // Where a missing set of each kind goes: before the first unit that must
    // follow it (a later kind of set, or any other unit but a delimiter).
    size_t anInsertAt[kParamSetKinds] = {nLen, nLen, nLen};
    bool abPlaced[kParamSetKinds] = {false, false, false};
    StreamPackage::CNalUnitReader reader(pData, nLen);
    StreamPackage::NalUnitSpan unit;
    while (reader.Next(&unit)) {
        if (unit.nPayload >= unit.nEnd)
            continue;
        const uint8_t* pNal = pData + unit.nPayload;
        const size_t nNal = unit.nEnd - unit.nPayload;
        const int nKind = ParamSetKind(bHevc, pNal[0]);
        const int nRank = IsDelimiter(bHevc, pNal[0]) ? -1 : nKind >= 0 ? nKind : kParamSetKinds;
        for (int k = 0; k < kParamSetKinds; ++k)
            if (!abPlaced[k] && nRank > k) {
                anInsertAt[k] = unit.nStart;
                abPlaced[k] = true;
            }
        if (nKind >= 0) {
            // A set counts for the slices behind it in the same picture.
            bool bCut = false;
            bool bMended = false;
            if (KeepParamSet(bHevc, pNal, nNal, &bCut, &bMended)) {
                here.emplace_back(nKind, uint32_t(m_anLastSet[nKind]));
                if (bMended)
                    mended.push_back(
                        {unit.nStart, unit.nEnd, m_sets[nKind][uint32_t(m_anLastSet[nKind])].unit});
            } else if (bCut) {
                cut.emplace_back(unit.nStart, unit.nEnd);
            }
            continue;
        }
        if (HasRecoveryPoint(bHevc, pNal, nNal))
            bRecovery = true;
        if (IsSlice(bHevc, pNal[0])) {
            bSlice = true;
            const int nType = pNal[0] & 0x1F;
            if (!bHevc && nType != 3 && nType != 4) { // partitions B and C have no slice type
                const int nSliceType = AvcSliceType(pNal, nNal);
                bTypeRead = bTypeRead || nSliceType >= 0;
                bTypeUnread = bTypeUnread || nSliceType < 0;
                // I and SI slices.
                bInterSlice = bInterSlice || (nSliceType >= 0 && nSliceType % 5 != 2 &&
                                              nSliceType % 5 != 4);
            }
        }
        if (IsRandomAccess(bHevc, pNal[0]))
            bRandomAccess = true;
        if (IsSkippedLeading(bHevc, pNal[0]))
            bSkippedLeading = true;
        StreamPackage::NalIds ids;
        if (!StreamPackage::ReadNalIds(bHevc, pNal, nNal, &ids) ||
            ids.nKind != StreamPackage::NAL_ID_SLICE)
            continue;
        bSliceRead = true;
        if (!SetChainKnown(bHevc, ids.nRef, &chain)) {
            // No decoder can open this picture, nor those that refer to it.
            m_bVideoGateOpen = false;
            return false;
        }
    }
    if (!bSlice) {
        // No picture: its sets wait for the next one. (A recovery point
        // here opens nothing: it would not go out with the picture.)
        // Each set once, so units without pictures cannot grow the list.
        if (m_bVideoGateOpen)
            for (const auto& set : here)
                if (std::find(m_pendingSets.begin(), m_pendingSets.end(), set) ==
                    m_pendingSets.end())
                    m_pendingSets.push_back(set);
        return false;
    }
    // Where a decoder can start: an IDR (any IRAP in H.265), a recovery
    // point, an H.264 picture whose slices are all intra. Where the slice
    // types cannot be read, the reader's word for it.
    bool bStart;
    if (bRandomAccess || bRecovery)
        bStart = true;
    else if (!bHevc && (bInterSlice || (bTypeRead && !bTypeUnread)))
        bStart = !bInterSlice;
    else
        bStart = package.nFrameSubType == 0;
    std::vector<std::pair<int, uint32_t>> missing;
    if (m_bVideoGateOpen) {
        // Leading pictures of the IRAP the gate opened at refer to pictures
        // before it: no decoder shows them. Those of a later IRAP decode.
        if (bRandomAccess)
            m_bSkipLeading = false;
        else if (bSkippedLeading && m_bSkipLeading)
            return false;
        missing.swap(m_pendingSets);
    } else {
        // Slices whose header cannot be read name the last PPS seen.
        if (!bSliceRead && !SetChainKnown(bHevc, m_anLastSet[kPps], &chain))
            return false;
        if (!bStart)
            return false;
        m_bVideoGateOpen = true;
        m_bSkipLeading = true;
        m_pendingSets.clear();
        missing.swap(chain);
    }
    *pbStart = bStart;
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    // Each set lands before the units that need it: a set's place, then the
    // cut units in order, are edits at rising offsets.
    struct Edit {
        size_t nAt;
        size_t nSkipTo;                    // past a unit left out (or replaced)
        const std::vector<uint8_t>* pUnit; // a set put in
    };
    std::vector<Edit> edits;
    for (const auto& set : missing) {
        if (std::find(here.begin(), here.end(), set) != here.end())
            continue;
        const auto it = m_sets[set.first].find(set.second);
        if (it != m_sets[set.first].end())
            edits.push_back({anInsertAt[set.first], 0, &it->second.unit});
    }
    for (const auto& span : cut)
        edits.push_back({span.first, span.second, nullptr});
    for (const Mended& m : mended)
        edits.push_back({m.nStart, m.nEnd, &m.unit});
    if (edits.empty())
        return true;
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
        return a.nAt < b.nAt || (a.nAt == b.nAt && a.pUnit && !b.pUnit);
    });
    static const uint8_t kStartCode[4] = {0, 0, 0, 1};
    size_t nCopied = 0;
    for (const Edit& e : edits) {
        if (e.nAt > nCopied)
            pWith->insert(pWith->end(), pData + nCopied, pData + e.nAt);
        nCopied = std::max(nCopied, e.nAt);
        if (e.pUnit) {
            pWith->insert(pWith->end(), kStartCode, kStartCode + 4);
            pWith->insert(pWith->end(), e.pUnit->begin(), e.pUnit->end());
        }
        nCopied = std::max(nCopied, e.nSkipTo);
    }
    pWith->insert(pWith->end(), pData + nCopied, pData + nLen);
    return true;
}

bool CStreamConvBase::SetChainKnown(bool bHevc, int64_t nPps,
                                    std::vector<std::pair<int, uint32_t>>* pChain) const
{
    int64_t nId = nPps;
    for (int k = kPps; k >= (bHevc ? kVps : kSps); --k) {
        if (nId < 0 || nId > UINT32_MAX)
            return false;
        const auto it = m_sets[k].find(uint32_t(nId));
        if (it == m_sets[k].end())
            return false;
        if (pChain)
            pChain->emplace_back(k, uint32_t(nId));
        nId = it->second.nRef;
    }
    return true;
}

bool CStreamConvBase::KeepParamSet(bool bHevc, const uint8_t* pNal, size_t nLen, bool* pbCut,
                                   bool* pbMended)
{
    if (nLen == 0 || nLen > size_t(kMaxParamSetBytes))
        return false;
    StreamPackage::NalIds ids;
    if (!StreamPackage::ReadNalIds(bHevc, pNal, nLen, &ids) ||
        ids.nKind == StreamPackage::NAL_ID_SLICE)
        return false;
    // The ids each codec allows: H.264 32 SPS and 256 PPS; H.265 16 VPS,
    // 16 SPS and 64 PPS.
    static const uint32_t kIds264[kParamSetKinds] = {0, 32, 256};
    static const uint32_t kIds265[kParamSetKinds] = {16, 16, 64};
    const int k = ids.nKind;
    if (ids.nId >= (bHevc ? kIds265 : kIds264)[k])
        return false;
    // An H.264 PPS's scaling lists count by its SPS's chroma format.
    int nChroma = 1;
    if (!bHevc && k == kPps && ids.nRef >= 0 && ids.nRef <= UINT32_MAX) {
        const auto sps = m_sets[kSps].find(uint32_t(ids.nRef));
        if (sps != m_sets[kSps].end())
            nChroma = sps->second.nChromaFormat;
    }
    int nOwnChroma = 1;
    if (!StreamPackage::ParamSetIsWhole(bHevc, pNal, nLen, nChroma, &nOwnChroma)) {
        const auto old = m_sets[k].find(ids.nId);
        if (old != m_sets[k].end()) {
            m_nKeptSetBytes -= old->second.unit.size();
            m_sets[k].erase(old);
        }
        if (pbCut)
            *pbCut = true;
        return false;
    }
    std::vector<uint8_t> whole;
    bool bMended = !bHevc && k == kSps && StreamPackage::AvcSpsWithWholeVui(pNal, nLen, &whole);
    if (bMended) {
        pNal = whole.data();
        nLen = whole.size();
    }
    // Coded past the picture the container shows: the padding is cropped.
    std::vector<uint8_t> cropped;
    if (!bHevc && k == kSps && m_sourceInfo.nDisplayWidth > 0 &&
        StreamPackage::AvcSpsWithPaddingCrop(pNal, nLen, m_sourceInfo.nDisplayWidth,
                                             m_sourceInfo.nDisplayHeight, &cropped)) {
        bMended = true;
        m_bPaddingCropped = true;
        pNal = cropped.data();
        nLen = cropped.size();
    }
    KeptSet& kept = m_sets[k][ids.nId];
    const size_t nOld = kept.unit.size();
    if (m_nKeptSetBytes - nOld + nLen > size_t(kMaxKeptSetBytes)) {
        if (nOld == 0)
            m_sets[k].erase(ids.nId);
        return false;
    }
    if (pbMended)
        *pbMended = bMended;
    kept.unit.assign(pNal, pNal + nLen);
    kept.nRef = ids.nRef;
    kept.nChromaFormat = nOwnChroma;
    m_nKeptSetBytes = m_nKeptSetBytes - nOld + nLen;
    m_anLastSet[k] = ids.nId;
    if (k == kSps)
        m_decodeTimes.NoteParamSet(bHevc, pNal, nLen);
    return true;
}

void CStreamConvBase::LearnParamSets(const FrameInfo& frame)
{
    if (frame.nFrameType != StreamParser::FRAME_TYPE_VIDEO || !NeedsParamSets(frame.nEncodeType) ||
        !frame.pCodecData || frame.nCodecDataLen <= 0)
        return;
    const bool bHevc = IsHevc(frame.nEncodeType);
    const uint8_t* p = frame.pCodecData;
    const size_t nLen = size_t(frame.nCodecDataLen);
    if (p[0] != 1) {
        // Annex-B units.
        StreamPackage::CNalUnitReader reader(p, nLen);
        StreamPackage::NalUnitSpan unit;
        while (reader.Next(&unit))
            KeepParamSet(bHevc, p + unit.nPayload, unit.nEnd - unit.nPayload);
        return;
    }
    // A decoder configuration record: runs of 16-bit lengths and units,
    // each length checked against what is left.
    size_t nAt = 0;
    auto unitAt = [&](size_t* pnAt) -> bool {
        if (nLen - *pnAt < 2)
            return false;
        const size_t nUnit = size_t(p[*pnAt]) << 8 | p[*pnAt + 1];
        if (nLen - *pnAt - 2 < nUnit)
            return false;
        KeepParamSet(bHevc, p + *pnAt + 2, nUnit);
        *pnAt += 2 + nUnit;
        return true;
    };
    if (bHevc) {
        if (nLen < 23)
            return;
        const int nArrays = p[22];
        nAt = 23;
        for (int a = 0; a < nArrays; ++a) {
            if (nLen - nAt < 3)
                return;
            const int nUnits = p[nAt + 1] << 8 | p[nAt + 2];
            nAt += 3;
            for (int u = 0; u < nUnits; ++u)
                if (!unitAt(&nAt))
                    return;
        }
        return;
    }
    if (nLen < 6)
        return;
    const int nSps = p[5] & 0x1F;
    nAt = 6;
    for (int i = 0; i < nSps; ++i)
        if (!unitAt(&nAt))
            return;
    if (nLen - nAt < 1)
        return;
    const int nPps = p[nAt++];
    for (int i = 0; i < nPps; ++i)
        if (!unitAt(&nAt))
            return;
}

int CStreamConvBase::InputFrame(const PackageFrame& package, const FrameInfo* pSource)
{
    return m_decodeTimes.Put(package, pSource,
                             [this](const PackageFrame& frame, const FrameInfo* pFrom) {
                                 return PassFrame(frame, pFrom);
                             });
}

void CStreamConvBase::RestartVideoGate()
{
    // The old codec's pictures still kept go on under its sets.
    DrainDecodeTimes();
    for (auto& sets : m_sets)
        sets.clear();
    m_nKeptSetBytes = 0;
    for (int64_t& nLast : m_anLastSet)
        nLast = -1;
    m_pendingSets.clear();
    m_bVideoGateOpen = false;
    m_bSkipLeading = false;
}

void CStreamConvBase::DrainDecodeTimes()
{
    m_decodeTimes.Drain([this](const PackageFrame& frame, const FrameInfo* pFrom) {
        return PassFrame(frame, pFrom);
    });
}

int CStreamConvBase::PassFrame(const PackageFrame& package, const FrameInfo* pSource)
{
    if (package.nFrameType == PACKAGE_FRAME_VIDEO && NeedsParamSets(package.nEncodeType)) {
        std::vector<uint8_t> withSets;
        bool bStart = false;
        if (!PassVideoGate(package, &withSets, &bStart))
            return PACKAGE_ERR_FRAME; // no decoder could open it
        PackageFrame picture = package;
        if (!withSets.empty()) {
            picture.pData = withSets.data();
            picture.nDataLen = uint32_t(withSets.size());
        }
        if (m_bPaddingCropped) {
            picture.nWidth = m_sourceInfo.nDisplayWidth;
            picture.nHeight = m_sourceInfo.nDisplayHeight;
        }
        // The writers mark key frames (sync samples, key flags, random
        // access) by the subtype: exactly the pictures a decoder can start at.
        const int nSub = package.nFrameSubType;
        if (bStart)
            picture.nFrameSubType = 0;
        else if (nSub == 0 || nSub == 18 || nSub == 20)
            picture.nFrameSubType = 1;
        return PackFrame(picture, pSource);
    }
    return PackFrame(package, pSource);
}

int CStreamConvBase::PackFrame(const PackageFrame& package, const FrameInfo* pSource)
{
    const bool bAudio = package.nFrameType == PACKAGE_FRAME_AUDIO;
    if (bAudio && m_bHoldEarlyAudio && !m_bVideoTaken) {
        HoldAudio(package, pSource);
        return PACKAGE_OK;
    }
    int nResult = PackageInputFrame(m_hPacker, &package);
    if (nResult == PACKAGE_OK) {
        if (package.nFrameType == PACKAGE_FRAME_VIDEO)
            ++m_nVideoWritten;
        else if (bAudio) {
            ++m_nAudioWritten;
            m_nAudioTicks += AudioFrameTicks(package);
        }
        if (package.nFrameType == PACKAGE_FRAME_VIDEO && !m_bVideoTaken) {
            m_bVideoTaken = true;
            ReleaseHeldAudio(package);
        }
    }
    return nResult;
}

int64_t CStreamConvBase::AudioFrameTicks(const PackageFrame& package)
{
    int64_t nRate = package.nSamplesPerSec;
    const int64_t nChannels = package.nChannels > 0 ? package.nChannels : 1;
    int64_t nSamples = 0;
    switch (package.nEncodeType) {
    case StreamParser::ENCODE_AUDIO_AAC:
        nSamples = kAacFrameSamples;
        break;
    case StreamParser::ENCODE_AUDIO_PCM16:
    case StreamParser::ENCODE_AUDIO_PCM8:
        nSamples = package.nDataLen /
                   (AudioCoding(package.nEncodeType, package.nBitsPerSample) == AUDIO_PCM8
                        ? nChannels
                        : 2 * nChannels);
        break;
    case StreamParser::ENCODE_AUDIO_G711A:
    case StreamParser::ENCODE_AUDIO_G711U:
        nSamples = package.nDataLen / nChannels;
        break;
    case StreamParser::ENCODE_AUDIO_MPEG:
    case StreamParser::ENCODE_AUDIO_MP3:
        // The frames as their headers tell, at the rate the first names.
        nSamples = StreamPackage::MpegAudioBlockSamples(package.pData, package.nDataLen);
        nRate = StreamPackage::MpegAudioSampleRate(package.pData, package.nDataLen);
        break;
    default:
        return 0;
    }
    if (nRate <= 0)
        return 0;
    return nSamples * 90000 / nRate;
}

int64_t CStreamConvBase::SourceAudioTicks(const FrameInfo& frame)
{
    PackageFrame package;
    memset(&package, 0, sizeof(package));
    package.nEncodeType = frame.nEncodeType;
    package.pData = frame.pFrameBody;
    package.nDataLen = frame.nFrameBodyLen > 0 ? uint32_t(frame.nFrameBodyLen) : 0;
    package.nSamplesPerSec = frame.nSampleRate;
    package.nBitsPerSample = frame.nBitsPerSample;
    package.nChannels = frame.nChannels;
    return AudioFrameTicks(package);
}

int64_t CStreamConvBase::LeadKeptFrom(const PackageFrame& picture)
{
    if (!(picture.nTimeFlags & PACKAGE_TIME_PTS))
        return INT64_MIN;
    // The earlier of its clocks: the packers lay the lead against one or
    // the other.
    int64_t nAt = picture.nPts;
    if (picture.nTimeFlags & PACKAGE_TIME_DTS)
        nAt = std::min(nAt, picture.nDts);
    return nAt - kMaxLeadingAudioTicks;
}

void CStreamConvBase::HoldAudio(const PackageFrame& package, const FrameInfo* pSource)
{
    HeldAudio held;
    held.package = package;
    held.nTicks = AudioFrameTicks(package);
    held.bClock = (package.nTimeFlags & PACKAGE_TIME_PTS) != 0;
    held.nPts = package.nPts;
    if (!held.bClock && pSource && (pSource->nTimeFlags & StreamParser::FRAME_TIME_PTS)) {
        held.bClock = true;
        held.nPts = pSource->nPts;
    }
    if (package.pData && package.nDataLen > 0)
        held.data.assign(package.pData, package.pData + package.nDataLen);
    held.package.pData = nullptr;
    held.package.nDataLen = uint32_t(held.data.size());
    m_nHeldAudioBytes += HeldFrameCost(held.data.size());
    m_nHeldAudioTicks += held.nTicks;
    m_heldAudio.push_back(std::move(held));
    TrimHeldAudio();
}

void CStreamConvBase::TrimHeldAudio()
{
    // The first picture comes after the newest sound held: sound that ends
    // more than the lead before that is further ahead of it. The span is
    // the frames' lengths, or their clocks where those lie further apart (a
    // gap in the sound).
    while (!m_heldAudio.empty()) {
        const HeldAudio& front = m_heldAudio.front();
        const HeldAudio& back = m_heldAudio.back();
        int64_t nSpan = m_nHeldAudioTicks;
        if (front.bClock && back.bClock)
            nSpan = std::max(nSpan, back.nPts + back.nTicks - front.nPts);
        if (int64_t(m_nHeldAudioBytes) <= kMaxHeldAudioBytes && nSpan <= kMaxLeadingAudioTicks)
            break;
        m_nHeldAudioBytes -= HeldFrameCost(front.data.size());
        m_nHeldAudioTicks -= front.nTicks;
        m_heldAudio.pop_front();
    }
}

size_t CStreamConvBase::HeldFrameCost(size_t nPayload)
{
    // A heap block's header and rounding. A record this large gets a queue
    // node of its own (a block and a slot in the queue's map); a payload, a
    // block of its own.
    const size_t kBlockOverhead = 2 * sizeof(void*);
    return sizeof(HeldAudio) + kBlockOverhead + sizeof(void*) +
           (nPayload > 0 ? nPayload + kBlockOverhead : 0);
}

void CStreamConvBase::ReleaseHeldAudio(const PackageFrame& video)
{
    std::deque<HeldAudio> held;
    held.swap(m_heldAudio);
    m_nHeldAudioBytes = 0;
    m_nHeldAudioTicks = 0;
    const int64_t nVideo = video.nPts;
    // Frames cut from one packet share its stamp: each starts where the one
    // before ended unless its own stamp is later.
    int64_t nEnd = INT64_MIN;
    for (HeldAudio& a : held) {
        const int64_t nStart = std::max(a.nPts, nEnd);
        nEnd = nStart + a.nTicks;
        // Sound wholly before the first picture has nothing to go beside;
        // where either has no clock, the order the reader gave them is all
        // there is.
        const bool bClocks = a.bClock && (video.nTimeFlags & PACKAGE_TIME_PTS);
        if (bClocks && nEnd <= nVideo && !m_bKeepLeadingAudio)
            continue;
        // Nor has sound further ahead of it than any format places.
        if (bClocks && nVideo - nStart > kMaxLeadingAudioTicks)
            continue;
        a.package.pData = a.data.empty() ? nullptr : a.data.data();
        InputFrame(a.package);
    }
}

void CStreamConvBase::ForgetHeldAudio()
{
    m_heldAudio.clear();
    m_nHeldAudioBytes = 0;
    m_nHeldAudioTicks = 0;
    m_bVideoTaken = false;
}

bool CStreamConvBase::FillPackageFrame(const FrameInfo& frame, PackageFrame* pPackage)
{
    memset(pPackage, 0, sizeof(*pPackage));
    pPackage->nStructSize = PACKAGE_FRAME_SIZE;
    if (frame.nFrameType != PACKAGE_FRAME_VIDEO && frame.nFrameType != PACKAGE_FRAME_AUDIO)
        return false;
    pPackage->pData = frame.pFrameBody;
    pPackage->nDataLen = frame.nFrameBodyLen > 0 ? uint32_t(frame.nFrameBodyLen) : 0;
    pPackage->nFrameType = frame.nFrameType;
    if (frame.nFrameType == PACKAGE_FRAME_VIDEO) {
        switch (frame.nFrameSubType) {
        case StreamParser::FRAME_SUBTYPE_I:
        case StreamParser::FRAME_SUBTYPE_I_VARIANT1:
        case StreamParser::FRAME_SUBTYPE_I_VARIANT2:
            pPackage->nFrameSubType = 0;
            break;
        case StreamParser::FRAME_SUBTYPE_P:
        case StreamParser::FRAME_SUBTYPE_P_VARIANT:
            pPackage->nFrameSubType = 1;
            break;
        default:
            pPackage->nFrameSubType = frame.nFrameSubType;
        }
    }
    pPackage->nEncodeType = frame.nEncodeType;
    if (frame.nFrameType == PACKAGE_FRAME_VIDEO && NeedsParamSets(frame.nEncodeType))
        pPackage->nDataLen = uint32_t(PictureBytesEnd(pPackage->pData, int(pPackage->nDataLen)));
    // Both clocks as the reader found them; audio has one.
    if (frame.nTimeFlags & StreamParser::FRAME_TIME_PTS) {
        pPackage->nTimeFlags = PACKAGE_TIME_PTS;
        pPackage->nPts = frame.nPts;
        if (frame.nFrameType == PACKAGE_FRAME_VIDEO &&
            (frame.nTimeFlags & StreamParser::FRAME_TIME_DTS)) {
            pPackage->nTimeFlags |= PACKAGE_TIME_DTS;
            pPackage->nDts = frame.nDts;
        }
    }
    // What the source's edit list leaves out: writers that can keep it off
    // the time line do, the others carry it as it is.
    if (frame.byEditFlags & StreamParser::FRAME_EDIT_HIDDEN) {
        pPackage->bHidden = frame.nFrameType == PACKAGE_FRAME_VIDEO ? 1 : 0;
        if (frame.nFrameType == PACKAGE_FRAME_AUDIO)
            pPackage->nPrimingSamples = frame.nEditSkipStart;
    } else if (frame.nFrameType == PACKAGE_FRAME_AUDIO) {
        pPackage->nPrimingSamples = frame.nEditSkipStart;
        pPackage->nPaddingSamples = frame.nEditSkipEnd;
    }
    return true;
}

bool CStreamConvBase::IsAnnexBH264(const uint8_t* pData, int nLength)
{
    if (!pData || nLength < 4)
        return false;
    // The first start code must open the payload.
    int i = pData[2] == 1 ? 3 : (pData[2] == 0 && pData[3] == 1 ? 4 : 0);
    if (i == 0 || pData[0] != 0 || pData[1] != 0)
        return false;
    bool bSlice = false;
    while (i < nLength) {
        uint8_t byHeader = pData[i];
        int nType = byHeader & 0x1F;
        if ((byHeader & 0x80) != 0 || nType < 1 || nType > 12)
            return false;
        bSlice = bSlice || nType == 1 || nType == 5;
        // On to the byte after the next start code.
        int j = i + 1;
        while (j + 2 < nLength && !(pData[j] == 0 && pData[j + 1] == 0 && pData[j + 2] == 1))
            ++j;
        if (j + 2 >= nLength)
            break;
        i = j + 3;
    }
    return bSlice;
}

int CStreamConvBase::PictureBytesEnd(const uint8_t* pData, int nLength)
{
    // Length-prefixed pictures end on their last unit's own bytes: only
    // start-code data is trimmed.
    if (!pData || nLength < 4 || pData[0] != 0 || pData[1] != 0 ||
        !(pData[2] == 1 || (pData[2] == 0 && pData[3] == 1)))
        return nLength;
    int nEnd = nLength;
    while (nEnd > 0 && pData[nEnd - 1] == 0)
        --nEnd;
    return nEnd > 0 ? nEnd : nLength;
}

void CStreamConvBase::FillAudioFormat(PackageFrame* pPackage, const FrameInfo& frame)
{
    pPackage->nSamplesPerSec = frame.nSampleRate;
    pPackage->nBitsPerSample = frame.nBitsPerSample;
    pPackage->nChannels = frame.nChannels;
}

int CStreamConvBase::SplitAdts(const uint8_t* pData, int nLength,
                               const std::function<void(const uint8_t*, int)>& pfnFrame)
{
    if (!pData || nLength <= 0)
        return 0;
    int nFrames = 0;
    int i = 0;
    while (i < nLength) {
        if (nLength - i >= 2 && pData[i] == 0xFF && pData[i + 1] == 0xF1) {
            if (nLength - i < 6)
                break; // the length field itself is cut off
            int nFrameLen = ((pData[i + 3] & 3) << 11) | (pData[i + 4] << 3) | (pData[i + 5] >> 5);
            // A length below the header would never move the walk on.
            if (nFrameLen >= kAdtsHeader) {
                if (nLength - i < nFrameLen)
                    break;
                pfnFrame(pData + i, nFrameLen);
                ++nFrames;
                i += nFrameLen;
                continue;
            }
        }
        ++i;
    }
    return nFrames;
}

int CStreamConvBase::ConvertAudioToAAC(const FrameInfo& frame, int nBlockSize, int nBitRate,
                                       const std::function<void(PackageFrame*)>& pfnFill)
{
    if (frame.nChannels > kMaxAudioChannels)
        return -1;
    if (!m_pAacBlock) {
        // Never below what one frame can encode to: a smaller block drops AAC.
        nBlockSize = std::max<int>(nBlockSize, CAudioToAAC::OutputBlockSize);
        m_pAacBlock = new (std::nothrow) uint8_t[nBlockSize];
        if (!m_pAacBlock)
            return -1;
        m_nAacBlockSize = nBlockSize;
    }
    const bool bPassThrough = frame.nEncodeType == StreamParser::ENCODE_AUDIO_AAC;
    if (m_bAacReady && !bPassThrough) {
        const int64_t nJump = AacStampJump(frame);
        if (nJump > 0 && nJump <= kMaxAacSilenceTicks) {
            // A short gap: silence keeps the count on the stamps, so the
            // samples the encoder still holds keep their times.
            FillAacSilence(frame, nJump * m_nAacRate / 90000, pfnFill);
        } else if (nJump > kMaxAacSilenceTicks || nJump < -kMaxAacStepBackTicks) {
            // A long gap or a step back: the samples before it go out on the
            // time line they came on, and a new encoder starts at the stamp.
            DrainAudioToAAC([&](PackageFrame* p, const FrameInfo&) {
                if (pfnFill)
                    pfnFill(p);
            });
        }
    }
    if (!m_bAacReady) {
        if (!m_pAudioToAAC)
            m_pAudioToAAC = new (std::nothrow) CAudioToAAC;
        if (!m_pAudioToAAC)
            return -1;
        m_pAudioToAAC->Open();
        AACEncoderParam param = {frame.nSampleRate, frame.nChannels,
                                 nBitRate > 0 ? nBitRate : 2 * frame.nSampleRate, 0};
        m_pAudioToAAC->SetFormat(&param);
        m_bAacReady = true;
        m_bAacAnchored = false;
        m_nAacRate = frame.nSampleRate > 0 ? frame.nSampleRate : 8000;
        m_nAacSamplesIn = 0;
        m_nAacFramesOut = 0;
        m_nAacPacketSamples = 0;
    }
    AnchorAac(frame);
    // Before the run's first sample, the silence the picture grid asks for:
    // it goes into the encoder only together with samples of the frame.
    int64_t nLeadAnchor = m_nAacAnchor;
    const int nLeadIn = bPassThrough || m_nAacSamplesIn != 0 ? 0 : AacGridLeadIn(&nLeadAnchor);
    m_lastAacFrame = frame;
    m_lastAacFrame.pFrame = nullptr;
    m_lastAacFrame.pFrameBody = nullptr;
    m_lastAacFrame.nFrameLen = 0;
    m_lastAacFrame.nFrameBodyLen = 0;
    int nLen = 0;
    int nResult = m_pAudioToAAC->Convert(&frame, m_pAacBlock, &nLen, m_nAacBlockSize, nLeadIn);
    // Frames that fit before the block ran full still go out.
    if (nResult != 0 && nResult != -9)
        return -1;
    if (m_pAudioToAAC->GetLastInputSamples() > 0) {
        m_nAacAnchor = nLeadAnchor; // the silence went in: the count starts with it
        m_nAacPacketSamples = m_pAudioToAAC->GetLastInputSamples() - nLeadIn;
    } else if (nLeadIn < 0) {
        // All of the frame was let go: the count starts after it.
        m_nAacAnchor += m_pAudioToAAC->GetLastSkippedSamples() * 90000 / m_nAacRate;
    }
    m_nAacSamplesIn += m_pAudioToAAC->GetLastInputSamples();
    EmitAac(frame, m_pAacBlock, nLen, bPassThrough, pfnFill);
    return nResult == 0 ? 0 : -1;
}

int CStreamConvBase::EmitAac(const FrameInfo& frame, const uint8_t* pData, int nLen,
                             bool bPassThrough, const std::function<void(PackageFrame*)>& pfnFill)
{
    const int nDelay = bPassThrough || !m_pAudioToAAC ? 0 : m_pAudioToAAC->GetDelay();
    return SplitAdts(pData, nLen, [&](const uint8_t* p, int n) {
        PackageFrame package;
        FillPackageFrame(frame, &package);
        package.pData = p;
        package.nDataLen = uint32_t(n);
        package.nFrameSubType = 0;
        package.nEncodeType = StreamParser::ENCODE_AUDIO_AAC;
        if (bPassThrough)
            m_nAacSamplesIn += kAacFrameSamples;
        StampAac(&package, nDelay);
        if (pfnFill)
            pfnFill(&package);
        InputFrame(package);
    });
}

void CStreamConvBase::FillAacSilence(const FrameInfo& frame, int64_t nSamples,
                                     const std::function<void(PackageFrame*)>& pfnFill)
{
    // In pieces whose frames always fit the block.
    const int nChannels = frame.nChannels > 0 ? frame.nChannels : 1;
    const int64_t nPiece =
        std::min<int64_t>(int64_t(m_nAacBlockSize / AAC_ENCODER_MAX_FRAME(nChannels) - 2) *
                              kAacFrameSamples,
                          CAudioToAAC::DecodeBufferSize / (2 * nChannels));
    while (nSamples > 0 && nPiece > 0) {
        const int nNow = int(std::min(nSamples, nPiece));
        int nLen = 0;
        const int nResult =
            m_pAudioToAAC->EncodeSilence(nNow, nChannels, m_pAacBlock, &nLen, m_nAacBlockSize);
        if (nResult != 0 && nResult != -9)
            return;
        m_nAacSamplesIn += nNow;
        nSamples -= nNow;
        EmitAac(frame, m_pAacBlock, nLen, false, pfnFill);
    }
}

int CStreamConvBase::DrainAudioToAAC(
    const std::function<void(PackageFrame*, const FrameInfo&)>& pfnFill)
{
    if (!m_bAacReady || !m_pAudioToAAC)
        return 0;
    m_bAacReady = false;
    // A flushed encoder takes no more samples: a later frame (the next file
    // of a split) starts a new one.
    std::unique_ptr<CAudioToAAC> pAudioToAAC(m_pAudioToAAC);
    m_pAudioToAAC = nullptr;
    // The last short frame and the encoder's look-ahead: a few frames at most,
    // whatever block the converter encodes into.
    const int nChannels = m_lastAacFrame.nChannels > 0 ? m_lastAacFrame.nChannels : 1;
    std::vector<uint8_t> block(size_t(4) * AAC_ENCODER_MAX_FRAME(nChannels));
    int nLen = 0;
    pAudioToAAC->Flush(block.data(), &nLen, int(block.size()));
    const FrameInfo& frame = m_lastAacFrame;
    const int nDelay = pAudioToAAC->GetDelay();
    return SplitAdts(block.data(), nLen, [&](const uint8_t* p, int n) {
        PackageFrame package;
        FillPackageFrame(frame, &package);
        package.pData = p;
        package.nDataLen = uint32_t(n);
        package.nFrameSubType = 0;
        package.nEncodeType = StreamParser::ENCODE_AUDIO_AAC;
        StampAac(&package, nDelay);
        if (pfnFill)
            pfnFill(&package, frame);
        InputFrame(package);
    });
}

bool CStreamConvBase::AacSourceTime(const FrameInfo& frame, int64_t* pnSource) const
{
    if (frame.nTimeFlags & StreamParser::FRAME_TIME_PTS)
        *pnSource = frame.nPts;
    else if (frame.nTimeStamp != 0 || !m_bAacAnchored)
        *pnSource = int64_t(frame.nTimeStamp) * 90;
    else
        return false; // no stamp: the samples counted go on
    // Frames cut from one packet share its stamp: only the first is placed
    // by it, the others follow by the count.
    return !m_bAacAnchored || *pnSource != m_nAacLastSource;
}

int64_t CStreamConvBase::AacStampJump(const FrameInfo& frame) const
{
    int64_t nSource = 0;
    if (!m_bAacAnchored || !AacSourceTime(frame, &nSource))
        return 0;
    const int64_t nJump = nSource - (m_nAacAnchor + AacSamplesBefore() * 90000 / m_nAacRate);
    const int64_t nFrameTicks = kAacFrameSamples * 90000 / m_nAacRate;
    // A G.711 packet's stamp dates its first sample: one more than half a
    // packet (kMinAacJitterTicks at least) after the count is sound lost,
    // and its silence keeps the next packet at its stamp. Closer stamps are
    // the recorder's jitter and move nothing.
    if (nJump > 0 && IsG711(frame.nEncodeType)) {
        const int64_t nPacketTicks = m_nAacPacketSamples * 90000 / m_nAacRate;
        const int64_t nJitter =
            std::min(nFrameTicks, std::max<int64_t>(nPacketTicks / 2, kMinAacJitterTicks));
        return nJump > nJitter ? nJump : 0;
    }
    // Other sources' stamps may date a sample inside the frame (an access
    // unit pointer, a decoder's delay): within one AAC frame of the count
    // they are its jitter, and a gap is a longer one.
    if (nJump > 0 && nJump <= kMinAacGapTicks)
        return 0;
    return std::llabs(nJump) <= nFrameTicks ? 0 : nJump;
}

int64_t CStreamConvBase::AacSamplesBefore() const
{
    // An MPEG audio packet's stamp dates the first frame that starts in it
    // (a program stream cuts frames across packets): the frame begun in the
    // packet before comes first.
    return m_nAacSamplesIn + (m_pAudioToAAC ? m_pAudioToAAC->GetHeldSamples() : 0);
}

void CStreamConvBase::AnchorAac(const FrameInfo& frame)
{
    int64_t nSource = 0;
    if (!AacSourceTime(frame, &nSource))
        return;
    m_nAacLastSource = nSource;
    // Where the samples counted so far put the first sample the stamp dates.
    int64_t nCounted = AacSamplesBefore() * 90000 / m_nAacRate;
    // A stamp more than one AAC frame away from the count is a discontinuity
    // (or lost input) of AAC taken as it is: the sound keeps within a frame
    // of the pictures.
    const int64_t nFrameTicks = kAacFrameSamples * 90000 / m_nAacRate;
    if (m_bAacAnchored && std::llabs(m_nAacAnchor + nCounted - nSource) <= nFrameTicks)
        return;
    m_nAacAnchor = nSource - nCounted;
    m_bAacAnchored = true;
}

void CStreamConvBase::SetAacPictureGrid(int64_t nFirstPicture, int64_t nStep, int64_t nFirstSlot)
{
    m_nAacGridPicture = nFirstPicture;
    m_nAacGridSlot = std::min(nFirstSlot, nFirstPicture);
    m_nAacGridStep = nStep > 0 ? nStep : 0;
}

int CStreamConvBase::AacGridLeadIn(int64_t* pnAnchor) const
{
    if (m_nAacGridStep <= 0 || m_nAacGridStep > kMaxAacGridStep || !m_bAacAnchored ||
        !m_pAudioToAAC)
        return 0;
    // The priming's start as StampAac will stamp it, and how far it lies
    // before the picture; a priming that starts after the picture is placed
    // by the packer's own silence.
    const int64_t nDelayTicks = int64_t(m_pAudioToAAC->GetDelay()) * 90000 / m_nAacRate;
    // Sound from the first picture's decode slot on, before it is shown,
    // starts at the picture shown, where the priming then still starts
    // within the reorder delay: the packer puts no chunks in front.
    const bool bInDelay = m_nAacAnchor >= m_nAacGridSlot && m_nAacAnchor < m_nAacGridPicture;
    const int64_t nFrom = bInDelay ? m_nAacGridPicture : m_nAacAnchor;
    if (m_nAacGridSlot < m_nAacGridPicture && nFrom - nDelayTicks >= m_nAacGridSlot) {
        const int64_t nSkip = bInDelay ? ((__int128(m_nAacGridPicture) - m_nAacAnchor) * m_nAacRate + 45000) / 90000 : 0;
        if (nSkip <= 0 || nSkip > INT32_MAX)
            return 0;
        *pnAnchor = m_nAacAnchor + nSkip * 90000 / m_nAacRate;
        return -int(nSkip);
    }
    const __int128 nLead = __int128(m_nAacGridPicture) - m_nAacAnchor + nDelayTicks;
    if (nLead <= 0 || nLead > kMaxAacSilenceTicks)
        return 0;
    const __int128 nSteps = (nLead + m_nAacGridStep - 1) / m_nAacGridStep;
    // The silence starts where the priming then ends: its samples reach the
    // first sample's stamp to the nearest, less than a step of them.
    const int64_t nAnchor = int64_t(m_nAacGridPicture - nSteps * m_nAacGridStep + nDelayTicks);
    const int64_t nSilence =
        int64_t(((__int128(m_nAacAnchor) - nAnchor) * m_nAacRate + 45000) / 90000);
    if (nSilence <= 0)
        return 0;
    *pnAnchor = nAnchor;
    return int(nSilence);
}

void CStreamConvBase::StampAac(PackageFrame* pPackage, int nDelay)
{
    // The encoder's output starts nDelay samples before its input: its
    // first frame (the priming) is stamped that far before the first
    // sample, so that every sample a decoder gives plays at its own time.
    int64_t nFirst = m_nAacFramesOut * kAacFrameSamples - nDelay;
    ++m_nAacFramesOut;
    int64_t nPts = m_nAacAnchor + nFirst * 90000 / m_nAacRate;
    // Its samples before the first one the encoder was given are priming,
    // those past the last one given pad it.
    pPackage->nPrimingSamples = uint16_t(std::clamp<int64_t>(-nFirst, 0, kAacFrameSamples));
    pPackage->nPaddingSamples = uint16_t(
        std::clamp<int64_t>(nFirst + kAacFrameSamples - m_nAacSamplesIn, 0, kAacFrameSamples));
    pPackage->nTimeFlags = PACKAGE_TIME_PTS;
    pPackage->nPts = nPts;
    pPackage->nDts = 0;
    pPackage->nTimeStamp = nPts > 0 ? uint32_t(nPts / 90) : 0;
}

void CStreamConvBase::OnPackageOutput(PackageOutputData* pData, void* pUser)
{
    CStreamConvBase* pThis = static_cast<CStreamConvBase*>(pUser);
    if (pThis && pData)
        pThis->OnOutput(*pData);
}

uint8_t* CStreamConvBase::OnPackageRoom(size_t nNeed, size_t* pnRoom, void* pUser)
{
    CStreamConvBase* pThis = static_cast<CStreamConvBase*>(pUser);
    if (pThis && pThis->m_bFileRoom && pThis->m_kind == OutputFile && !pThis->m_pfnData &&
        pThis->m_file.isOpen())
        return pThis->m_file.room(nNeed, pnRoom);
    // Room only where the block then goes to the same stream callback.
    if (!pThis || !pThis->m_pfnRoom || !pThis->OutputsToStream() || nNeed > size_t(INT32_MAX))
        return nullptr;
    int nRoom = 0;
    uint8_t* p = pThis->m_pfnRoom(int(nNeed), &nRoom, pThis->m_pUser);
    if (!p || nRoom < 0 || size_t(nRoom) < nNeed)
        return nullptr;
    *pnRoom = size_t(nRoom);
    return p;
}

void CStreamConvBase::OnOutput(const PackageOutputData& data)
{
    switch (m_kind) {
    case OutputFile:
        if (m_pfnData) {
            m_pfnData(data.pData, int(data.nDataLen), int64_t(data.nPosition64),
                      int64_t(data.nSeekOrigin), m_pUser);
        } else if (m_file.isOpen()) {
            if (!m_file.seek(int64_t(data.nPosition64), data.nSeekOrigin))
                return;
            if (m_file.write(data.pData, data.nDataLen) < int64_t(data.nDataLen) && m_bKeepStatus)
                m_nStatus = SC_CONVERT_WRITE_FAILED;
        } else if (m_bKeepStatus) {
            m_nStatus = SC_CONVERT_WRITE_FAILED;
        }
        break;
    case OutputStream:
        if (m_pfnStream)
            m_pfnStream(data.pData, int(data.nDataLen), m_pUser);
        else if (m_bKeepStatus)
            m_nStatus = SC_CONVERT_WRITE_FAILED;
        break;
    case OutputNone:
        if (m_bKeepStatus)
            m_nStatus = SC_CONVERT_WRITE_FAILED;
        break;
    }
}

} // namespace StreamConvertor
} // namespace Kavro
