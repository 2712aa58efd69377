#include "FileAnalzyer/MP4/MP4File.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "ESParse/ESParser.h"
#include "ESParse/MPEG2ESParser.h"
#include "FileAnalzyer/MP4/MdatRecovery.h"
#include "FileAnalzyer/MP4/Mp4Box.h"
#include "FileAnalzyer/StatedInfo.h"
#include "StreamAnalzyer/MPEG-2/VideoESParser.h"
#include "StreamAnalzyer/MediaHelper.h"
#include "StreamAnalzyer/SPLog.h"

namespace Kavro {
namespace StreamParser {

namespace {

// Bytes of a sample looked at for in-band parameter sets.
const int kHeadLen = 256;
// The search reads this much around a box header it does not know.
const int kScanWindow = 1024;

} // namespace

CMP4File::CMP4File() : m_bReadData(true), m_nFileSize(0), m_nMoovSize(0), m_nFrameCount(0)
{
    memset(m_abyAdts, 0, sizeof(m_abyAdts));
}

CMP4File::~CMP4File() {}

bool CMP4File::IsTopLevelBox(uint32_t nType)
{
    static const uint32_t kTypes[] = {Mp4Code("free"), Mp4Code("ftyp"), Mp4Code("mdat"),
                                      Mp4Code("meta"), Mp4Code("mfra"), Mp4Code("moof"),
                                      Mp4Code("moov"), Mp4Code("pdin"), Mp4Code("skip")};
    for (uint32_t n : kTypes) {
        if (n == nType)
            return true;
    }
    return false;
}

int CMP4File::ParseFileRange(CSPSmartPtr<IFileManipulate>*, IIndexCallBack*, int64_t, int64_t)
{
    return PARSER_OK;
}

int CMP4File::ParseFile(CSPSmartPtr<IFileManipulate>* pFile, IIndexCallBack* pSink)
{
    if (pFile == nullptr || !*pFile)
        return PARSER_ERR_PARAM;
    m_nProgress = 0;
    m_pIndexSink = pSink;
    {
        CSPSmartPtr<IFileManipulate> reopened =
            CreateFileManip((*pFile)->GetFileName().c_str(), FILE_MANIP_READ);
        std::lock_guard<std::mutex> guard(m_ownFileLock);
        m_ownFile = reopened;
        if (!m_ownFile || !m_ownFile->IsOpen()) {
            m_nProgress = 100;
            return PARSER_ERR_FILE_OPEN;
        }
        const int64_t nSize = m_ownFile->GetSize();
        m_nFileSize = nSize > 0 ? static_cast<uint64_t>(nSize) : 0;
    }
    if (!m_pCursor) {
        m_pCursor.reset(new (std::nothrow) CFileCursor(*pFile));
        if (!m_pCursor) {
            m_nProgress = 100;
            return PARSER_ERR_NO_MEMORY;
        }
    }
    int nResult = FindMoov();
    if (nResult == PARSER_OK)
        nResult = ParseMoov();
    // No movie box, or one cut before its sample tables: the recording was
    // cut before its index was written; its samples are found without one.
    if (nResult == PARSER_ERR_NO_MEMORY)
        return m_nProgress = 100, nResult;
    // A movie box cut anywhere lends what it got to: its tables would give
    // fewer samples than the media data holds, or a track cut before its
    // description none at all.
    if (nResult != PARSER_OK ||
        (m_pMoov && !m_pMoov->IsFragmented() &&
         (m_bMoovCut || (m_pMoov->GetVideoTrack() != nullptr && m_pMoov->GetTotalFrames() == 0)))) {
        nResult = Recover();
        m_nProgress = 100;
        return nResult;
    }
    nResult = CallBackFrameList();
    // The walk is over: the tables and the box bytes they refer to go.
    m_pMoov->ReleaseTables();
    m_pMoovBytes.reset();
    m_nProgress = 100;
    return nResult == PARSER_OK ? PARSER_OK : PARSER_ERR_NO_MEMORY;
}

int CMP4File::FindMoov()
{
    if (!m_pCursor)
        return PARSER_ERR_FILE_FORMAT;
    std::unique_ptr<uint8_t[]> pWindow(new (std::nothrow) uint8_t[kScanWindow]);
    if (!pWindow)
        return PARSER_ERR_NO_MEMORY;
    uint64_t nPos = 0;
    while (!m_bStop && nPos < m_nFileSize) {
        if (!m_pCursor->Seek(nPos))
            break;
        const int64_t nRead = m_pCursor->Read(pWindow.get(), kScanWindow);
        if (nRead < 8)
            break;
        Mp4BoxHeader h;
        const uint8_t* p = pWindow.get();
        if (IsTopLevelBox(ReadBE32(p + 4))) {
            if (!ReadBoxHeader(p, m_nFileSize - nPos, &h))
                break;
            if (h.nType == Mp4Code("moov"))
                return m_pCursor->Seek(nPos) ? PARSER_OK : PARSER_ERR_FILE_FORMAT;
            nPos += h.nSize;
            continue;
        }
        // Not a box we know: look for the next known type in the window. The
        // windows overlap so that a type split between two is still seen.
        int64_t nFound = -1;
        for (int64_t i = 5; i + 4 <= nRead; ++i) {
            if (IsTopLevelBox(ReadBE32(p + i))) {
                nFound = i - 4;
                break;
            }
        }
        nPos += nFound > 0 ? static_cast<uint64_t>(nFound) : static_cast<uint64_t>(nRead - 7);
    }
    return PARSER_ERR_FILE_FORMAT;
}

int CMP4File::ParseMoov()
{
    if (!m_pCursor)
        return PARSER_ERR_FILE_FORMAT;
    const uint64_t nPos = m_pCursor->GetPos();
    uint8_t abyHeader[16] = {0};
    const int64_t nRead = m_pCursor->Read(abyHeader, sizeof(abyHeader));
    Mp4BoxHeader h;
    // The box is cut to the file: a movie box cut short by the end of the
    // file is parsed as far as it goes.
    if (nRead < 8 || nPos >= m_nFileSize || !ReadBoxHeader(abyHeader, m_nFileSize - nPos, &h))
        return PARSER_ERR_FILE_FORMAT;
    const uint64_t nSize = h.nSize;
    if (nSize > kMaxMoovSize)
        return PARSER_ERR_FILE_FORMAT;
    // The size it states runs past the end: cut before it was written whole.
    const uint64_t nStated =
        ReadBE32(abyHeader) == 1 && nRead >= 16 ? ReadBE64(abyHeader + 8) : ReadBE32(abyHeader);
    m_bMoovCut = nStated > m_nFileSize - nPos;
    m_pMoovBytes.reset(new (std::nothrow) uint8_t[nSize]);
    if (!m_pMoovBytes)
        return PARSER_ERR_NO_MEMORY;
    if (!m_pCursor->Seek(nPos))
        return PARSER_ERR_FILE_FORMAT;
    m_nMoovSize =
        static_cast<uint64_t>(m_pCursor->Read(m_pMoovBytes.get(), static_cast<int64_t>(nSize)));
    if (m_nMoovSize < 16)
        return PARSER_ERR_FILE_FORMAT;
    m_pMoov.reset(new (std::nothrow) CMoovBox);
    if (!m_pMoov)
        return PARSER_ERR_NO_MEMORY;
    if (m_pMoov->Init(m_pMoovBytes.get(), m_nMoovSize, m_nFileSize) == 0)
        return PARSER_ERR_FILE_FORMAT;
    m_pMoov->GetStatedInfo(&m_stated);
    // The samples of the fragments are counted first, so that the statistics
    // that reach the sink before the first frame hold them.
    if (m_pMoov->IsFragmented()) {
        const int nResult = WalkFragments(false);
        if (nResult != PARSER_OK)
            return nResult;
    }
    ParseStatistics statistics;
    memset(&statistics, 0, sizeof(statistics));
    m_nFrameCount = 0;
    if (m_pMoov->GetStatistics(&statistics) == 0) {
        statistics.nFileSize = static_cast<uint32_t>(m_nFileSize);
        m_nFrameCount = static_cast<int32_t>(statistics.nFrameCount);
        m_statistics = statistics;
        if (m_pIndexSink != nullptr)
            m_pIndexSink->OnFinish(&statistics);
    }
    return PARSER_OK;
}

int CMP4File::CallBackFrameList()
{
    const int64_t nMoovFrames = m_pMoov->GetWalkFrames();
    const bool bFollow = m_pMoov->GetFollowedSounds() > 0;
    // The chosen track is expected from the start.
    m_soundFollow.SetExpectedRank(0);
    for (int64_t i = 0; i < nMoovFrames && !m_bStop; ++i) {
        IndexInfo stIndex;
        FrameInfo stFrame;
        if (m_pMoov->GetNextFrame(&stFrame, &stIndex) != 0) {
            SP_LOG(SP_LOG_WARN, "FrameCount not correctly! expect %lld, actually %lld\n",
                   static_cast<long long>(nMoovFrames), static_cast<long long>(i + 1));
            break;
        }
        const CTrackBox* pVideo = m_pMoov->GetVideoTrack();
        const uint32_t nDescription =
            stFrame.nFrameType == FRAME_TYPE_VIDEO && pVideo ? pVideo->GetFrameDescription() : 1;
        const int nResult = bFollow && stFrame.nFrameType == FRAME_TYPE_AUDIO
                                ? FollowSound(&stIndex, &stFrame, m_pMoov->GetFrameSound())
                                : IndexFrame(&stIndex, &stFrame, nDescription);
        if (nResult != PARSER_OK)
            return PARSER_ERR_NO_MEMORY;
        const int nPercent = static_cast<int>(i * 100 / nMoovFrames);
        m_nProgress = nPercent > 99 ? 99 : nPercent;
    }
    // The sound that went on from another track past the chosen one's end.
    if (bFollow && !m_bStop) {
        m_nFollowError = PARSER_OK;
        m_soundFollow.Flush([this](HeldAudioPacket& held) { DeliverHeld(held); });
        if (m_nFollowError != PARSER_OK)
            return PARSER_ERR_NO_MEMORY;
    }
    if (m_pMoov->IsFragmented() && WalkFragments(true) != PARSER_OK)
        return PARSER_ERR_NO_MEMORY;
    // A video track none of whose pictures could be read (damage) is in the
    // source all the same: its pictures are left out, not absent.
    if (m_pMoov->GetVideoTrack() != nullptr && m_nVideoIndexed == 0 && !m_bStop)
        m_bVideoLeftOut = true;
    m_nProgress = 100;
    return PARSER_OK;
}

void CMP4File::GetUndeliveredTracks(int* pnVideo, int* pnAudio) const
{
    *pnVideo = m_bVideoLeftOut ? 1 : 0;
    *pnAudio = m_pRecovery && m_pRecovery->SoundLeftOut() ? 1 : 0;
}

void CMP4File::GetSourceInfo(SourceInfo* pInfo) const
{
    CopyStatedInfo(m_stated, pInfo);
    if (m_bRecovery) {
        pInfo->nRecovered = m_pRecovery && m_pRecovery->GetPictures() > 0 ? 1 : 0;
        pInfo->nRecoveryMissing = m_nRecoveryMissing;
        snprintf(pInfo->szReference, sizeof(pInfo->szReference), "%s", m_strReferenceUsed.c_str());
        pInfo->nRecoveryTaken = m_strReferenceUsed.empty() ? 0 : m_nRecoveryTaken;
    }
    if (m_pMoov) {
        pInfo->nOtherVideoTracks = m_pMoov->GetOtherVideoTracks();
        pInfo->nOtherAudioTracks = m_pMoov->GetOtherAudioTracks();
    }
}

int CMP4File::FollowSound(IndexInfo* pIndex, FrameInfo* pFrame, int nSound)
{
    // What the walk passes over anyway has no say in the sound.
    if ((pFrame->byEditFlags & FRAME_EDIT_LEFT_OUT) ||
        pFrame->nParseState == PARSE_STATE_BAD_HEADER)
        return PARSER_OK;
    CSoundFollow::Packet packet;
    packet.nStream = nSound;
    packet.nRank = nSound;
    packet.bTimed = true;
    packet.nStartMs = pFrame->nPts >= 0 ? pFrame->nPts / 90 : -((-pFrame->nPts + 89) / 90);
    m_nFollowError = PARSER_OK;
    const CSoundFollow::Verdict verdict = m_soundFollow.Put(
        packet, nSound == 0,
        [&]() {
            return HeldAudioPacket::InFile(*pFrame, pIndex->nFrameOffset,
                                           static_cast<uint32_t>(nSound));
        },
        [this](HeldAudioPacket& held) { DeliverHeld(held); });
    if (m_nFollowError != PARSER_OK)
        return m_nFollowError;
    return verdict == CSoundFollow::kPass ? IndexFrame(pIndex, pFrame, 1, nSound) : PARSER_OK;
}

void CMP4File::DeliverHeld(HeldAudioPacket& held)
{
    if (m_nFollowError != PARSER_OK)
        return;
    IndexInfo stIndex = held.IndexAtOffset();
    FrameInfo stFrame = held.stFrame;
    m_nFollowError = IndexFrame(&stIndex, &stFrame, 1, static_cast<int>(held.nCode));
}

int CMP4File::SoundOf(int nIndex) const
{
    auto it = std::upper_bound(m_soundRuns.begin(), m_soundRuns.end(), nIndex,
                               [](int n, const std::pair<int, int>& run) { return n < run.first; });
    return it == m_soundRuns.begin() ? 0 : std::prev(it)->second;
}

int CMP4File::IndexFrame(IndexInfo* pIndex, FrameInfo* pFrame, uint32_t nDescription, int nSound)
{
    if (pFrame->nFrameType == FRAME_TYPE_VIDEO && pFrame->nEncodeType == ENCODE_UNKNOWN) {
        if (!m_bVideoLeftOut.exchange(true))
            SP_LOG(SP_LOG_WARN, "video codec not known, its samples are not delivered\n");
        return PARSER_OK;
    }
    // Outside the edits and needed by nothing shown.
    if (pFrame->byEditFlags & FRAME_EDIT_LEFT_OUT)
        return PARSER_OK;
    if (pFrame->nParseState == PARSE_STATE_BAD_HEADER) {
        SP_LOG(SP_LOG_WARN, "sample %d outside the file, skipped\n", pFrame->nSequence);
        return PARSER_OK;
    }
    const int nData = ReadFrameData(pIndex, pFrame, m_bReadData, true, nDescription, nSound);
    if (nData == -2)
        return PARSER_ERR_NO_MEMORY;
    if (nData != 0)
        return PARSER_OK; // bytes that cannot be read: the sample is not indexed
    const int nAdd = m_index.AddIndex(pIndex, pFrame);
    if (nAdd == PARSER_ERR_NO_MEMORY)
        return nAdd;
    // A frame whose kind could not be told (no sync table, no parser for
    // its codec) is not indexed.
    if (nAdd == PARSER_OK && pFrame->nFrameType == FRAME_TYPE_VIDEO) {
        ++m_nVideoIndexed;
        if (nDescription != m_nLastDescription) {
            try {
                m_descriptionRuns.emplace_back(pIndex->nIndex, nDescription);
            } catch (const std::bad_alloc&) {
                return PARSER_ERR_NO_MEMORY;
            }
            m_nLastDescription = nDescription;
        }
    }
    if (nAdd == PARSER_OK && pFrame->nFrameType == FRAME_TYPE_AUDIO && nSound != m_nLastSound) {
        try {
            std::lock_guard<std::mutex> guard(m_ownFileLock);
            m_soundRuns.emplace_back(pIndex->nIndex, nSound);
        } catch (const std::bad_alloc&) {
            return PARSER_ERR_NO_MEMORY;
        }
        m_nLastSound = nSound;
    }
    if (nAdd == PARSER_OK && m_pIndexSink != nullptr && m_pIndexSink->OnIndex(pIndex, pFrame) < 0)
        m_bReadData = false;
    return PARSER_OK;
}

int CMP4File::WalkFragments(bool bIndex)
{
    uint64_t nPos = 0;
    uint8_t abyHeader[16];
    m_nClaimedBytes = 0;
    m_nPrecedingDataStart = m_nPrecedingDataEnd = 0;
    m_nClaimedUpTo = 0;
    while (!m_bStop && m_nFileSize - nPos >= 8) {
        bool bRead = false;
        {
            std::lock_guard<std::mutex> guard(m_ownFileLock);
            const int nHead = m_nFileSize - nPos >= 16 ? 16 : 8;
            bRead = ReadAt(nPos, abyHeader, nHead);
        }
        Mp4BoxHeader h;
        if (!bRead || !ReadBoxHeader(abyHeader, m_nFileSize - nPos, &h))
            break;
        if (h.nType == Mp4Code("mdat")) {
            // Some writers put a fragment's data in front of its "moof".
            m_nPrecedingDataStart = nPos + h.nHeaderLen;
            m_nPrecedingDataEnd = std::min(m_nFileSize, nPos + h.nSize);
        } else if (h.nType == Mp4Code("moof")) {
            if (h.nSize > kMaxMoofSize) {
                SP_LOG(SP_LOG_WARN, "moof of %llu bytes passed over\n",
                       static_cast<unsigned long long>(h.nSize));
            } else {
                bool bBytes = false;
                try {
                    m_moofBytes.resize(static_cast<size_t>(h.nSize));
                } catch (const std::bad_alloc&) {
                    return PARSER_ERR_NO_MEMORY;
                }
                {
                    std::lock_guard<std::mutex> guard(m_ownFileLock);
                    bBytes = ReadAt(nPos, m_moofBytes.data(), static_cast<int>(h.nSize));
                }
                if (bBytes) {
                    // Data an earlier fragment took from is none of this one's.
                    if (m_nPrecedingDataStart < m_nClaimedUpTo)
                        m_nPrecedingDataStart = m_nPrecedingDataEnd = 0;
                    FindFragmentData(nPos + h.nSize);
                    const int nResult = ParseMoof(m_moofBytes.data(), h.nSize, nPos, bIndex);
                    if (nResult != PARSER_OK)
                        return nResult;
                }
            }
            if (bIndex) {
                const uint64_t nPercent = nPos * 100 / m_nFileSize;
                m_nProgress = static_cast<int32_t>(nPercent > 99 ? 99 : nPercent);
            }
        }
        nPos += h.nSize;
    }
    // The decode times start again for the indexing walk.
    for (int nTrack = 0; nTrack < 2; ++nTrack) {
        if (CTrackBox* pTrack = m_pMoov->GetTrack(nTrack))
            pTrack->SetFragmentTime(0);
    }
    return PARSER_OK;
}

void CMP4File::FindFragmentData(uint64_t nAfterMoof)
{
    m_nFragmentDataStart = nAfterMoof;
    m_nFragmentDataEnd = m_nFileSize;
    uint8_t abyHeader[16];
    bool bRead = false;
    if (nAfterMoof <= m_nFileSize && m_nFileSize - nAfterMoof >= 8) {
        std::lock_guard<std::mutex> guard(m_ownFileLock);
        bRead = ReadAt(nAfterMoof, abyHeader, m_nFileSize - nAfterMoof >= 16 ? 16 : 8);
    }
    Mp4BoxHeader h;
    if (bRead && ReadBoxHeader(abyHeader, m_nFileSize - nAfterMoof, &h) &&
        h.nType == Mp4Code("mdat")) {
        m_nFragmentDataStart = nAfterMoof + h.nHeaderLen;
        m_nFragmentDataEnd = std::min(m_nFileSize, nAfterMoof + h.nSize);
    } else {
        // Data elsewhere: anywhere behind the file's start, within the file.
        m_nFragmentDataStart = 0;
    }
}

bool CMP4File::ClaimSampleBytes(uint64_t nOffset, uint64_t nSize)
{
    auto inside = [nOffset, nSize](uint64_t nStart, uint64_t nEnd) {
        return nOffset >= nStart && nOffset <= nEnd && nSize <= nEnd - nOffset;
    };
    if (!inside(m_nFragmentDataStart, m_nFragmentDataEnd) &&
        !inside(m_nPrecedingDataStart, m_nPrecedingDataEnd))
        return false;
    if (nSize > m_nFileSize - m_nClaimedBytes)
        return false;
    if (nSize == 0)
        return true;
    const uint64_t nEnd = nOffset + nSize;
    auto next = m_claimed.upper_bound(nOffset);
    if (next != m_claimed.end() && next->first < nEnd)
        return false;
    auto prev = next == m_claimed.begin() ? m_claimed.end() : std::prev(next);
    if (prev != m_claimed.end() && prev->second > nOffset)
        return false;
    // Neighbouring ranges are joined: a run of samples is one range.
    try {
        if (prev != m_claimed.end() && prev->second == nOffset) {
            prev->second = nEnd;
        } else {
            prev = m_claimed.emplace(nOffset, nEnd).first;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (next != m_claimed.end() && next->first == nEnd) {
        prev->second = next->second;
        m_claimed.erase(next);
    }
    m_nClaimedBytes += nSize;
    m_nClaimedUpTo = std::max(m_nClaimedUpTo, nEnd);
    return true;
}

int CMP4File::ParseMoof(const uint8_t* p, uint64_t nLen, uint64_t nMoofPos, bool bIndex)
{
    m_fragmentSamples.clear();
    m_claimed.clear();
    uint64_t nPos = 8;
    uint64_t nDataEnd = nMoofPos;
    bool bFirst = true;
    Mp4BoxHeader h;
    while (nPos < nLen && ReadBoxHeader(p + nPos, nLen - nPos, &h)) {
        if (h.nType == Mp4Code("traf")) {
            const int nResult = ParseTraf(p + nPos + h.nHeaderLen, h.nSize - h.nHeaderLen, nMoofPos,
                                          bFirst, &nDataEnd, bIndex);
            if (nResult != PARSER_OK)
                return nResult;
            bFirst = false;
        }
        nPos += h.nSize;
    }
    return bIndex ? FlushFragmentSamples() : PARSER_OK;
}

int CMP4File::FlushFragmentSamples()
{
    // Both tracks of a fragment in decode-time order, video first on a tie.
    std::stable_sort(m_fragmentSamples.begin(), m_fragmentSamples.end(),
                     [](const FragmentSample& a, const FragmentSample& b) {
                         return a.nTimeMs != b.nTimeMs ? a.nTimeMs < b.nTimeMs
                                                       : a.nTrack < b.nTrack;
                     });
    for (const FragmentSample& s : m_fragmentSamples) {
        if (m_bStop)
            break;
        CTrackBox* pTrack = m_pMoov->GetTrack(s.nTrack);
        if (pTrack == nullptr)
            continue;
        IndexInfo stIndex;
        FrameInfo stFrame;
        memset(&stIndex, 0, sizeof(stIndex));
        memset(&stFrame, 0, sizeof(stFrame));
        pTrack->GetFragmentFrame(s.sample, &stFrame, &stIndex);
        m_pMoov->SetFrameDate(&stFrame);
        const int nResult =
            IndexFrame(&stIndex, &stFrame, s.nTrack == 0 ? s.sample.nDescription : 1);
        if (nResult != PARSER_OK)
            return nResult;
    }
    m_fragmentSamples.clear();
    return PARSER_OK;
}

int CMP4File::ParseTraf(const uint8_t* p, uint64_t nLen, uint64_t nMoofPos, bool bFirst,
                        uint64_t* pnDataEnd, bool bIndex)
{
    Mp4BoxHeader h;
    const int64_t nTfhd = FindChildBox(p, nLen, Mp4Code("tfhd"), &h);
    if (nTfhd < 0 || h.nSize < 16)
        return PARSER_OK;
    const uint8_t* pTfhd = p + nTfhd;
    const uint32_t nTfhdFlags = ReadBE32(pTfhd + 8) & 0xFFFFFF;
    int nTrack = 0;
    CTrackBox* pTrack = m_pMoov->FindTrack(ReadBE32(pTfhd + 12), &nTrack);
    if (pTrack == nullptr)
        return PARSER_OK;
    // The optional fields of the header, in their order.
    uint64_t nField = 16;
    auto field = [&](uint32_t nFlag, uint64_t nBytes, uint64_t* pValue) {
        if ((nTfhdFlags & nFlag) == 0)
            return false;
        if (nField + nBytes > h.nSize) {
            nField = h.nSize;
            return false;
        }
        *pValue = nBytes == 8 ? ReadBE64(pTfhd + nField) : ReadBE32(pTfhd + nField);
        nField += nBytes;
        return true;
    };
    uint64_t nBase = 0, nValue = 0;
    bool bBase = field(0x1, 8, &nBase);
    uint64_t nDescription = 1;
    field(0x2, 4, &nDescription);
    uint32_t nDefDuration = pTrack->GetTrexDuration();
    uint32_t nDefSize = pTrack->GetTrexSize();
    uint32_t nDefFlags = pTrack->GetTrexFlags();
    if (field(0x8, 4, &nValue))
        nDefDuration = static_cast<uint32_t>(nValue);
    if (field(0x10, 4, &nValue))
        nDefSize = static_cast<uint32_t>(nValue);
    if (field(0x20, 4, &nValue))
        nDefFlags = static_cast<uint32_t>(nValue);
    if (!bBase)
        nBase = (nTfhdFlags & 0x20000) != 0 || bFirst ? nMoofPos : *pnDataEnd;

    uint64_t nTime = pTrack->GetFragmentTime();
    const int64_t nTfdt = FindChildBox(p, nLen, Mp4Code("tfdt"), &h);
    if (nTfdt >= 0 && h.nSize >= 16)
        nTime = p[nTfdt + 8] == 1 && h.nSize >= 20 ? ReadBE64(p + nTfdt + 12)
                                                   : ReadBE32(p + nTfdt + 12);

    int64_t nCount = 0;
    uint32_t nMaxSize = 0;
    uint64_t nDataPos = nBase;
    uint64_t nPos = 0;
    while (nPos < nLen && ReadBoxHeader(p + nPos, nLen - nPos, &h)) {
        const uint8_t* pRun = p + nPos;
        nPos += h.nSize;
        if (h.nType != Mp4Code("trun") || h.nSize < 16)
            continue;
        const uint32_t nFlags = ReadBE32(pRun + 8) & 0xFFFFFF;
        uint64_t nSamples = ReadBE32(pRun + 12);
        uint64_t nAt = 16;
        if ((nFlags & 0x1) != 0) {
            if (nAt + 4 > h.nSize)
                continue;
            nDataPos = nBase + static_cast<uint64_t>(static_cast<int64_t>(
                                   static_cast<int32_t>(ReadBE32(pRun + nAt))));
            nAt += 4;
        }
        uint32_t nFirstFlags = nDefFlags;
        bool bFirstFlags = false;
        if ((nFlags & 0x4) != 0) {
            if (nAt + 4 > h.nSize)
                continue;
            nFirstFlags = ReadBE32(pRun + nAt);
            bFirstFlags = true;
            nAt += 4;
        }
        const uint64_t nEntry = ((nFlags & 0x100) ? 4 : 0) + ((nFlags & 0x200) ? 4 : 0) +
                                ((nFlags & 0x400) ? 4 : 0) + ((nFlags & 0x800) ? 4 : 0);
        // Only as many samples as the box has entries for, or, without
        // entries, as the file has bytes for.
        if (nEntry > 0) {
            nSamples = std::min<uint64_t>(nSamples, (h.nSize - nAt) / nEntry);
        } else if (nDefSize == 0) {
            nSamples = 0;
        } else {
            const uint64_t nRoom =
                nDataPos < m_nFragmentDataEnd ? m_nFragmentDataEnd - nDataPos : 0;
            nSamples = std::min<uint64_t>(nSamples, nRoom / nDefSize);
        }
        const bool bVersion1 = pRun[8] == 1;
        for (uint64_t i = 0; i < nSamples && !m_bStop; ++i) {
            uint32_t nDuration = nDefDuration, nSize = nDefSize;
            uint32_t nSampleFlags = i == 0 && bFirstFlags ? nFirstFlags : nDefFlags;
            int64_t nCto = 0;
            if (nFlags & 0x100) {
                nDuration = ReadBE32(pRun + nAt);
                nAt += 4;
            }
            if (nFlags & 0x200) {
                nSize = ReadBE32(pRun + nAt);
                nAt += 4;
            }
            if (nFlags & 0x400) {
                nSampleFlags = ReadBE32(pRun + nAt);
                nAt += 4;
            }
            if (nFlags & 0x800) {
                const uint32_t n = ReadBE32(pRun + nAt);
                nCto = bVersion1 ? static_cast<int32_t>(n)
                                 : static_cast<int64_t>(static_cast<int32_t>(n));
                nAt += 4;
            }
            Mp4FragmentSample sample;
            sample.nOffset = nDataPos;
            sample.nSize = nSize;
            sample.nDecodeTime = nTime;
            sample.nCompositionOffset = nCto;
            sample.nDuration = nDuration;
            sample.bSync = (nSampleFlags & 0x10000) == 0;
            sample.nDescription = static_cast<uint32_t>(nDescription);
            nDataPos += nSize;
            nTime += nDuration;
            // A sample outside the file is damage and left out.
            if (sample.nOffset > m_nFileSize || nSize > m_nFileSize - sample.nOffset ||
                nSize > INT32_MAX)
                continue;
            // So is one outside the fragment's data or in bytes another sample
            // of the fragment has: runs pointed at the same bytes again would
            // index them over and over. A run without entries ends there; its
            // remaining samples only move the clock on.
            if (!ClaimSampleBytes(sample.nOffset, nSize)) {
                if (nEntry == 0) {
                    const uint64_t nLeft = nSamples - i - 1;
                    nTime += nLeft * nDuration;
                    nDataPos += nLeft * nSize;
                    break;
                }
                continue;
            }
            ++nCount;
            nMaxSize = std::max(nMaxSize, nSize);
            if (bIndex) {
                const uint32_t nScale = pTrack->GetTimescale();
                const uint64_t nMs =
                    nScale != 0
                        ? static_cast<uint64_t>(static_cast<unsigned __int128>(sample.nDecodeTime) *
                                                1000 / nScale)
                        : 0;
                m_fragmentSamples.push_back({nTrack, nMs, sample});
                if (m_fragmentSamples.size() >= kMaxFragmentSamples &&
                    FlushFragmentSamples() != PARSER_OK)
                    return PARSER_ERR_NO_MEMORY;
            }
        }
    }
    *pnDataEnd = nDataPos;
    pTrack->SetFragmentTime(nTime);
    if (!bIndex)
        pTrack->AddFragmentFrames(nCount, nMaxSize);
    return PARSER_OK;
}

bool CMP4File::ReadAt(uint64_t nOffset, void* pBuffer, int nLen)
{
    if (nLen == 0)
        return true;
    if (!m_ownFile || nLen < 0 || nOffset > m_nFileSize ||
        static_cast<uint64_t>(nLen) > m_nFileSize - nOffset)
        return false;
    return m_ownFile->Seek(static_cast<int64_t>(nOffset), 0) &&
           m_ownFile->Read(pBuffer, nLen) == nLen;
}

bool CMP4File::HasH264CodecInfo(const uint8_t* pData, int nLen)
{
    if (pData == nullptr)
        return false;
    int nPos = 0;
    while (nPos + 5 < nLen) {
        const uint32_t nNal = ReadBE32(pData + nPos);
        if (nNal < 1) {
            SP_LOG(SP_LOG_WARN, "AVC NAL has error length! %d\n", static_cast<int>(nNal));
            return false;
        }
        if ((pData[nPos + 4] & 0x1F) == 7)
            return true;
        // Units that run past the bytes given end the walk.
        if (nNal > static_cast<uint32_t>(nLen - nPos - 4))
            return false;
        nPos += static_cast<int>(nNal) + 4;
    }
    return false;
}

int CMP4File::GetCodecInfo(int nTrack, uint32_t nDescription, int nSound, const uint8_t** ppData,
                           int* pnLen) const
{
    const CTrackBox* pTrack = nTrack == 0 ? m_pMoov->GetVideoTrack() : nullptr;
    if (nTrack == 1 && nSound != 0) {
        const CTrackBox* pSound = m_pMoov->GetSoundTrack(nSound);
        if (pSound == nullptr)
            return -1;
        *ppData = pSound->GetCodecData();
        *pnLen = pSound->GetCodecDataSize();
        return 0;
    }
    if (pTrack == nullptr)
        return m_pMoov->GetCodecInfo(nTrack, ppData, pnLen);
    const CStsdBox* pStsd = pTrack->GetStsd(nDescription);
    *ppData = pStsd ? pStsd->GetCodecData() : nullptr;
    *pnLen = pStsd ? pStsd->GetCodecDataSize() : 0;
    return 0;
}

uint32_t CMP4File::DescriptionOf(int nIndex) const
{
    auto it =
        std::upper_bound(m_descriptionRuns.begin(), m_descriptionRuns.end(), nIndex,
                         [](int n, const std::pair<int, uint32_t>& run) { return n < run.first; });
    return it == m_descriptionRuns.begin() ? 1 : std::prev(it)->second;
}

int CMP4File::GetCodecPrefix(const FrameInfo* pFrame, const uint8_t* pHead, int nHeadLen,
                             uint32_t nDescription, int nSound, const uint8_t** ppPrefix,
                             int* pnPrefixLen)
{
    *ppPrefix = nullptr;
    *pnPrefixLen = 0;
    const uint8_t* pCodec = nullptr;
    int nCodecLen = 0;
    if (pFrame->nFrameType == FRAME_TYPE_VIDEO) {
        if (pFrame->nFrameSubType != FRAME_SUBTYPE_I ||
            GetCodecInfo(0, nDescription, 0, &pCodec, &nCodecLen) != 0 || nCodecLen <= 0)
            return 0;
        if (pFrame->nEncodeType == ENCODE_VIDEO_H264 && HasH264CodecInfo(pHead, nHeadLen))
            return 0;
        if (pFrame->nEncodeType == ENCODE_VIDEO_MPEG4) {
            // The frame already begins with its configuration.
            const int nCompare = nCodecLen < nHeadLen ? nCodecLen : nHeadLen;
            if (nCompare > 0 && memcmp(pHead, pCodec, static_cast<size_t>(nCompare)) == 0)
                return 0;
        }
        if (pFrame->nEncodeType == ENCODE_VIDEO_MPEG2 &&
            CMPEG2ESParser::HasSequenceHeader(pHead, static_cast<uint32_t>(nHeadLen)))
            return 0;
        *ppPrefix = pCodec;
        *pnPrefixLen = nCodecLen;
        return 0;
    }
    if (pFrame->nFrameType == FRAME_TYPE_AUDIO && pFrame->nEncodeType == ENCODE_AUDIO_AAC) {
        if (GetCodecInfo(1, 1, nSound, &pCodec, &nCodecLen) != 0 || nCodecLen < 2)
            return 0;
        if (BuildAdtsHeader(pCodec, nCodecLen, pFrame->nFrameLen, m_abyAdts) != 0)
            return -1;
        *ppPrefix = m_abyAdts;
        *pnPrefixLen = 7;
    }
    return 0;
}

bool CMP4File::CreateESParser(int nEncodeType, uint32_t nDescription)
{
    if (nEncodeType == ENCODE_VIDEO_H264_ALT)
        nEncodeType = ENCODE_VIDEO_H264;
    if (m_pESParser && m_pESParser->GetEncodeType() == nEncodeType &&
        m_nParserDescription == nDescription)
        return true;
    m_pESParser.reset();
    CESParser* pParser = nullptr;
    if (!NewVideoESParser(nEncodeType, &pParser) || pParser == nullptr)
        return false;
    m_pESParser.reset(pParser);
    // The parameter sets of the sample description, for frames without their own.
    const uint8_t* pCodec = nullptr;
    int nCodecLen = 0;
    m_nParserDescription = nDescription;
    if (m_pMoov && GetCodecInfo(0, nDescription, 0, &pCodec, &nCodecLen) == 0 && nCodecLen > 0) {
        FrameInfo stScratch;
        memset(&stScratch, 0, sizeof(stScratch));
        m_pESParser->Parse(pCodec, static_cast<uint32_t>(nCodecLen), &stScratch);
    }
    return true;
}

const CStsdBox* CMP4File::AudioStsd(int nSound) const
{
    const CTrackBox* pAudio = m_pMoov ? m_pMoov->GetSoundTrack(nSound) : nullptr;
    return pAudio ? pAudio->GetStsd() : nullptr;
}

int CMP4File::DeliveredPcmLen(const FrameInfo* pFrame, int nStoredLen, int nSound) const
{
    const CStsdBox* pStsd = pFrame->nFrameType == FRAME_TYPE_AUDIO ? AudioStsd(nSound) : nullptr;
    if (!pStsd || pStsd->GetBitsPerSample() != 24 || pFrame->nEncodeType != ENCODE_AUDIO_PCM16)
        return nStoredLen;
    return nStoredLen / 3 * 2;
}

int CMP4File::StoredPcmLen(const FrameInfo* pFrame, int nDeliveredLen, int nSound) const
{
    const CStsdBox* pStsd = pFrame->nFrameType == FRAME_TYPE_AUDIO ? AudioStsd(nSound) : nullptr;
    if (!pStsd || pStsd->GetBitsPerSample() != 24 || pFrame->nEncodeType != ENCODE_AUDIO_PCM16)
        return nDeliveredLen;
    return nDeliveredLen / 2 * 3;
}

int CMP4File::ToDeliveredPcm(uint8_t* pSample, int nLen, int nSound) const
{
    const CStsdBox* pStsd = AudioStsd(nSound);
    if (!pStsd || (pStsd->GetEncodeType() != ENCODE_AUDIO_PCM8 &&
                   pStsd->GetEncodeType() != ENCODE_AUDIO_PCM16))
        return nLen;
    const bool bBig = pStsd->IsBigEndianPcm();
    if (pStsd->GetBitsPerSample() == 24) {
        // The upper 16 bits of each sample, low byte first; the bytes are
        // moved forward in place.
        int nOut = 0;
        for (int i = 0; i + 3 <= nLen; i += 3) {
            const uint8_t byHigh = bBig ? pSample[i] : pSample[i + 2];
            const uint8_t byMid = pSample[i + 1];
            pSample[nOut++] = byMid;
            pSample[nOut++] = byHigh;
        }
        return nOut;
    }
    if (!bBig)
        return nLen;
    if (pStsd->GetBitsPerSample() == 8) {
        for (int i = 0; i < nLen; ++i)
            pSample[i] ^= 0x80; // signed to unsigned
        return nLen;
    }
    for (int i = 0; i + 1 < nLen; i += 2)
        std::swap(pSample[i], pSample[i + 1]);
    return nLen;
}

int CMP4File::ReadFrameData(IndexInfo* pIndex, FrameInfo* pFrame, bool bReadData, bool bWalk,
                            uint32_t nDescription, int nSound)
{
    std::lock_guard<std::mutex> guard(m_ownFileLock);
    const bool bVideo = pFrame->nFrameType == FRAME_TYPE_VIDEO;
    // Entries read back already carry what the walk found out.
    const bool bNeedKind = bWalk && bVideo &&
                           (pFrame->nParseState == PARSE_STATE_NO_SYNC_TABLE ||
                            pFrame->nWidth == 0 || pFrame->nHeight == 0);
    const bool bRead = bReadData || bNeedKind;
    const int nLen = pFrame->nFrameLen;
    if (nLen < 0)
        return -1;
    const uint8_t* pCodec = nullptr;
    int nCodecLen = 0;
    GetCodecInfo(bVideo ? 0 : 1, nDescription, nSound, &pCodec, &nCodecLen);
    // Room for the prefix in front of the sample, so the sample is read once
    // into place.
    const int nRoom = nCodecLen > 7 ? nCodecLen : 7;
    std::vector<uint8_t>& buffer = bWalk ? m_walkBuffer : m_readBuffer;
    uint8_t* pSample = nullptr;
    const uint8_t* pHead = nullptr;
    int nHeadLen = nLen < kHeadLen ? nLen : kHeadLen;
    // The sample's length as handed out (24-bit PCM narrowed to 16 bits),
    // read or not, so that an entry states the same length either way.
    int nDelivered = DeliveredPcmLen(pFrame, nLen, nSound);
    if (bRead) {
        const size_t nNeed = static_cast<size_t>(nRoom) + static_cast<size_t>(nLen);
        if (buffer.size() < nNeed) {
            try {
                buffer.resize(nNeed);
            } catch (const std::bad_alloc&) {
                return -2;
            }
        }
        pSample = buffer.data() + nRoom;
        if (!ReadAt(pIndex->nFrameOffset, pSample, nLen))
            return -1;
        // The sample as stored decides about in-band parameter sets, also
        // for a frame the elementary stream is about to call a key frame.
        if (bVideo) {
            m_head.assign(pSample, pSample + nHeadLen);
            pHead = m_head.data();
        }
        if (bVideo &&
            (pFrame->nEncodeType == ENCODE_VIDEO_H264 || pFrame->nEncodeType == ENCODE_VIDEO_H265))
            ConvertNalLengthToStartCode(pSample, pSample + nLen);
        if (!bVideo)
            nDelivered = ToDeliveredPcm(pSample, nLen, nSound);
        if (bNeedKind && CreateESParser(pFrame->nEncodeType, nDescription)) {
            m_pESParser->Parse(pSample, static_cast<uint32_t>(nLen), pFrame);
            // The MPEG-4 parser reads headers only: the picture's kind is
            // its VOP's coding type (a track of key pictures alone has no
            // sync table).
            if (pFrame->nParseState == PARSE_STATE_NO_SYNC_TABLE &&
                pFrame->nEncodeType == ENCODE_VIDEO_MPEG4) {
                const int nKind = m_pESParser->GetSubType(pSample, static_cast<uint32_t>(nLen));
                if (nKind >= 0)
                    pFrame->nFrameSubType = nKind;
            }
            pFrame->nParseState = PARSE_STATE_OK;
        }
    } else if (bVideo && pFrame->nFrameSubType == FRAME_SUBTYPE_I) {
        m_head.resize(static_cast<size_t>(nHeadLen));
        if (ReadAt(pIndex->nFrameOffset, m_head.data(), nHeadLen))
            pHead = m_head.data();
        else
            nHeadLen = 0;
    }
    if (pHead == nullptr)
        nHeadLen = 0;
    const uint8_t* pPrefix = nullptr;
    int nPrefixLen = 0;
    if (GetCodecPrefix(pFrame, pHead, nHeadLen, nDescription, nSound, &pPrefix, &nPrefixLen) != 0)
        return -1;
    pFrame->nFrameLen = nDelivered + nPrefixLen;
    pFrame->nFrameBodyLen = pFrame->nFrameLen;
    if (!bRead)
        return 0;
    uint8_t* pStart = pSample - nPrefixLen;
    if (nPrefixLen > 0)
        memcpy(pStart, pPrefix, static_cast<size_t>(nPrefixLen));
    if (!bWalk) {
        m_blocks.Clear();
        pStart = m_blocks.AddBlock(pStart, pFrame->nFrameLen);
        if (pStart == nullptr && pFrame->nFrameLen > 0)
            return -1;
    }
    pFrame->pFrame = pStart;
    pFrame->pFrameBody = pStart;
    return 0;
}

int CMP4File::ReadFrame(IndexInfo* pIndex, FrameInfo* pFrame)
{
    if (pIndex != nullptr && pFrame != nullptr && m_pRecovery)
        return ReadRecoveredFrame(pIndex, pFrame);
    if (pIndex == nullptr || pFrame == nullptr || !m_pMoov)
        return -1;
    IndexInfo stIndex;
    FrameInfo stFrame;
    if (m_index.GetIndex(pIndex->nIndex, &stIndex, &stFrame) != PARSER_OK)
        return -1;
    const uint32_t nDescription =
        stFrame.nFrameType == FRAME_TYPE_VIDEO ? DescriptionOf(pIndex->nIndex) : 1;
    // The entry's lengths include the prefix: take it off again.
    const uint8_t* pPrefix = nullptr;
    int nPrefixLen = 0;
    int nSound = 0;
    {
        std::lock_guard<std::mutex> guard(m_ownFileLock);
        if (stFrame.nFrameType == FRAME_TYPE_AUDIO)
            nSound = SoundOf(pIndex->nIndex);
        const int nHeadLen = stFrame.nFrameLen < kHeadLen ? stFrame.nFrameLen : kHeadLen;
        m_head.resize(static_cast<size_t>(nHeadLen > 0 ? nHeadLen : 0));
        const bool bHead = nHeadLen > 0 && ReadAt(stIndex.nFrameOffset, m_head.data(), nHeadLen);
        if (GetCodecPrefix(&stFrame, bHead ? m_head.data() : nullptr, bHead ? nHeadLen : 0,
                           nDescription, nSound, &pPrefix, &nPrefixLen) != 0)
            return -1;
    }
    stFrame.nFrameLen = StoredPcmLen(&stFrame, stFrame.nFrameLen - nPrefixLen, nSound);
    if (stFrame.nFrameLen < 0 ||
        ReadFrameData(&stIndex, &stFrame, true, false, nDescription, nSound) != 0)
        return -1;
    *pIndex = stIndex;
    *pFrame = stFrame;
    return PARSER_OK;
}

int CMP4File::GetFrameByIndex(int nIndex, IndexInfo* pIndex, FrameInfo* pFrame)
{
    if (pIndex == nullptr || pFrame == nullptr)
        return PARSER_ERR_PARAM;
    pIndex->nIndex = nIndex;
    return ReadFrame(pIndex, pFrame) == PARSER_OK ? PARSER_OK : PARSER_ERR_LIST_EMPTY;
}

} // namespace StreamParser
} // namespace Kavro
