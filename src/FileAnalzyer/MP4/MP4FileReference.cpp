// CMP4File's search for a reference recording: the whole recordings beside
// a cut one (nearest in time first) or the one named, each read for its
// streams and judged against the file's first pictures. Assumes the
// recovery's rooms (MdatRecovery*.cpp) for the judging; the walk itself
// runs in MP4FileRecover.cpp.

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

} // namespace

void CMP4File::SetReference(const char* pszPath)
{
    m_strReference = pszPath != nullptr ? pszPath : "";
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
        CMdatRecovery::TimingOfTrack(*pPictures, &streams);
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
        for (int i = 0; i < 32 && pPictures->GetCurFrame(&frame, &index) == 0; ++i) {
            if (i == 0)
                streams.bOpensInGroup = frame.nFrameSubType != FRAME_SUBTYPE_I;
            nFirstShown = std::min(nFirstShown, frame.nPts);
        }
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

} // namespace StreamParser
} // namespace Kavro
