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

// Whole recordings beside the file looked at as references at most, and
// files beside it looked at for a movie box at most.
const size_t kMaxReferences = 32;
const size_t kMaxCandidates = 1024;
// Top-level boxes read in search of a movie box, at most.
const int kMaxTopBoxes = 256;
// What one reference's movie box costs at most: boxes visited, bytes kept,
// entries of each sample table kept, bytes of any other box kept.
const int kMaxMoovBoxes = 4096;
const size_t kMaxMoovCopy = 16u << 20;
const uint32_t kMaxTableEntries = 4096;
const uint64_t kMaxLeafBox = 1u << 20;
// Sample durations read for the reference's timing, and the longest cycle
// they are taken to repeat in.
const uint32_t kTimingSamples = 4096;
const size_t kMaxCycle = 64;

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

bool ReadFileAt(IFileManipulate& file, uint64_t nOffset, void* pBuffer, uint64_t nLen)
{
    return nOffset <= INT64_MAX && nLen <= INT64_MAX &&
           file.Seek(static_cast<int64_t>(nOffset), 0) &&
           file.Read(pBuffer, static_cast<int64_t>(nLen)) == static_cast<int64_t>(nLen);
}

// The whole movie box among the file's top-level boxes, read by their sizes
// (a box whose size runs past the end is a cut one): false without one.
bool FindWholeMoov(IFileManipulate& file, uint64_t nFileSize, uint64_t* pnAt, uint64_t* pnSize)
{
    uint64_t nPos = 0;
    uint8_t aby[16];
    for (int i = 0; i < kMaxTopBoxes && nFileSize - nPos >= 8; ++i) {
        const uint64_t nHead = std::min<uint64_t>(16, nFileSize - nPos);
        if (!ReadFileAt(file, nPos, aby, nHead))
            return false;
        uint64_t nSize = ReadBE32(aby);
        uint64_t nHeader = 8;
        if (nSize == 1) {
            if (nHead < 16)
                return false;
            nSize = ReadBE64(aby + 8);
            nHeader = 16;
        }
        // Size 0 (to the end) is how a writer leaves the box it was cut in.
        if (nSize < nHeader || nSize > nFileSize - nPos)
            return false;
        if (ReadBE32(aby + 4) == Mp4Code("moov")) {
            *pnAt = nPos;
            *pnSize = nSize;
            return true;
        }
        nPos += nSize;
    }
    return false;
}

// A bounded copy of a movie box: containers child by child, each sample
// table cut to its first entries (its count written anew), other boxes
// whole up to kMaxLeafBox, larger ones left out.
class CMoovCopy {
public:
    explicit CMoovCopy(IFileManipulate& file) : m_file(file) {}
    bool Copy(uint64_t nAt, uint64_t nSize) { return Box(nAt, nSize, 0) && !m_out.empty(); }
    std::vector<uint8_t>& Bytes() { return m_out; }

private:
    static bool IsContainer(uint32_t nType)
    {
        return nType == Mp4Code("moov") || nType == Mp4Code("trak") || nType == Mp4Code("mdia") ||
               nType == Mp4Code("minf") || nType == Mp4Code("stbl") || nType == Mp4Code("edts");
    }
    // Bytes of one entry of a table (stsz: 4 behind its sample size), 0 for
    // a box that is no table.
    static uint32_t EntrySize(uint32_t nType)
    {
        if (nType == Mp4Code("stts") || nType == Mp4Code("ctts") || nType == Mp4Code("co64"))
            return 8;
        if (nType == Mp4Code("stsc"))
            return 12;
        if (nType == Mp4Code("stco") || nType == Mp4Code("stss") || nType == Mp4Code("stsz"))
            return 4;
        return 0;
    }
    bool Append(uint64_t nAt, uint64_t nLen)
    {
        if (nLen > kMaxMoovCopy - m_out.size())
            return false;
        const size_t nOld = m_out.size();
        m_out.resize(nOld + static_cast<size_t>(nLen));
        return ReadFileAt(m_file, nAt, m_out.data() + nOld, nLen);
    }
    bool Box(uint64_t nAt, uint64_t nSize, int nDepth)
    {
        uint8_t aby[16];
        if (++m_nBoxes > kMaxMoovBoxes || nSize < 8 || !ReadFileAt(m_file, nAt, aby, 8))
            return false;
        const uint32_t nType = ReadBE32(aby + 4);
        uint64_t nHeader = 8;
        if (ReadBE32(aby) == 1) {
            if (nSize < 16)
                return false;
            nHeader = 16;
        }
        if (m_out.size() > kMaxMoovCopy - 16)
            return false;
        const size_t nStart = m_out.size();
        // The copy's header: a 32-bit size written at the end.
        m_out.insert(m_out.end(), {0, 0, 0, 0});
        m_out.insert(m_out.end(), aby + 4, aby + 8);
        const uint32_t nEntry = EntrySize(nType);
        if (IsContainer(nType) && nDepth < 8) {
            uint64_t nPos = nAt + nHeader;
            const uint64_t nEnd = nAt + nSize;
            while (nEnd - nPos >= 8) {
                uint8_t abyChild[16];
                const uint64_t nHead = std::min<uint64_t>(16, nEnd - nPos);
                if (!ReadFileAt(m_file, nPos, abyChild, nHead))
                    break;
                Mp4BoxHeader h;
                if (!ReadBoxHeader(abyChild, nEnd - nPos, &h))
                    break;
                const size_t nBefore = m_out.size();
                if (!Box(nPos, h.nSize, nDepth + 1)) {
                    // Cut short or over the bounds: the box ends here.
                    m_out.resize(nBefore);
                    if (m_nBoxes > kMaxMoovBoxes)
                        break;
                }
                nPos += h.nSize;
            }
        } else if (nEntry != 0) {
            // Version and flags, stsz's sample size, the count.
            const uint64_t nFixed = nType == Mp4Code("stsz") ? 12 : 8;
            if (nSize < nHeader + nFixed || !Append(nAt + nHeader, nFixed))
                return false;
            uint8_t* pCount = m_out.data() + m_out.size() - 4;
            const bool bEntries = nType != Mp4Code("stsz") || ReadBE32(pCount - 4) == 0;
            uint64_t nCount = std::min<uint64_t>(ReadBE32(pCount), kMaxTableEntries);
            if (bEntries)
                nCount = std::min<uint64_t>(nCount, (nSize - nHeader - nFixed) / nEntry);
            pCount[0] = static_cast<uint8_t>(nCount >> 24);
            pCount[1] = static_cast<uint8_t>(nCount >> 16);
            pCount[2] = static_cast<uint8_t>(nCount >> 8);
            pCount[3] = static_cast<uint8_t>(nCount);
            if (bEntries && !Append(nAt + nHeader + nFixed, nCount * nEntry))
                return false;
        } else if (nSize <= kMaxLeafBox) {
            if (!Append(nAt + nHeader, nSize - nHeader))
                return false;
        } else {
            m_out.resize(nStart);
            return true;
        }
        const uint64_t nCopied = m_out.size() - nStart;
        if (nCopied > UINT32_MAX)
            return false;
        for (int i = 0; i < 4; ++i)
            m_out[nStart + static_cast<size_t>(i)] = static_cast<uint8_t>(nCopied >> (24 - 8 * i));
        return true;
    }

