// CTrackBox: one "trak" of an MP4 movie box: its media header, handler,
// sample description and sample tables, and the forward walk over its
// samples that turns each into a FrameInfo with its file offset.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "FileAnalzyer/MP4/SampleTables.h"
#include "FileAnalzyer/MP4/StsdBox.h"
#include "StreamAnalzyer/FrameInfo.h"

namespace Kavro {
namespace StreamParser {

// One sample of a movie fragment ("trun"), as the fragment walk found it.
struct Mp4FragmentSample {
    uint64_t nOffset;
    uint32_t nSize;
    uint64_t nDecodeTime; // in the track's timescale
    int64_t nCompositionOffset;
    uint32_t nDuration;
    bool bSync;
    uint32_t nDescription; // the sample description (1-based)
};

class CTrackBox {
public:
    enum { kTypeVideo = 0, kTypeAudio = 1, kTypeHint = 2 };
    enum { kPcmGroupMs = 40, kPcmMaxGroup = 16384 };
    // Edit-list entries read; the rest are left out.
    static constexpr size_t kMaxEdits = 1024;
    // Sample descriptions read; samples of later ones take the first's.
    static constexpr uint32_t kMaxDescriptions = 16;

    CTrackBox();
    ~CTrackBox();
    CTrackBox(const CTrackBox&) = delete;
    CTrackBox& operator=(const CTrackBox&) = delete;

    // Bytes from the "trak" box start and the bytes left in the movie box;
    // the bytes consumed (the box size), 0 on failure. The sample tables
    // refer to these bytes, which must outlive the walk.
    uint64_t Parse(const uint8_t* pBox, uint64_t nLen, uint64_t nFileSize);

    // The movie header's timescale and duration, which the edit list's
    // durations are counted in; before Parse.
    void SetMovieTime(uint32_t nTimescale, uint64_t nDuration)
    {
        m_nMovieTimescale = nTimescale;
        m_nMovieDuration = nDuration;
    }

    // The next sample: 0, or -1 at the end of the track or when a table is
    // missing. At the end the tables other than the sample description go.
    int GetCurFrame(FrameInfo* pFrame, IndexInfo* pIndex);

    // Drops the sample tables (they refer to the movie box's bytes).
    void ReleaseTables();

    // A sample of a movie fragment as a frame, numbered on from the last.
    void GetFragmentFrame(const Mp4FragmentSample& sample, FrameInfo* pFrame, IndexInfo* pIndex);
    // The defaults of the movie's "trex" for the track's fragments.
    void SetFragmentDefaults(uint32_t nDuration, uint32_t nSize, uint32_t nFlags)
    {
        m_nTrexDuration = nDuration;
        m_nTrexSize = nSize;
        m_nTrexFlags = nFlags;
    }
    uint32_t GetTrexDuration() const { return m_nTrexDuration; }
    uint32_t GetTrexSize() const { return m_nTrexSize; }
    uint32_t GetTrexFlags() const { return m_nTrexFlags; }
    uint32_t GetTrackId() const { return m_nTrackId; }
    // The "enabled" flag of the track header: players take such a track of
    // a kind first.
    bool IsEnabled() const { return m_bEnabled; }
    // Where the next fragment goes on when it has no decode time of its own.
    uint64_t GetFragmentTime() const { return m_nFragmentTime; }
    void SetFragmentTime(uint64_t nTime) { m_nFragmentTime = nTime; }
    // Frames of fragments counted before the walk.
    void AddFragmentFrames(int64_t nCount, uint32_t nMaxSize);

