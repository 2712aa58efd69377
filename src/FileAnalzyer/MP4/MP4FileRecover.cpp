// CMP4File's recovery of a recording cut before its index: what it knows of
// the streams (a movie box cut short, a reference recording beside the file),
// the walk of its media data, and the frames read back from it.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <new>
#include <string>

#include "FileAnalzyer/MP4/MP4File.h"
#include "FileAnalzyer/MP4/MdatRecovery.h"
#include "FileAnalzyer/MP4/Mp4Box.h"
#include "FileAnalzyer/MP4/PictureDecodeCheck.h"
#include "StreamAnalzyer/SPLog.h"

namespace Kavro {
namespace StreamParser {

namespace {

// Recordings beside the file looked at as references at most.
const size_t kMaxReferences = 32;

bool HasMovieExtension(const std::string& name)
{
    const size_t nDot = name.rfind('.');
    if (nDot == std::string::npos)
        return false;
    std::string ext = name.substr(nDot + 1);
    for (char& c : ext)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return ext == "mp4" || ext == "mov" || ext == "m4v" || ext == "3gp";
}

int64_t ModifiedTime(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_mtime)
                                                               : INT64_MIN;
}

} // namespace

void CMP4File::SetReference(const char* pszPath)
{
    m_strReference = pszPath != nullptr ? pszPath : "";
}

bool CMP4File::StreamsOfMoov(const CMoovBox& moov, RecoveryStreams* pStreams)
{
    const CTrackBox* pVideo = moov.GetVideoTrack();
    const CStsdBox* pVideoStsd = pVideo ? pVideo->GetStsd() : nullptr;
    if (pVideoStsd != nullptr && (pVideoStsd->GetEncodeType() == ENCODE_VIDEO_H264 ||
                                  pVideoStsd->GetEncodeType() == ENCODE_VIDEO_H265)) {
        pStreams->nVideoEncode = pVideoStsd->GetEncodeType();
        pStreams->nWidth = pVideoStsd->GetWidth();
        pStreams->nHeight = pVideoStsd->GetHeight();
        if (pVideoStsd->GetCodecDataSize() > 0)
            pStreams->paramSets.assign(pVideoStsd->GetCodecData(),
                                       pVideoStsd->GetCodecData() + pVideoStsd->GetCodecDataSize());
    }
    const CTrackBox* pAudio = moov.GetAudioTrack();
    const CStsdBox* pAudioStsd = pAudio ? pAudio->GetStsd() : nullptr;
    if (pAudioStsd != nullptr) {
        const int nEncode = pAudioStsd->GetEncodeType();
        const bool bKnown = nEncode == ENCODE_AUDIO_AAC || nEncode == ENCODE_AUDIO_MPEG ||
                            nEncode == ENCODE_AUDIO_MP3 || nEncode == ENCODE_AUDIO_G711A ||
                            nEncode == ENCODE_AUDIO_G711U ||
                            ((nEncode == ENCODE_AUDIO_PCM16 || nEncode == ENCODE_AUDIO_PCM8) &&
                             pAudioStsd->GetBitsPerSample() != 24);
        if (bKnown && (nEncode != ENCODE_AUDIO_AAC || pAudioStsd->GetCodecDataSize() >= 2)) {
            pStreams->nAudioEncode = nEncode;
            pStreams->nSampleRate = pAudioStsd->GetSampleRate();
            pStreams->nChannels = pAudioStsd->GetChannels();
            pStreams->nBitsPerSample = pAudioStsd->GetBitsPerSample();
            pStreams->bBigEndianPcm = pAudioStsd->IsBigEndianPcm();
            if (nEncode == ENCODE_AUDIO_AAC)
                pStreams->audioConfig.assign(pAudioStsd->GetCodecData(),
                                             pAudioStsd->GetCodecData() +
                                                 pAudioStsd->GetCodecDataSize());
        }
    }
    return pStreams->nVideoEncode != 0;
}

bool CMP4File::StreamsOfReference(const std::string& path, RecoveryStreams* pStreams,
                                  std::string* pReason)
{
    CSPSmartPtr<IFileManipulate> file = CreateFileManip(path.c_str(), FILE_MANIP_READ);
    if (!file || !file->IsOpen()) {
        *pReason = "cannot be opened";
        return false;
    }
    const int64_t nSigned = file->GetSize();
    const uint64_t nSize = nSigned > 0 ? static_cast<uint64_t>(nSigned) : 0;
    uint64_t nPos = 0;
    uint8_t aby[16];
    while (nSize - nPos >= 16) {
        if (!file->Seek(static_cast<int64_t>(nPos), 0) || file->Read(aby, 16) != 16)
            break;
        Mp4BoxHeader h;
        if (!ReadBoxHeader(aby, nSize - nPos, &h) || h.nSize < 8)
            break;
        if (h.nType == Mp4Code("moov")) {
            if (h.nSize > kMaxMoovSize || h.nSize > nSize - nPos)
                break;
            std::unique_ptr<uint8_t[]> pBytes(new (std::nothrow) uint8_t[h.nSize]);
            if (!pBytes || !file->Seek(static_cast<int64_t>(nPos), 0) ||
                file->Read(pBytes.get(), static_cast<int64_t>(h.nSize)) !=
                    static_cast<int64_t>(h.nSize))
                break;
            CMoovBox moov;
            if (moov.Init(pBytes.get(), h.nSize, nSize) == 0 || moov.GetTotalFrames() == 0) {
                *pReason = "holds no readable index";
                return false;
            }
            RecoveryStreams streams;
            if (!StreamsOfMoov(moov, &streams) || streams.paramSets.empty()) {
                *pReason = "holds no H.264 or H.265 pictures with parameter sets";
                return false;
            }
            // The reference's picture rate, from its first samples' durations.
            const CTrackBox* pVideo = moov.GetVideoTrack();
            if (pVideo != nullptr && pVideo->GetTimescale() > 0 && pVideo->GetFrameCount() > 1 &&
                pVideo->GetDuration() > 0) {
                streams.nRateNum = pVideo->GetTimescale();
                const uint64_t nTicks = static_cast<uint64_t>(pVideo->GetDuration()) /
                                        static_cast<uint64_t>(pVideo->GetFrameCount());
                streams.nRateDen =
                    nTicks > 0 && nTicks < UINT32_MAX ? static_cast<uint32_t>(nTicks) : 0;
                if (streams.nRateDen == 0)
                    streams.nRateNum = 0;
            }
            // Where its sound starts against its first picture shown (an
            // encoder's priming taken off by its edits).
            CTrackBox* pSound = moov.GetTrack(1);
            CTrackBox* pPictures = moov.GetTrack(0);
            FrameInfo frame;
            IndexInfo index;
            if (streams.nAudioEncode != 0 && pSound != nullptr && pPictures != nullptr &&
                pSound->GetCurFrame(&frame, &index) == 0) {
                const int64_t nSound = frame.nPts;
                int64_t nFirstShown = INT64_MAX;
                for (int i = 0; i < 32 && pPictures->GetCurFrame(&frame, &index) == 0; ++i)
                    nFirstShown = std::min(nFirstShown, frame.nPts);
                if (nFirstShown != INT64_MAX && nSound - nFirstShown > -90000 &&
                    nSound - nFirstShown < 90000)
                    streams.nSoundStart = nSound - nFirstShown;
            }
            *pStreams = streams;
            return true;
        }
        nPos += h.nSize;
    }
    *pReason = "holds no index";
    return false;
}

bool CMP4File::FindReference(const std::vector<CMdatRecovery::Region>& regions,
                             RecoveryStreams* pStreams)
{
    const CMdatRecovery::ReadFn read = [this](uint64_t nOffset, void* pBuffer, int nLen) {
        std::lock_guard<std::mutex> guard(m_ownFileLock);
        return ReadAt(nOffset, pBuffer, nLen);
    };
    // Whether a reference fits: same codec and picture size as what the file
    // states, the file's first picture parses with its parameter sets, and
    // its first pictures decode with them cleanly (slice headers parse alike
    // whatever picture size the sets state; a decoder's macroblocks do not).
    auto fits = [&](const RecoveryStreams& ref, std::string* pReason) {
        if (pStreams->nVideoEncode != 0 && ref.nVideoEncode != pStreams->nVideoEncode) {
            *pReason = "is of another codec";
            return false;
        }
        if (pStreams->nWidth > 0 &&
            (ref.nWidth != pStreams->nWidth || ref.nHeight != pStreams->nHeight)) {
            *pReason = "has another picture size";
            return false;
        }
        if (regions.empty() || !CMdatRecovery::FitsFirstPicture(read, regions.front(), ref)) {
            *pReason = "does not fit the file's pictures (another codec or picture size)";
            return false;
        }
        if (CMdatRecovery::FirstPicturesDecode(read, regions.front(), ref) ==
            PICTURES_DO_NOT_DECODE) {
            *pReason = "does not decode the file's pictures (another picture size)";
            return false;
        }
        return true;
    };
    auto take = [&](const RecoveryStreams& ref) {
        const int nAudio = pStreams->nAudioEncode;
        RecoveryStreams own = *pStreams;
        *pStreams = ref;
        // Parameter sets the file holds of its own stay first in line: the
        // reference's only go in front of key pictures that lack theirs.
        pStreams->nWidth = own.nWidth > 0 ? own.nWidth : ref.nWidth;
        pStreams->nHeight = own.nWidth > 0 ? own.nHeight : ref.nHeight;
        // What the file states of itself stays.
        if (nAudio != 0) {
            if (own.nAudioEncode != ref.nAudioEncode)
                pStreams->nSoundStart = own.nSoundStart;
            pStreams->nAudioEncode = own.nAudioEncode;
            pStreams->audioConfig = own.audioConfig;
            pStreams->nSampleRate = own.nSampleRate;
            pStreams->nChannels = own.nChannels;
            pStreams->nBitsPerSample = own.nBitsPerSample;
            pStreams->bBigEndianPcm = own.bBigEndianPcm;
        }
    };
    if (!m_strReference.empty()) {
        RecoveryStreams ref;
        std::string reason;
        if (StreamsOfReference(m_strReference, &ref, &reason) && fits(ref, &reason)) {
            take(ref);
            m_strReferenceUsed = m_strReference;
            return true;
        }
        m_strReferenceRefused = m_strReference + ": " + reason;
        SP_LOG(SP_LOG_WARN, "reference %s refused: %s\n", m_strReference.c_str(), reason.c_str());
        return false;
    }
    const std::string self = m_ownFile ? m_ownFile->GetFileName() : std::string();
    const size_t nSlash = self.rfind('/');
    const std::string folder = nSlash == std::string::npos ? "." : self.substr(0, nSlash);
    const int64_t nSelfTime = ModifiedTime(self);
    std::vector<std::pair<int64_t, std::string>> candidates;
    if (DIR* pDir = opendir(folder.c_str())) {
        while (dirent* pEntry = readdir(pDir)) {
            const std::string name = pEntry->d_name;
            if (!HasMovieExtension(name))
                continue;
            const std::string path = folder + "/" + name;
            if (path == self || (nSlash == std::string::npos && name == self))
                continue;
            const int64_t nTime = ModifiedTime(path);
            if (nTime == INT64_MIN)
                continue;
            const int64_t nDistance = nSelfTime > nTime ? nSelfTime - nTime : nTime - nSelfTime;
            candidates.emplace_back(nDistance, path);
        }
        closedir(pDir);
    }
    std::sort(candidates.begin(), candidates.end());
    if (candidates.size() > kMaxReferences)
        candidates.resize(kMaxReferences);
    for (const auto& candidate : candidates) {
        if (m_bStop)
            break;
        RecoveryStreams ref;
        std::string reason;
        if (StreamsOfReference(candidate.second, &ref, &reason) && fits(ref, &reason)) {
            take(ref);
            m_strReferenceUsed = candidate.second;
            return true;
        }
    }
    return false;
}

int CMP4File::Recover()
{
    m_bRecovery = true;
    const CMdatRecovery::ReadFn read = [this](uint64_t nOffset, void* pBuffer, int nLen) {
        std::lock_guard<std::mutex> guard(m_ownFileLock);
        return ReadAt(nOffset, pBuffer, nLen);
    };
    std::vector<CMdatRecovery::Region> regions;
    uint64_t nMoov = 0, nMoovLen = 0;
    if (!CMdatRecovery::FindMediaData(read, m_nFileSize, &regions, &nMoov, &nMoovLen))
        return PARSER_ERR_FILE_FORMAT;
    RecoveryStreams streams;
    // A movie box cut short still has the sample descriptions it got to.
    if (!m_pMoov && nMoovLen >= 16 && nMoovLen <= kMaxMoovSize) {
        std::unique_ptr<uint8_t[]> pBytes(new (std::nothrow) uint8_t[nMoovLen]);
        if (pBytes && read(nMoov, pBytes.get(), static_cast<int>(nMoovLen))) {
            m_pMoovBytes = std::move(pBytes);
            m_pMoov.reset(new (std::nothrow) CMoovBox);
            if (m_pMoov && m_pMoov->Init(m_pMoovBytes.get(), nMoovLen, m_nFileSize) == 0)
                m_pMoov.reset();
        }
    }
    if (m_pMoov) {
        StreamsOfMoov(*m_pMoov, &streams);
        m_pMoov->GetStatedInfo(&m_stated);
    }
    // Parameter sets of their own (in the file's first picture, or a sample
    // description) come first; a reference fills in what is missing, and an
    // explicit one is used whatever the file holds.
    bool bOwn = !regions.empty() && !streams.paramSets.empty();
    if (!bOwn && !regions.empty()) {
        RecoveryStreams probe = streams;
        for (int nCodec : {ENCODE_VIDEO_H264, ENCODE_VIDEO_H265}) {
            if (probe.nVideoEncode != 0 && probe.nVideoEncode != nCodec)
                continue;
            probe.nVideoEncode = nCodec;
            int nWidth = 0, nHeight = 0;
            if (CMdatRecovery::FitsFirstPicture(read, regions.front(), probe, &nWidth, &nHeight)) {
                // What the stream states of itself: a reference must agree.
                bOwn = true;
                streams.nVideoEncode = nCodec;
                if (streams.nWidth == 0) {
                    streams.nWidth = nWidth;
                    streams.nHeight = nHeight;
                }
                break;
            }
        }
    }
    if (!m_strReference.empty() || !bOwn || streams.nAudioEncode == 0)
        FindReference(regions, &streams);
    m_pRecovery.reset(new (std::nothrow) CMdatRecovery(streams));
    if (!m_pRecovery)
        return PARSER_ERR_NO_MEMORY;
    m_nFrameCount = 0;
    int nResult = m_pRecovery->Walk(
        read, regions,
        [this, &read](IndexInfo* pIndex, FrameInfo* pEntry, FrameInfo* pReported) -> int {
            const int nAdd = m_index.AddIndex(pIndex, pEntry);
            if (nAdd == PARSER_ERR_NO_MEMORY)
                return nAdd;
            if (nAdd != PARSER_OK)
                return PARSER_OK;
            pReported->nFrameLen = pReported->nFrameBodyLen;
            UpdateStatistics(pReported);
            if (m_pIndexSink != nullptr && m_bReadData) {
                // The walk's frames carry their bytes as ReadFrame gives them.
                if (pEntry->nFrameLen < 0)
                    return PARSER_OK;
                try {
                    m_walkBuffer.resize(static_cast<size_t>(pEntry->nFrameLen));
                } catch (const std::bad_alloc&) {
                    return PARSER_ERR_NO_MEMORY;
                }
                if (!read(pIndex->nFrameOffset, m_walkBuffer.data(), pEntry->nFrameLen) ||
                    !m_pRecovery->Deliver(*pEntry, m_walkBuffer.data(), pEntry->nFrameLen,
                                          &m_walked))
                    return PARSER_OK;
                pReported->pFrame = pReported->pFrameBody = m_walked.data();
                pReported->nFrameLen = pReported->nFrameBodyLen =
                    static_cast<int32_t>(m_walked.size());
                m_pIndexSink->OnIndex(pIndex, pReported);
            }
            return PARSER_OK;
        },
        m_bStop, &m_nProgress);
    m_nRecoveryMissing = m_pRecovery->Missing();
    // Without a picture, the parameter sets are what is missing only where
    // the data hold units at all: noise or sound alone holds no pictures.
    const bool bNoPictures = m_pRecovery->GetPictures() == 0;
    const bool bWantSets = bNoPictures && m_pRecovery->UnitsWithoutPictures();
    // A reference whose parameter sets read no picture did not fit after
    // all (its first picture's check passed by chance): it was not used.
    if (bNoPictures && !m_strReferenceUsed.empty()) {
        if (!m_strReference.empty())
            m_strReferenceRefused = m_strReference + ": does not fit the file's pictures";
        m_strReferenceUsed.clear();
    }
    if (!m_strReferenceRefused.empty())
        m_nRecoveryMissing |= RECOVERY_REFERENCE_REFUSED;
    if (bWantSets)
        m_nRecoveryMissing |= RECOVERY_MISSING_PARAMETER_SETS;
    if (m_pIndexSink != nullptr) {
        m_statistics.nFileSize = static_cast<uint32_t>(m_nFileSize);
        m_pIndexSink->OnFinish(&m_statistics);
    }
    if (nResult != PARSER_OK)
        SP_LOG(SP_LOG_ERROR, "no pictures recovered from the media data (missing %u)\n",
               m_nRecoveryMissing);
    return nResult;
}

int CMP4File::ReadRecoveredFrame(IndexInfo* pIndex, FrameInfo* pFrame)
{
    IndexInfo stIndex;
    FrameInfo stFrame;
    if (m_index.GetIndex(pIndex->nIndex, &stIndex, &stFrame) != PARSER_OK || stFrame.nFrameLen < 0)
        return -1;
    {
        std::lock_guard<std::mutex> guard(m_ownFileLock);
        try {
            m_readBuffer.resize(static_cast<size_t>(stFrame.nFrameLen));
        } catch (const std::bad_alloc&) {
            return -1;
        }
        if (!ReadAt(stIndex.nFrameOffset, m_readBuffer.data(), stFrame.nFrameLen))
            return -1;
    }
    if (!m_pRecovery->Deliver(stFrame, m_readBuffer.data(), stFrame.nFrameLen, &m_recovered))
        return -1;
    m_blocks.Clear();
    const int nLen = static_cast<int>(m_recovered.size());
    uint8_t* pBlock = m_blocks.AddBlock(m_recovered.data(), nLen);
    if (pBlock == nullptr && nLen > 0)
        return -1;
    stFrame.pFrame = stFrame.pFrameBody = pBlock;
    stFrame.nFrameLen = stFrame.nFrameBodyLen = nLen;
    *pIndex = stIndex;
    *pFrame = stFrame;
    return PARSER_OK;
}

} // namespace StreamParser
} // namespace Kavro
