/*
 * Turns a movie box held in memory into a walk over its samples. Init must come first: the movie
 * header gives the timescale and a limit on track boxes, the tracks are then parsed with these and
 * chosen, and fragment defaults go last to the tracks that were taken. After that GetNextFrame
 * merges the video, the chosen sound and the followed sounds by placed time. m_nTrackCount changes
 * its meaning on the way: it is the limit while tracks are parsed and the number of tracks taken
 * afterwards.
 */
#include "FileAnalzyer/MP4/MoovBox.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "FileAnalzyer/MP4/Mp4Box.h"
#include "FileAnalzyer/StatedInfo.h"
#include "StreamAnalzyer/MediaHelper.h"
#include "StreamAnalzyer/SPLog.h"

namespace Kavro {
namespace StreamParser {

CMoovBox::CMoovBox()
    : m_nCreationTime(0), m_nTimescale(0), m_nDuration(0), m_nNextTrackId(0), m_nTrackCount(0),
      m_nTotalFrames(0), m_nFramesWalked(0), m_bFragmented(false)
{
}

CMoovBox::~CMoovBox() {}

// The result is the size ReadBoxHeader gives, so a box that claims more than nLen counts as nLen.
// A failure can come after the movie header was stored, so 0 does not mean the members are
// untouched.
uint64_t CMoovBox::Init(const uint8_t* pBox, uint64_t nLen, uint64_t nFileSize)
{
    Mp4BoxHeader moov;
    if (pBox == nullptr || !ReadBoxHeader(pBox, nLen, &moov) || moov.nType != Mp4Code("moov")) {
        SP_LOG(SP_LOG_WARN, "moov box has a error tag! %x\n",
               nLen >= 8 && pBox ? ReadBE32(pBox + 4) : 0u);
        return 0;
    }
    const uint8_t* pChildren = pBox + moov.nHeaderLen;
    // Cannot wrap: ReadBoxHeader refuses a size below the header length.
    const uint64_t nChildren = moov.nSize - moov.nHeaderLen;
    Mp4BoxHeader h;
    const int64_t nMvhd = FindChildBox(pChildren, nChildren, Mp4Code("mvhd"), &h);
    if (nMvhd < 0) {
        SP_LOG(SP_LOG_WARN, "No mvhd Box! \n");
        return 0;
    }
    if (ParseMvhd(pChildren + nMvhd, h.nSize) == 0)
        return 0;
    // Only the presence of a track box matters here; ParseTracks walks the children again from the
    // start.
    if (FindChildBox(pChildren, nChildren, Mp4Code("trak"), &h) < 0) {
        SP_LOG(SP_LOG_WARN, "No track Box! \n");
        return 0;
    }
    // FindChildBox leaves h alone when nothing is found, so without an mvex box the copy below
    // holds the trak header. It is read only when m_bFragmented is set.
    const int64_t nMvex = FindChildBox(pChildren, nChildren, Mp4Code("mvex"), &h);
    const Mp4BoxHeader mvex = h;
    // Writers of fragmented movies do not keep the next track id to the
    // tracks there are: every track box is looked at.
    m_bFragmented = nMvex >= 0;
    // Replaces the limit taken from the movie header, so a next track id of 0, which allows no
    // track at all, does not stop a fragmented movie.
    if (m_bFragmented)
        m_nTrackCount = kMaxFragmentedTracks;
    ParseTracks(pChildren, nChildren, nFileSize);
    // Must follow ParseTracks: the defaults are put on tracks found by id, and before that there
    // are none to find.
    if (m_bFragmented)
        ParseMvex(pChildren + nMvex + mvex.nHeaderLen, mvex.nSize - mvex.nHeaderLen);
    return moov.nSize;
}

void CMoovBox::ParseMvex(const uint8_t* p, uint64_t nLen)
{
    uint64_t nPos = 0;
    Mp4BoxHeader h;
    while (nPos < nLen && ReadBoxHeader(p + nPos, nLen - nPos, &h)) {
        const uint8_t* pBox = p + nPos;
        int nTrack = 0;
        CTrackBox* pTrack = nullptr;
        // The fields end at byte 32: track id at 12, then the default sample description index at
        // 16, which is not passed on, the duration at 20, the size at 24 and the flags at 28. An
        // entry for a track that was not taken finds no owner and is passed over.
        if (h.nType == Mp4Code("trex") && h.nSize >= 32 &&
            (pTrack = FindTrack(ReadBE32(pBox + 12), &nTrack)) != nullptr)
            pTrack->SetFragmentDefaults(ReadBE32(pBox + 20), ReadBE32(pBox + 24),
                                        ReadBE32(pBox + 28));
        // A header that was read has a size of at least 8, so the walk moves on and ends.
        nPos += h.nSize;
    }
}

// Looks at the taken tracks only, not at the followed sounds. The video wins if both carry the
// same id, and *pnTrack is left as it was when null is returned.
CTrackBox* CMoovBox::FindTrack(uint32_t nTrackId, int* pnTrack)
{
    if (m_pVideo && m_pVideo->GetTrackId() == nTrackId) {
        *pnTrack = 0;
        return m_pVideo.get();
    }
    if (m_pAudio && m_pAudio->GetTrackId() == nTrackId) {
        *pnTrack = 1;
        return m_pAudio.get();
    }
    return nullptr;
}

void CMoovBox::SetFrameDate(FrameInfo* pFrame) const
{
    // The time stamp is in milliseconds and the creation time in seconds: 5500 adds 5. The sum is
    // made in 32 bits.
    Mp4TimeToDateTime(&pFrame->stDateTime,
                      static_cast<uint32_t>(pFrame->nTimeStamp / 1000) + m_nCreationTime);
}

void CMoovBox::GetStatedInfo(SourceInfo* pInfo) const
{
    pInfo->nRecordedUs = Mp4DateToUs(m_nCreationTime64);
    if (m_pVideo) {
        // A matrix that is no turn is not kept: the pictures go upright.
        pInfo->nRotation = m_pVideo->GetRotation() > 0 ? m_pVideo->GetRotation() : 0;
        // Held to 65535 before the change to a signed type, so a huge stated size cannot turn
        // negative.
        pInfo->nDisplayWidth =
            static_cast<int32_t>(std::min<uint32_t>(m_pVideo->GetShownWidth(), 0xFFFF));
        pInfo->nDisplayHeight =
            static_cast<int32_t>(std::min<uint32_t>(m_pVideo->GetShownHeight(), 0xFFFF));
        // Copies as many bytes as the target field has, so the track's language buffer must be at
        // least that long. Without a video track these fields keep what the caller put there.
        memcpy(pInfo->szVideoLanguage, m_pVideo->GetLanguage(), sizeof(pInfo->szVideoLanguage));
    }
    if (m_pAudio)
        memcpy(pInfo->szAudioLanguage, m_pAudio->GetLanguage(), sizeof(pInfo->szAudioLanguage));
}

uint64_t CMoovBox::ParseMvhd(const uint8_t* pBox, uint64_t nLen)
{
    // Version 1 carries 64-bit times: 120 bytes instead of 108.
    const bool bVersion1 = nLen > 8 && pBox[8] == 1;
    if (nLen < (bVersion1 ? 120u : 108u)) {
        SP_LOG(SP_LOG_WARN, "Mvhd has no enough data! \n");
        return 0;
    }
    if (bVersion1) {
        m_nCreationTime64 = ReadBE64(pBox + 12);
        // The low 32 bits serve the frame dates and statistics; the whole value is kept beside
        // them for GetStatedInfo.
        m_nCreationTime = static_cast<uint32_t>(m_nCreationTime64);
        m_nTimescale = ReadBE32(pBox + 28);
        m_nDuration = ReadBE64(pBox + 32);
        m_nNextTrackId = ReadBE32(pBox + 116);
    } else {
        m_nCreationTime = ReadBE32(pBox + 12);
        m_nCreationTime64 = m_nCreationTime;
        m_nTimescale = ReadBE32(pBox + 20);
        m_nDuration = ReadBE32(pBox + 24);
        m_nNextTrackId = ReadBE32(pBox + 104);
    }
    // Ids start at 1, so a next id of 3 allows two track boxes. An id of 0 is taken out first
    // because 0 - 1 would wrap to the largest value, and the rest is held to what int32_t can
    // carry.
    m_nTrackCount =
        m_nNextTrackId == 0
            ? 0
            : static_cast<int32_t>(m_nNextTrackId - 1 > INT32_MAX ? INT32_MAX : m_nNextTrackId - 1);
    return bVersion1 ? 120 : 108;
}

void CMoovBox::ParseTracks(const uint8_t* p, uint64_t nLen, uint64_t nFileSize)
{
    uint64_t nPos = 0;
    int nTried = 0;
    Mp4BoxHeader h;
    // Audio tracks of a known codec not chosen, with their place in the file.
    std::vector<std::pair<int, std::unique_ptr<CTrackBox>>> sounds;
    int nAudioPlace = 0;
    int nChosenPlace = 0;
    // Takes ownership in either case: a track that is refused is destroyed on return. Refused are
    // tracks of a fragmented movie, of an unknown codec or without frames, and any beyond
    // kMaxFollowedSounds.
    auto keepSound = [&](std::unique_ptr<CTrackBox> pTrack, int nPlace) {
        if (m_bFragmented || pTrack->GetEncodeType() == 0 || pTrack->GetFrameCount() <= 0 ||
            sounds.size() >= kMaxFollowedSounds)
            return;
        try {
            sounds.emplace_back(nPlace, std::move(pTrack));
        } catch (const std::bad_alloc&) {
            // The sound does not go on from this one.
        }
    };
    // The limit counts track boxes, including those that fail to parse; other children do not use
    // it up.
    while (nTried < m_nTrackCount && nPos < nLen && ReadBoxHeader(p + nPos, nLen - nPos, &h)) {
        const uint64_t nBox = nPos;
        // Moved on before the checks, since each continue below relies on the position already
        // being past this box.
        nPos += h.nSize;
        if (h.nType != Mp4Code("trak"))
            continue;
        ++nTried;
        std::unique_ptr<CTrackBox> pTrack(new (std::nothrow) CTrackBox);
        if (!pTrack)
            continue;
        pTrack->SetMovieTime(m_nTimescale, m_nDuration);
        if (pTrack->Parse(p + nBox, h.nSize, nFileSize) == 0)
            continue;
        const int nType = pTrack->GetTrackType();
        if (nType != CTrackBox::kTypeVideo && nType != CTrackBox::kTypeAudio)
            continue;
        const bool bAudio = nType == CTrackBox::kTypeAudio;
        // Each audio track that parsed gets a number, taken or not, so the file's order can be
        // restored after the choice.
        const int nPlace = bAudio ? nAudioPlace++ : 0;
        // Of each kind the track a player takes: a known codec before an
        // enabled flag before the first; the one left is counted as other.
        std::unique_ptr<CTrackBox>& pTaken = bAudio ? m_pAudio : m_pVideo;
        int32_t& nOther = bAudio ? m_nOtherAudio : m_nOtherVideo;
        // A known codec weighs 2 and the enabled flag 1, so a disabled track of a known codec (2)
        // beats an enabled one of an unknown codec (1).
        auto score = [](const CTrackBox& track) {
            return (track.GetEncodeType() != 0 ? 2 : 0) + (track.IsEnabled() ? 1 : 0);
        };
        if (pTaken) {
            ++nOther;
            // An equal score does not displace the track taken, so the first one in the file wins
            // a tie.
            if (score(*pTrack) <= score(*pTaken)) {
                if (bAudio)
                    keepSound(std::move(pTrack), nPlace);
                continue;
            }
            // The displaced sound is offered with its own place before pTaken is overwritten
            // below; otherwise it would be destroyed there.
            if (bAudio)
                keepSound(std::move(pTaken), nChosenPlace);
        }
        pTaken = std::move(pTrack);
        if (bAudio)
            nChosenPlace = nPlace;
    }
    // The sound goes on from the others in the file's order, and only from
    // a known codec beside a chosen track of one.
    if (m_pAudio && m_pAudio->GetEncodeType() != 0) {
        // Keeping order can differ from file order. With scores 2, 2 and 3 at places 0, 1 and 2,
        // place 1 is kept first, and place 0 joins only when place 2 displaces it.
        std::sort(
            sounds.begin(), sounds.end(),
            [](const std::pair<int, std::unique_ptr<CTrackBox>>& a,
               const std::pair<int, std::unique_ptr<CTrackBox>>& b) { return a.first < b.first; });
        m_followed.reserve(sounds.size());
        for (auto& sound : sounds)
            m_followed.push_back(std::move(sound.second));
    }
    // The total covers the two taken tracks only; the walk's count adds the followed sounds. With
    // 100 video frames, 200 of the chosen sound and 200 of one followed sound these are 300 and
    // 500.
    m_nTotalFrames =
        (m_pVideo ? m_pVideo->GetFrameCount() : 0) + (m_pAudio ? m_pAudio->GetFrameCount() : 0);
    m_nWalkFrames = m_nTotalFrames;
    for (const auto& pSound : m_followed)
        m_nWalkFrames += pSound->GetFrameCount();
    m_nTrackCount = (m_pVideo ? 1 : 0) + (m_pAudio ? 1 : 0);
}

const CTrackBox* CMoovBox::GetSoundTrack(int nSound) const
{
    // Number 0 gives null when no audio track was taken. Followed sounds are numbered from 1, so
    // number 1 is m_followed[0].
    if (nSound == 0)
        return m_pAudio.get();
    return nSound > 0 && static_cast<size_t>(nSound) <= m_followed.size()
               ? m_followed[static_cast<size_t>(nSound - 1)].get()
               : nullptr;
}

// Picks the track whose current sample lies earliest and asks it for a frame. If it fails, it is
// marked as ended and the choice is made again among the others, so one exhausted track does not
// end the walk.
int CMoovBox::GetNextFrame(FrameInfo* pFrame, IndexInfo* pIndex)
{
    if (pFrame == nullptr || pIndex == nullptr)
        return -1;
    // The tracks walked by where their samples lie on the movie's time line
    // (a track behind empty edits starts later), in their order on a tie:
    // video, the chosen sound, the followed ones. A track that gave its last
    // frame is not asked again.
    const size_t nTracks = 2 + m_followed.size();
    // Holds on the first call; later calls keep the marks, since the number of tracks stays the
    // same.
    if (m_walkEnded.size() != nTracks)
        m_walkEnded.assign(nTracks, false);
    auto track = [this](size_t n) -> CTrackBox* {
        return n == 0 ? m_pVideo.get() : n == 1 ? m_pAudio.get() : m_followed[n - 2].get();
    };
    bool bGot = false;
    size_t nFrom = 0;
    while (!bGot) {
        CTrackBox* pEarliest = nullptr;
        uint64_t nEarliest = 0;
        for (size_t n = 0; n < nTracks; ++n) {
            CTrackBox* pTrack = track(n);
            if (pTrack == nullptr || m_walkEnded[n])
                continue;
            const uint64_t nTime = pTrack->GetCurPlacedMs();
            // The strict comparison gives a tie to the lower number. With video at 40 ms and both
            // the chosen and a followed sound at 21 ms, the chosen sound goes first.
            if (!pEarliest || nTime < nEarliest) {
                pEarliest = pTrack;
                nEarliest = nTime;
                nFrom = n;
            }
        }
        if (!pEarliest)
            break;
        // Cleared for each attempt, so nothing a failed track wrote is left in the next one's
        // frame.
        memset(pFrame, 0, sizeof(*pFrame));
        memset(pIndex, 0, sizeof(*pIndex));
        if (pEarliest->GetCurFrame(pFrame, pIndex) == 0)
            bGot = true;
        else
            m_walkEnded[nFrom] = true;
    }
    if (!bGot)
        return PARSER_ERR_PARAM;
    // Walk number 1 is the chosen sound and becomes 0, number 2 becomes 1. A video frame also
    // gives 0, so the value tells something only after an audio frame.
    m_nFrameSound = nFrom >= 1 ? static_cast<int>(nFrom - 1) : 0;
    // The track is not marked as ended here, so a later call may ask it again; the frame is not
    // counted as walked.
    if (pFrame->nFrameType == FRAME_TYPE_NONE) {
        pFrame->nParseState = PARSE_STATE_UNKNOWN_TRACK;
        return PARSER_ERR_PARAM;
    }
    ++m_nFramesWalked;
    Mp4TimeToDateTime(&pFrame->stDateTime,
                      static_cast<uint32_t>(pFrame->nTimeStamp / 1000) + m_nCreationTime);
    return 0;
}

void CMoovBox::ReleaseTables()
{
    if (m_pVideo)
        m_pVideo->ReleaseTables();
    if (m_pAudio)
        m_pAudio->ReleaseTables();
    // The track objects stay owned here; only their tables are asked to go.
    for (auto& pSound : m_followed)
        pSound->ReleaseTables();
}

int CMoovBox::GetStatistics(ParseStatistics* pStatistics) const
{
    if (pStatistics == nullptr)
        return -1;
    // The structure is filled even when -1 comes back for a movie without frames, so its date and
    // duration can still be read.
    memset(pStatistics, 0, sizeof(*pStatistics));
    pStatistics->nCreationTime = m_nCreationTime;
    // Whole seconds, rounded down: 90500 units at a timescale of 1000 give 90. A timescale of 0
    // gives 0 instead of a division by zero.
    pStatistics->nDuration =
        m_nTimescale != 0 ? static_cast<uint32_t>(m_nDuration / m_nTimescale) : 0;
    pStatistics->nVideoCount = m_pVideo ? static_cast<uint32_t>(m_pVideo->GetFrameCount()) : 0;
    pStatistics->nAudioCount = m_pAudio ? static_cast<uint32_t>(m_pAudio->GetFrameCount()) : 0;
    // Followed sounds are left out, so this can be lower than GetWalkFrames.
    pStatistics->nFrameCount = pStatistics->nVideoCount + pStatistics->nAudioCount;
    const uint32_t nVideoMax = m_pVideo ? m_pVideo->GetMaxFrameSize() : 0;
    const uint32_t nAudioMax = m_pAudio ? m_pAudio->GetMaxFrameSize() : 0;
    pStatistics->nMaxFrameLen = nVideoMax > nAudioMax ? nVideoMax : nAudioMax;
    return pStatistics->nFrameCount == 0 ? -1 : 0;
}

int CMoovBox::GetCodecInfo(int nTrack, const uint8_t** ppData, int* pnLen) const
{
    // An unknown number ends up null like a missing track, so both fail the same way, with the
    // outputs untouched. On success the track's own pointer is passed on without a copy.
    const CTrackBox* pTrack = nTrack == 0 ? m_pVideo.get() : nTrack == 1 ? m_pAudio.get() : nullptr;
    if (pTrack == nullptr || ppData == nullptr || pnLen == nullptr) {
        SP_LOG(SP_LOG_WARN, "CMoovBox::GetCodecInfo type invailed %d\n", nTrack);
        return -1;
    }
    *ppData = pTrack->GetCodecData();
    *pnLen = pTrack->GetCodecDataSize();
    return 0;
}

} // namespace StreamParser
} // namespace Kavro