    IFileManipulate& m_file;
    std::vector<uint8_t> m_out;
    int m_nBoxes = 0;
};

uint64_t Gcd(uint64_t a, uint64_t b)
{
    while (b != 0) {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// The reference's picture timing: the shortest cycle its first sample
// durations repeat in (the last sample's left out: writers end it short),
// and the mean rate over them.
void TimingOfTrack(CTrackBox& track, RecoveryStreams* pStreams)
{
    const uint32_t nScale = track.GetTimescale();
    if (nScale == 0 || track.GetFrameCount() < 2)
        return;
    const uint32_t nSamples =
        std::min<uint32_t>(kTimingSamples, static_cast<uint32_t>(track.GetFrameCount()) - 1);
    std::vector<uint32_t> durations;
    durations.reserve(nSamples);
    uint64_t nTotal = 0;
    for (uint32_t i = 1; i <= nSamples; ++i) {
        const int64_t nDuration = track.GetSampleDuration(i);
        if (nDuration <= 0 || nDuration > UINT32_MAX)
            break;
        durations.push_back(static_cast<uint32_t>(nDuration));
        nTotal += static_cast<uint64_t>(nDuration);
    }
    if (durations.empty())
        return;
    for (size_t nCycle = 1; nCycle <= kMaxCycle && nCycle <= durations.size(); ++nCycle) {
        bool bRepeats = true;
        for (size_t i = nCycle; i < durations.size() && bRepeats; ++i)
            bRepeats = durations[i] == durations[i - nCycle];
        // A cycle seen once is no cycle.
        if (bRepeats && (nCycle == 1 || durations.size() >= 2 * nCycle)) {
            pStreams->durations.assign(durations.begin(),
                                       durations.begin() + static_cast<long>(nCycle));
            pStreams->nTimescale = nScale;
            nTotal = 0;
            for (size_t i = 0; i < nCycle; ++i)
                nTotal += durations[i];
            durations.resize(nCycle);
            break;
        }
    }
    uint64_t nNum = static_cast<uint64_t>(nScale) * durations.size();
    uint64_t nDen = nTotal;
    const uint64_t nGcd = Gcd(nNum, nDen);
    nNum /= nGcd;
    nDen /= nGcd;
    while (nNum > UINT32_MAX || nDen > UINT32_MAX) {
        nNum = (nNum + 1) / 2;
        nDen = (nDen + 1) / 2;
    }
    if (nNum != 0 && nDen != 0) {
        pStreams->nRateNum = static_cast<uint32_t>(nNum);
        pStreams->nRateDen = static_cast<uint32_t>(nDen);
    }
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
    uint64_t nMoov = 0, nMoovSize = 0;
    if (!FindWholeMoov(*file, nSize, &nMoov, &nMoovSize)) {
        *pReason = "holds no index";
        return false;
    }
    CMoovCopy copy(*file);
    CMoovBox moov;
    try {
        if (!copy.Copy(nMoov, nMoovSize) ||
            moov.Init(copy.Bytes().data(), copy.Bytes().size(), nSize) == 0 ||
            moov.GetTotalFrames() == 0) {
            *pReason = "holds no readable index";
            return false;
        }
    } catch (const std::bad_alloc&) {
        *pReason = "holds no readable index";
        return false;
    }
    RecoveryStreams streams;
    if (!StreamsOfMoov(moov, &streams) || streams.paramSets.empty()) {
        *pReason = "holds no H.264 or H.265 pictures with parameter sets";
        return false;
    }
    CTrackBox* pPictures = moov.GetTrack(0);
    if (pPictures != nullptr) {
        TimingOfTrack(*pPictures, &streams);
        streams.nRotation = pPictures->GetRotation();
    }
    // Where its sound starts against its first picture shown (an encoder's
    // priming taken off by its edits).
    CTrackBox* pSound = moov.GetTrack(1);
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
            *pReason = "does not decode the file's pictures (another picture size or "
                       "parameter sets)";
            return false;
        }
        return true;
    };
    // What the file states of itself stays; the reference fills in the rest.
    auto take = [&](const RecoveryStreams& ref) {
        RecoveryStreams own = *pStreams;
        *pStreams = ref;
        m_nRecoveryTaken = 0;
        pStreams->nWidth = own.nWidth > 0 ? own.nWidth : ref.nWidth;
        pStreams->nHeight = own.nWidth > 0 ? own.nHeight : ref.nHeight;
        // Parameter sets in the stream itself come first all the same: the
        // reference's only go in front of key pictures that lack theirs.
        if (!own.paramSets.empty())
            pStreams->paramSets = own.paramSets;
        else if (!m_bOwnSetsInStream)
            m_nRecoveryTaken |= RECOVERY_TOOK_PARAMETER_SETS;
        if (own.nAudioEncode != 0) {
            if (own.nAudioEncode != ref.nAudioEncode)
                pStreams->nSoundStart = own.nSoundStart;
            pStreams->nAudioEncode = own.nAudioEncode;
            pStreams->audioConfig = own.audioConfig;
            pStreams->nSampleRate = own.nSampleRate;
            pStreams->nChannels = own.nChannels;
            pStreams->nBitsPerSample = own.nBitsPerSample;
            pStreams->bBigEndianPcm = own.bBigEndianPcm;
        } else if (ref.nAudioEncode != 0) {
            m_nRecoveryTaken |= RECOVERY_TOOK_SOUND_CONFIG;
        }
        // The stream's own timing (its SPS's) wins where it has one: the walk
        // takes the reference's only for pictures without.
        if (ref.nRateNum != 0)
            m_nRecoveryTaken |= RECOVERY_TOOK_TIMING;
        if (own.nRotation >= 0)
            pStreams->nRotation = own.nRotation;
        else if (ref.nRotation > 0)
            m_nRecoveryTaken |= RECOVERY_TOOK_ROTATION;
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
            try {
                candidates.emplace_back(nDistance, path);
            } catch (const std::bad_alloc&) {
                break;
            }
        }
        closedir(pDir);
    }
    std::sort(candidates.begin(), candidates.end());
    if (candidates.size() > kMaxCandidates)
        candidates.resize(kMaxCandidates);
    // Only a whole recording serves: the cut ones beside (nearer in time as
    // a rule) are passed over by their top-level boxes, not tried.
    size_t nTried = 0;
    for (const auto& candidate : candidates) {
        if (m_bStop || nTried >= kMaxReferences)
            break;
        {
            CSPSmartPtr<IFileManipulate> file =
                CreateFileManip(candidate.second.c_str(), FILE_MANIP_READ);
            if (!file || !file->IsOpen())
                continue;
            const int64_t nSize = file->GetSize();
            uint64_t nAt = 0, nLen = 0;
            if (nSize <= 0 || !FindWholeMoov(*file, static_cast<uint64_t>(nSize), &nAt, &nLen))
                continue;
        }
        ++nTried;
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
        // A turn stated by the recording's own video track stays.
        if (m_pMoov->GetVideoTrack() != nullptr)
            streams.nRotation = m_stated.nRotation;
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
    // A reference lends what the file lacks: parameter sets, the sound's
    // configuration, the pictures' timing (the walk says whether the stream
    // had its own), their turn.
    m_bOwnSetsInStream = bOwn && streams.paramSets.empty();
    if (FindReference(regions, &streams) && (m_nRecoveryTaken & RECOVERY_TOOK_ROTATION))
        m_stated.nRotation = streams.nRotation;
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
    // A reference that lent nothing in the end (the stream timed itself,
    // stated all else) was not used.
    if (!m_pRecovery->TookGivenTiming())
        m_nRecoveryTaken &= ~static_cast<uint32_t>(RECOVERY_TOOK_TIMING);
    if (m_nRecoveryTaken == 0)
        m_strReferenceUsed.clear();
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