    int GetTrackType() const { return m_nTrackType; }
    // What the track's headers state: the turn of tkhd's matrix (0, 90, 180,
    // 270; -1 for a matrix that is no turn), tkhd's picture size (whole
    // pixels, 0 when none) and mdhd's language ("" unknown).
    int GetRotation() const { return m_nRotation; }
    uint32_t GetShownWidth() const { return m_nShownWidth; }
    uint32_t GetShownHeight() const { return m_nShownHeight; }
    const char* GetLanguage() const { return m_szLanguage; }
    int GetFrameCount() const { return m_nFrameCount; }
    uint32_t GetDuration() const { return m_nDuration; }
    uint32_t GetTimescale() const { return m_nTimescale; }
    // The time table's duration of sample nSample (1-based); -1 past its
    // entries. Cheap when asked in rising order.
    int64_t GetSampleDuration(uint32_t nSample)
    {
        return m_pStts && nSample < UINT32_MAX ? m_pStts->GetDurationByIndex(nSample, nSample + 1)
                                               : -1;
    }
    int GetEncodeType() const { return m_nEncodeType; }
    // Decode time of the next sample in ms (0 without a timescale).
    uint64_t GetCurTimeMs() const;
    // That time after the empty edits in front of the track: where the
    // tracks' samples lie against each other.
    uint64_t GetCurPlacedMs() const;
    const uint8_t* GetCodecData() const { return m_pStsd ? m_pStsd->GetCodecData() : nullptr; }
    int GetCodecDataSize() const { return m_pStsd ? m_pStsd->GetCodecDataSize() : 0; }
    const CStsdBox* GetStsd() const { return m_pStsd.get(); }
    // The sample description nDescription (1-based); the first for one not read.
    const CStsdBox* GetStsd(uint32_t nDescription) const;
    // The sample description of the frame last handed out (1-based).
    uint32_t GetFrameDescription() const { return m_nFrameDescription; }
    uint32_t GetMaxFrameSize() const;
    // Entries of the time table looked at for frame rates so far (the walk's
    // cost, linear in the samples).
    uint64_t GetDurationSteps() const
    {
        return m_nDurationSteps + (m_pStts ? m_pStts->GetDurationSteps() : 0);
    }

private:
    bool ParseMdia(const uint8_t* pBox, uint64_t nLen);
    bool ParseMdhd(const uint8_t* pBox, uint64_t nLen);
    // The turn and picture size of a tkhd of nLen (at least 92) bytes.
    void ParseTkhdShape(const uint8_t* pBox, uint64_t nLen);
    bool ParseHdlr(const uint8_t* pBox, uint64_t nLen);
    void ParseStblChildren(const uint8_t* p, uint64_t nLen);
    void FinishParse();
    // The frame rate of a sync sample from the distance to the next one.
    int KeyFrameRate(uint32_t nSample) const;
    void ParseElst(const uint8_t* pBox, uint64_t nLen);
    // The edits in the track's timescale, once both timescales are known.
    void BuildEdits();
    // The edit whose media holds the time nShow (track timescale): its
    // index, or -1 when none does.
    int FindEdit(int64_t nShow);
    // The edit that places a sample outside every edit: the next one after
    // it (the sample leads into it), else the last before it.
    int PlacingEdit(int64_t nShow) const;
    // Whether the edits trim the track's samples and, for video, the last
    // sample shown of each run from a key picture to the next (a dry run
    // over the tables).
    void FindShownRuns();
    // Both clocks of a sample from its decode time and composition offset
    // (track timescale), placed by the edit it plays in; a video frame that
    // is not a key frame is a B frame when it is shown before a frame
    // decoded earlier. nDuration: the sample's, for the sound cut at the
    // edit's ends. The frame's edit flags say what the edits leave out.
    void SetClocks(FrameInfo* pFrame, uint64_t nDecodeTime, int64_t nCompositionOffset,
                   uint64_t nDuration = 0);
    int64_t ToTicks(__int128 nTime) const;
    // Uncompressed sound (PCM, G.711): its samples are taken together, a
    // chunk or kPcmGroupMs of sound at a time, as one frame.
    bool IsPcm() const;
    // Samples of a PCM frame at most.
    int64_t PcmGroupSamples() const;
    // Frames the walk makes of nSamples samples when it takes a chunk in
    // frames of at most nGroup samples (a dry run over the chunks). With
    // pnMaxBytes, also the largest such frame that fits in the file.
    uint64_t CountChunkFrames(uint64_t nSamples, uint64_t nGroup,
                              uint64_t* pnMaxBytes = nullptr) const;

