// CMKVFile: the file parser of Matroska files. It walks the EBML structure
// with random access (EBML header, Segment, SeekHead, Info, Tracks,
// Clusters), indexes every frame of the blocks of one video and one audio
// track (the ones a player plays; the sound goes on from another audio track
// where it stops for over a second and that one goes on) with its time stamp, and
// rebuilds a frame from the file by its entry (H.264 with start codes and
// the parameter sets in front of key frames, AAC with an ADTS header).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <vector>

#include "FileAnalzyer/FileParseBase.h"
#include "FileAnalzyer/MKVCluster.h"
#include "FileAnalzyer/MKVEbml.h"
#include "FileAnalzyer/MKVTrackObject.h"
#include "FileAnalzyer/MP4/FileCursor.h"
#include "StreamAnalzyer/MPEG-2/SoundFollow.h"

namespace Kavro {
namespace StreamParser {

class CMKVFile : public CFileParseBase {
public:
    enum : uint32_t {
        kHeaderRead = 0x100000,  // the search window and the largest header element parsed
        kClusterRead = 0x200000, // a Cluster is read in windows of this much
        kMaxCluster = 0x4000000, // a larger child of a Cluster is reported damaged and passed over
        kMaxTracksElement = 0x1000000,
    };

    CMKVFile();
    ~CMKVFile() override;

    // 0; 6 without a file; 8 no EBML header; 9 the elements do not add up to
    // the file (cut short or damaged; damage inside Clusters is passed over to
    // the next Cluster, the frames around it indexed); 11 the file cannot be opened again by
    // its name; 13 no memory, or the index refused an entry.
    int ParseFile(CSPSmartPtr<IFileManipulate>* pFile, IIndexCallBack* pSink) override;
    // Does nothing.
    int ParseFileRange(CSPSmartPtr<IFileManipulate>* pFile, IIndexCallBack* pSink, int64_t nStart,
                       int64_t nLength) override;
    // The entry pIndex->nIndex rebuilt from the file; 13 when it cannot be.
    int ReadFrame(IndexInfo* pIndex, FrameInfo* pFrame) override;

    static bool IsTopLevelId(uint32_t nId) { return nId == MKV_ID_EBML || nId == MKV_ID_SEGMENT; }
    static bool IsLevel1Id(uint32_t nId);

    const char* GetDocType() const { return m_ebmlHeader.GetDocType(); }
    // Tracks whose codec the reader does not know, and their blocks: left out
    // of the index, not delivered.
    const std::set<uint32_t>& GetLeftOutTracks() const { return m_leftOutTracks; }
    uint64_t GetLeftOutBlocks() const { return m_nLeftOutBlocks; }
    void GetUndeliveredTracks(int* pnVideo, int* pnAudio) const override;
    // What Info and the delivered tracks state (date, shown size, languages;
    // Matroska has no standard turn) and the other tracks of their kinds.
    void GetSourceInfo(SourceInfo* pInfo) const override;
    // The track numbers of the video and audio track delivered, 0 for none.
    uint32_t GetVideoTrack() const { return m_nVideoTrack; }
    uint32_t GetAudioTrack() const { return m_nAudioTrack; }

private:
    struct TrackCodec {
        std::vector<uint8_t> privateData; // CodecPrivate as stored
        std::vector<uint8_t> header;      // what goes in front of a key frame
        int nStatedDepth = -1; // the deepest reorder count of the track's SPSs, -1 for none
    };
    struct BlockRef {
        uint64_t nOffset;
        uint32_t nRawLen;
        uint32_t nTrack;
    };

