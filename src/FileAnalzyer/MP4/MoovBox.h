// CMoovBox: the movie box of an MP4 file held in memory: the movie header,
// at most one video and one audio track (of each kind the one a player plays:
// an enabled one of a known codec, else the first of a known codec), the
// count of the others, the other audio tracks of a known codec the sound may
// go on from, and the walk that hands out their samples in decode-time order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "FileAnalzyer/IFileAnalzyer.h"
#include "FileAnalzyer/MP4/TrackBox.h"

namespace Kavro {
namespace StreamParser {

class CMoovBox {
public:
    // Track boxes looked at in a fragmented movie.
    static constexpr int32_t kMaxFragmentedTracks = 64;
    // Audio tracks walked beside the chosen one for the sound to go on from.
    static constexpr size_t kMaxFollowedSounds = 15;

    CMoovBox();
    ~CMoovBox();
    CMoovBox(const CMoovBox&) = delete;
    CMoovBox& operator=(const CMoovBox&) = delete;

    // The whole "moov" box; the bytes must outlive the walk. The bytes
    // consumed, 0 on failure.
    uint64_t Init(const uint8_t* pBox, uint64_t nLen, uint64_t nFileSize);
    // The next frame of the tracks walked, the one with the earlier decode
    // time first (video, then the chosen sound, on a tie): 0, 6 when no track
    // gives one.
    int GetNextFrame(FrameInfo* pFrame, IndexInfo* pIndex);
    // The sound track of the audio frame GetNextFrame handed out last: 0 the
    // chosen one, 1 on the followed ones.
    int GetFrameSound() const { return m_nFrameSound; }
    // Sound tracks by that number: 0 the chosen one; null for none.
    const CTrackBox* GetSoundTrack(int nSound) const;
    // Audio tracks beside the chosen one the sound may go on from (none in
    // a fragmented movie).
    int GetFollowedSounds() const { return static_cast<int>(m_followed.size()); }
    // -1 when no frame at all, else 0.
    int GetStatistics(ParseStatistics* pStatistics) const;
    // nTrack 0 video, 1 audio: the track's codec data. -1 without that track.
    int GetCodecInfo(int nTrack, const uint8_t** ppData, int* pnLen) const;

    // Ends the walk: the tracks drop their sample tables.
    void ReleaseTables();

    // The movie has fragments ("mvex"): its samples follow in "moof" boxes.
    bool IsFragmented() const { return m_bFragmented; }
    // The video or audio track with that id, or null; *pnTrack 0 video, 1 audio.
    CTrackBox* FindTrack(uint32_t nTrackId, int* pnTrack);
    // nTrack 0 video, 1 audio; null without that track.
    CTrackBox* GetTrack(int nTrack) { return nTrack == 0 ? m_pVideo.get() : m_pAudio.get(); }
    // The frame's date from its time stamp and the movie's creation time.
    void SetFrameDate(FrameInfo* pFrame) const;

    int GetTotalFrames() const { return m_nTotalFrames; }
    // Frames the walk hands out: the total and the followed tracks' frames.
    int64_t GetWalkFrames() const { return m_nWalkFrames; }
    int GetFramesWalked() const { return m_nFramesWalked; }
    int GetTrackCount() const { return m_nTrackCount; }
    const CTrackBox* GetVideoTrack() const { return m_pVideo.get(); }
    const CTrackBox* GetAudioTrack() const { return m_pAudio.get(); }
    uint32_t GetCreationTime() const { return m_nCreationTime; }
    // Video and audio tracks beside the ones taken.
    int GetOtherVideoTracks() const { return m_nOtherVideo; }
    int GetOtherAudioTracks() const { return m_nOtherAudio; }
    // mvhd's creation time whole (seconds since 1904; 0 unknown).
    uint64_t GetCreationTime64() const { return m_nCreationTime64; }
    // What the movie's headers state about the recording (StatedInfo.h).
    void GetStatedInfo(SourceInfo* pInfo) const;

private:
    uint64_t ParseMvhd(const uint8_t* pBox, uint64_t nLen);
    void ParseTracks(const uint8_t* p, uint64_t nLen, uint64_t nFileSize);
    void ParseMvex(const uint8_t* p, uint64_t nLen);

    uint32_t m_nCreationTime;
    uint64_t m_nCreationTime64 = 0;
    uint32_t m_nTimescale;
    uint64_t m_nDuration;
    uint32_t m_nNextTrackId;
    int32_t m_nTrackCount;
    int32_t m_nTotalFrames;
    int32_t m_nFramesWalked;
    bool m_bFragmented;
    std::unique_ptr<CTrackBox> m_pVideo;
    std::unique_ptr<CTrackBox> m_pAudio;
    std::vector<std::unique_ptr<CTrackBox>> m_followed; // in the file's order
    int m_nFrameSound = 0;
    std::vector<bool> m_walkEnded; // by walk order: video, chosen sound, followed
    int64_t m_nWalkFrames = 0;
    int32_t m_nOtherVideo = 0;
    int32_t m_nOtherAudio = 0;
};

} // namespace StreamParser
} // namespace Kavro