    uint32_t m_nSampleNumber; // next sample, 1-based
    uint64_t m_nDecodeTime;   // of the next sample, in timescale units
    uint32_t m_nTimescale;
    uint32_t m_nCreationTime;
    uint32_t m_nDuration;
    int32_t m_nTrackType;
    uint64_t m_nFileOffset; // of the next sample in the current chunk
    int64_t m_nSamplesDone; // in the current chunk
    int64_t m_nSamplesPerChunk;
    int32_t m_nFrameCount;
    uint32_t m_nNextSync; // 0 when none
    uint64_t m_nFileSize;
    std::unique_ptr<CStsdBox> m_pStsd;
    // The second sample description on (a recording whose settings changed).
    std::vector<std::unique_ptr<CStsdBox>> m_moreStsd;
    uint32_t m_nDescription = 1;      // of the current chunk
    uint32_t m_nFrameDescription = 1; // of the frame last handed out
    std::unique_ptr<CStcoBox> m_pStco;
    std::unique_ptr<CSttsBox> m_pStts;
    std::unique_ptr<CStssBox> m_pStss;
    std::unique_ptr<CStszBox> m_pStsz;
    std::unique_ptr<CStscBox> m_pStsc;
    std::unique_ptr<CCttsBox> m_pCtts;
    uint32_t m_nTrackId;
    bool m_bEnabled = false;
    int64_t m_nMediaStart; // media time the edit list starts the presentation at
    uint32_t m_nMovieTimescale = 0;
    uint64_t m_nMovieDuration = 0;
    int64_t m_nEditDelay = 0; // 90 kHz: the empty edits in front of the track
    // Edits read from the file: duration (movie timescale), media time.
    struct RawEdit {
        uint64_t nDuration;
        int64_t nMediaTime;
    };
    std::vector<RawEdit> m_rawEdits;
    // The edits that play media: [nMediaStart, nMediaEnd) in the track's
    // timescale shown from nShowAt (90 kHz) on.
    struct Edit {
        int64_t nMediaStart;
        int64_t nMediaEnd;
        int64_t nShowAt;
    };
    std::vector<Edit> m_edits;
    size_t m_nEditCursor = 0;
    int64_t m_nEditSlack = 0; // one movie tick in track units: an edit end's rounding
    // Video: the last sample shown of each key-picture run (0 none); the
    // run the walk is in.
    std::vector<uint32_t> m_runLastShown;
    // The first edit a picture of each run is shown in (-1 none): a picture
    // left out behind that edit's end only serves the pictures before it.
    std::vector<int> m_runEdit;
    size_t m_nRun = 0;
    // The edits leave samples out and show some: what they leave out is
    // marked. Fragments' samples are judged one by one.
    bool m_bEditsHonoured = false;
    int64_t m_nMaxPts;     // latest presentation time handed out (90 kHz)
    bool m_bHavePts;
    int64_t m_nLastDts = 0; // decode time of the picture handed out last (90 kHz)
    uint32_t m_nTrexDuration;
    uint32_t m_nTrexSize;
    uint32_t m_nTrexFlags;
    uint64_t m_nFragmentTime;
    uint32_t m_nFragmentMaxSize;
    int32_t m_nEncodeType;
    int32_t m_nFrameRate;
    bool m_bEnded; // the walk has given every sample it can
    uint64_t m_nDurationSteps = 0; // of time tables already released
    // Bytes of one PCM sample when the size table gives 1 for every sample
    // (QuickTime counts uncompressed sound that way), else 0.
    uint32_t m_nPcmSampleBytes = 0;
    uint64_t m_nPcmSamples = 0; // samples of a PCM track the walk takes
    // Each chunk is one frame: MPEG-2 video, and tracks other than PCM whose
    // size table gives 1 for every sample (it counts bytes, not pictures or
    // sound frames, and a frame per byte would index the file byte by byte).
    bool m_bChunkFrames = false;
    uint32_t m_nChunkMaxSize = 0; // the largest chunk of such a track
    int m_nRotation = 0;
    uint32_t m_nShownWidth = 0;
    uint32_t m_nShownHeight = 0;
    char m_szLanguage[4] = {0, 0, 0, 0};
};

} // namespace StreamParser
} // namespace Kavro
