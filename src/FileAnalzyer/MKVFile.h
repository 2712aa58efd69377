// CMKVFile: the file parser of Matroska files. It walks the EBML structure
// with random access (EBML header, Segment, SeekHead, Info, Tracks,
// Clusters), indexes every frame of every block with its time stamp, and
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
    std::vector<uint8_t> m_restored;         // the walk's frame restored from its compression
    std::vector<uint8_t> m_readRestored;     // the same for ReadFrame
    CMKVEbmlHeader m_ebmlHeader;
    CMKVSeekHead m_seekHead;
    CMKVTrackObject m_tracks;
    CMKVCluster m_cluster;
    std::set<uint32_t> m_leftOutTracks;
    uint64_t m_nLeftOutBlocks = 0;
    uint64_t m_nDamagedFrames = 0; // frames that did not restore from their compression
    uint64_t m_nDamagedSpans = 0;  // damage in Clusters passed over to the next Cluster
};

} // namespace StreamParser
} // namespace Kavro