    int64_t FindEbmlHeader();
    uint64_t ParseEbmlHeader(uint64_t nPos);
    uint64_t ParseSegment(uint64_t nPos);
    uint64_t WalkSegment(uint64_t nStart, uint64_t nLength);
    void ParseSeekHead(uint64_t nPos, uint64_t nLen, uint64_t nEnd);
    void ParseInfo(uint64_t nPos, uint64_t nLen);
    void ParseTracks(uint64_t nPos);
    // The shown size and languages of the video and audio track chosen for
    // delivery (where its codec is known), into m_stated.
    void NoteTrackStatements();
    // The bytes taken (at least the head), or a negative error.
    int64_t ParseCluster(uint64_t nPos, const EbmlElement& head, uint64_t nEnd);
    // The position of the next Cluster id at or behind nFrom, nEnd (or the
    // file's end) when none.
    uint64_t FindNextCluster(uint64_t nFrom, uint64_t nEnd);
    // Indexes the frames the Cluster walk found in the window read at nBase.
    int IndexRecords(uint64_t nBase, uint8_t* pContent);
    // How far a laced audio frame (its bytes at pFrame) lies behind its
    // block's time, in 90 kHz ticks.
    int64_t LaceOffsetTicks(const MKVTrackInfo& track, const MKVBlockRecord& record,
                            const uint8_t* pFrame) const;
    int GetStatistics(ParseStatistics* pStatistics) const;
    // Picks the tracks to deliver once the Tracks element is read.
    void ChooseTracks();
    // An audio frame of the chosen track or of one the sound may go on
    // from, judged by the sound follower; pBlock is the stored block.
    int FollowSound(const IndexInfo& stIndex, FrameInfo* pFrame, const MKVBlockRecord& record,
                    const MKVTrackInfo& track, const uint8_t* pBlock, uint32_t nBlockLen);
    // Counts and indexes a frame of a delivered track.
    int AddFrame(IndexInfo* pIndex, FrameInfo* pFrame, uint32_t nTrack, uint32_t nRawLen);
    // Hands a held audio frame on to the index (the follower's deliver).
    void DeliverHeld(HeldAudioPacket& held);
    // Matroska stores presentation times only: once the whole file is
    // indexed, each video track's pictures get decode times derived from
    // all of the track (DeriveTrackDecodeTimes). 0, or 13 without memory.
    int DeriveDecodeTimes();
    // The track of the block indexed at nOffset, 0 for none.
    uint32_t TrackAt(uint64_t nOffset);
    // Reads the element head at nPos; false at the end or on damage.
    bool ReadHead(uint64_t nPos, EbmlElement* pElement);
    // Reads exactly n bytes at nPos through the cursor.
    bool ReadAtCursor(uint64_t nPos, void* pBuffer, size_t n);

    // A compressed track's frame (*ppBlock, *pnLen as stored) restored into
    // *pBuffer, which they then point at; false when it does not restore.
    // Frames of other tracks stay as they are.
    bool StoredToCodec(const MKVTrackInfo& track, uint8_t** ppBlock, uint32_t* pnLen,
                       std::vector<uint8_t>* pBuffer);
    // True for a codec BuildFrame has no frames for.
    static bool BuildsNoFrames(int nEncodeType);
    // The frame of a block as delivered: sets the subtype for video, fills
    // out (the frame's bytes, or empty when the codec gives none). False
    // when the block holds no picture to index.
    bool BuildFrame(uint32_t nTrack, int nEncodeType, uint8_t* pBlock, uint32_t nLen,
                    FrameInfo* pFrame, std::vector<uint8_t>* pOut);

    std::unique_ptr<CFileCursor> m_pCursor;
    uint64_t m_nFileSize;
    uint64_t m_nSegmentPos;
    uint64_t m_nSegmentDataPos;
    uint64_t m_nTracksPos;
    bool m_bTracksRead;
    bool m_bInfoRead;
    uint64_t m_nTimecodeScale; // ns per time-code unit
    int32_t m_nVideoCount;
    int32_t m_nAudioCount;
    int32_t m_nFrameRate;
    int32_t m_nMaxFrame;
    int32_t m_nIFrameCount;
    int m_nWalkError;
    std::map<uint32_t, TrackCodec> m_codecs; // by track number
    std::vector<BlockRef> m_blockRefs;       // by offset, as indexed
    std::vector<uint8_t> m_readBuffer;       // header elements and Clusters
    std::vector<uint8_t> m_frameBuffer;      // the frame of the walk
    std::vector<uint8_t> m_readFrame;        // the frame of ReadFrame
    std::vector<uint8_t> m_rawBlock;         // a block read back
    std::vector<uint8_t> m_heldFrame;        // a held audio frame rebuilt
    std::vector<uint8_t> m_restored;         // the walk's frame restored from its compression
    std::vector<uint8_t> m_readRestored;     // the same for ReadFrame
    std::vector<uint8_t> m_heldRestored;     // the same for a held audio frame
    CMKVEbmlHeader m_ebmlHeader;
    CMKVSeekHead m_seekHead;
    CMKVTrackObject m_tracks;
    CMKVCluster m_cluster;
    std::set<uint32_t> m_leftOutTracks;
    uint64_t m_nLeftOutBlocks = 0;
    // The tracks delivered and the others of their kinds.
    uint32_t m_nVideoTrack = 0;
    uint32_t m_nAudioTrack = 0;
    int32_t m_nOtherVideo = 0;
    int32_t m_nOtherAudio = 0;
    // Audio tracks the sound may go on from, by track number: their rank
    // (the chosen track 0).
    std::map<uint32_t, int32_t> m_soundRanks;
    CSoundFollow m_soundFollow;
    int m_nFollowError = 0;
    uint64_t m_nDamagedFrames = 0; // frames that did not restore from their compression
    uint64_t m_nDamagedSpans = 0;  // damage in Clusters passed over to the next Cluster
    SourceInfo m_stated{}; // filled from Info and Tracks, read after the pass
};

} // namespace StreamParser
} // namespace Kavro
