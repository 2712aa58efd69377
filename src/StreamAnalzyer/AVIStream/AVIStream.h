// CAVIStream: cuts an AVI byte stream (RIFF "AVI " with its header list and
// movie chunks) into one frame per video or audio chunk, found by scanning for
// chunk codes; the index chunks are never used to find frames.
#pragma once

#include <cstdint>
#include <vector>

#include "ESParse/ESParser.h"
#include "ESParse/NalLengthConverter.h"
#include "StreamAnalzyer/PictureOrderClock.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

// What the header says about one stream (AVISTREAMHEADER, BITMAPINFOHEADER /
// WAVEFORMATEX), little-endian fields already decoded.
struct AviStreamInfo {
    uint8_t abyStreamHeader[56]; // copy of the "strh" data
    int32_t nStreamNumber;       // 0 video, 1 audio
    uint8_t abyFormat[40];       // BITMAPINFOHEADER, or the 18 WAVEFORMATEX bytes
};

class CAVIStream : public CStreamParseBase {
public:
    // Largest chunk (or header list) taken on trust; a larger size field is
    // damage, and the chunk is cut at the next chunk code instead.
    enum { kMaxChunkSize = 32 * 1024 * 1024 };
    // Most bytes of units held for the next video chunk (see MoveUnits).
    enum { kMaxHeldUnits = 256 * 1024 };

    CAVIStream();
    ~CAVIStream() override;
    CAVIStream(const CAVIStream&) = delete;
    CAVIStream& operator=(const CAVIStream&) = delete;

    int ParseData(CLogicData* pData, IFrameCallBack* pSink) override;
    // End of data: the rest is parsed once more, a chunk whose size runs past
    // the data taken as damaged (cut at the next chunk code, else where the
    // data ends) and the chunks behind it read.
    int Flush(CLogicData* pData, IFrameCallBack* pSink) override;
    int GetStreamType() override { return STREAM_TYPE_AVI; }

    bool IsStartCode(uint32_t nCode) override;
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override;

    // Header search over the buffered bytes; true once located. Otherwise it
    // notes the first byte a later search still needs (a code cut by the end
    // of the bytes, or a header not whole yet) and starts there next time:
    // the bytes before it hold no header start.
    bool LocateHeader(CLogicData* pData);
    // Bytes the header search has looked at so far (its cost).
    uint64_t GetHeaderSearchBytes() const { return m_nHeaderSearchBytes; }
    // The "LIST" chunk of type "hdrl" (nLen bytes, all present).
    void ParseHeaderList(const uint8_t* pList, int nLen);
    // The chunks behind "avih"; pHeaderEnd bounds the "indx" search. -1 when
    // the walk met a chunk it does not know.
    int ParseStreamLists(const uint8_t* pData, int nLen, const uint8_t* pHeaderEnd);
    // Chunk size field + 8; -1 when the size field is not buffered.
    int64_t GetChunkSize(CLogicData* pData, int nStart);
    bool CreateESParser(const uint8_t* pPayload, int nLen);
    void KeepKeyFrameInfo(FrameInfo* pFrame);
    // The biCompression FourCC (bytes in file order) to an EncodeType.
    static int GetVideoEncodeType(uint32_t nFourCC, bool bLog = true);
    // The same for a FourCC given as text (upper-cased in place); 0 for
    // fewer than 4 characters. "AVC1" is not in this table.
    static int GetEncodeTypeByName(char* pText, int nLen);
    static int GetAudioEncodeType(int nFormatTag);

    // MPEG-4 Part 2 whose layer states a time resolution of 0, which
    // decoders refuse: a copy of the chunk's bytes into *pOut with a
    // resolution from the stream's picture rate in its place
    // (CMPEG4ESParser::RepairZeroResolution); false when nothing needs it.
    bool RepairVideoLayer(const uint8_t* pBody, int nLen, std::vector<uint8_t>* pOut) const;

    // File mode reads each frame back from its own chunk: the units a chunk
    // carries for the next access unit stay in it (see MoveUnits).
    void KeepUnitsInChunks() { m_bMoveUnits = false; }

    // Read back by the file parser.
    const AviStreamInfo& GetStreamInfo(int nFrameType) const { return m_aStreams[nFrameType]; }
    bool IsEndReached() const { return m_bEndReached; }
    // The video stream's configuration record, when its chunks hold
    // length-prefixed H.264 or H.265 units; inactive otherwise.
    const CNalLengthConverter& GetNalUnits() const { return m_nalUnits; }

private:
    // True when a chunk code (or the zero bytes of padding) starts at nPos
    // or one byte behind it; false when those bytes are not buffered.
    bool EndsAtCode(CLogicData* pData, int nPos);
    // A chunk [nStart, nEnd) whose end meets no chunk code: the position of
    // the first chunk code inside it whose chain of chunk sizes leads on to
    // the end (the chunk's size was damaged), or -1 when no chain holds (the
    // code-like bytes are payload, the size is right).
    int FindCutInside(CLogicData* pData, int nStart, int nEnd);
    // Chunk sizes from nPos on lead from code to code up to nEnd, or for
    // enough steps to rule out chance.
    bool ChainHolds(CLogicData* pData, int nPos, int nEnd);
    void TakeAudioInfo(FrameInfo* pFrame, int nBodyLen);
    void NextVideoTime(FrameInfo* pFrame);
    // Hands a frame on; H.264 and H.265 pictures get their presentation
    // times from their order counts first (and may go out later).
    void DeliverFrame(CLogicData* pData, FrameInfo* pFrame);
    // What a bounded look at the chunks from nEnd on finds before the next
    // video chunk with data, a damaged chunk or the end of the movie data.
    struct ChunksBehind {
        int nEmpty = 0;        // empty video chunks
        bool bPicture = false; // a video chunk with data follows
    };
    // False while the chunks behind are not buffered yet (and more bytes come).
    bool LookBehind(CLogicData* pData, int nEnd, ChunksBehind* pBehind);
    // Chunks of the video stream that one picture lasts, learnt where the
    // first picture is: the empty chunks behind it before the next picture
    // are its time (a writer that doubles the rate for B pictures puts one
    // behind each). 0 while the chunks behind are not buffered yet.
    int PictureSlotsAt(CLogicData* pData, int nEnd);
    // Where the units at the end of an H.264 or H.265 chunk that open the
    // next access unit begin (parameter sets, delimiter, SEI behind the
    // last slice); nLen when there are none.
    static int NextUnitsAt(const uint8_t* pBody, int nLen, bool bHevc);
    // Some writers put the parameter sets of an access unit at the end of
    // the chunk before it. The units held from the last video chunk go in
    // front of this one's, and the units at this one's end that open the
    // next access unit are held when a video chunk with data follows; at
    // the end of the movie data, or above kMaxHeldUnits, they stay where
    // they are (a damaged chunk read in between passes them on to the next
    // whole one). The frame's body: the chunk's units, replaced by what the
    // frame holds. False while the chunks behind are not buffered yet.
    bool MoveUnits(CLogicData* pData, int nChunkEnd, FrameInfo* pFrame);
    // The strh scale and rate of the video stream, when they give a usable
    // chunk time; false otherwise (FallbackChunkTime is taken then).
    bool VideoRate(uint64_t* pnScale, uint64_t* pnRate) const;
    // The chunk time without a usable strh rate: the main header's time of a
    // frame (avih), where it is one VideoRate would take; else 1/25 s.
    void FallbackChunkTime(uint64_t* pnScale, uint64_t* pnRate) const;
    // The strh start of a stream in its own units; 0 when it states none
    // or one out of range.
    uint64_t StreamStart(int nFrameType) const;
    // The stream's start (as StreamStart took it) in units of 1/nPerSecond s,
    // counted by its header's own scale and rate whatever rate its chunks go at.
    uint64_t StartTime(int nFrameType, uint64_t nPerSecond) const;
    enum { kMaxStartSeconds = 24 * 3600 };
    uint32_t StreamHeaderField(int nFrameType, int nOffset) const;
    uint16_t FormatWord(int nFrameType, int nOffset) const;
    uint32_t FormatDword(int nFrameType, int nOffset) const;

    AviStreamInfo m_aStreams[3];
    int32_t m_nVideoEncodeType;
    int32_t m_nAudioEncodeType;
    int32_t m_nChunkKind;
    int32_t m_nVideoSubType;
    int32_t m_nFrameRate;
    bool m_bHeaderLocated;
    bool m_bEndReached;
    bool m_bAudioHeader; // an "auds" stream list was read
    int32_t m_nVideoSequence;
    int32_t m_nAudioSequence;
    int32_t m_nOpenDML;
    // Clocks: frames and audio blocks counted since the start, turned into
    // milliseconds through the stream's own scale and rate so that a rate
    // such as 30000/1001 never drifts.
    uint64_t m_nVideoFrames;
    uint64_t m_nAudioBlocks;
    uint64_t m_nVideoStart = 0; // strh starts, in each stream's own units
    uint64_t m_nAudioStart = 0;
    int64_t m_nAudioClockMs;  // fallback clock without a usable audio header
    int64_t m_nPendingSkip;   // bytes of a skipped index still to come
    bool m_bCheckBehindIndex; // a legacy index ends the data unless a chunk follows
    uint64_t m_nMovieEnd;     // stream offset where the movie list ends; 0 unknown
    int32_t m_nCutLen;        // CheckFrame's cut of a chunk with a damaged size, 0 none
    int32_t m_nScanFrom;      // where the frame scan starts behind the header
    bool m_bFlushing;         // the pass of Flush: no byte follows the data
    uint8_t m_abyFlushEnd[8]; // input of the flush pass; lives as long as the parser

    // Where the next header search starts, and what the searches looked at.
    int32_t m_nHeaderFrom = 0;
    uint64_t m_nHeaderSearchBytes = 0;

    FrameInfo m_stLastKeyFrame;
    bool m_bKeySeen = false; // m_stLastKeyFrame holds a key frame
    CESParser* m_pESParser;
    // Presentation times of H.264 and H.265 pictures, which AVI stores in
    // decode order with no time of their own: the decode order is the only
    // clock (see CPictureTimes).
    CVideoPictureTimes m_pictureTimes{true};
    int64_t m_nPictureDuration = 0; // of the last picture timed, in 90 kHz ticks
    CBlockList m_blocks;
    std::vector<uint8_t> m_codecData;
    std::vector<uint8_t> m_scratch; // one ADTS frame while it is assembled
    // Length-prefixed video units ("avc1", "hvc1" copied from MP4) to start codes.
    CNalLengthConverter m_nalUnits;
    // Chunks one picture lasts (0: not learnt yet): the fewest between two
    // pictures so far, from what follows the first.
    int32_t m_nPictureSlots = 0;
    uint32_t m_nMicroSecPerFrame = 0; // the main header's (avih), 0 before it is read
    uint64_t m_nLastPictureSlot = 0;  // m_nVideoFrames of the last picture
    bool m_bAnyPicture = false;
    // Units of the next access unit held from the last video chunk (MoveUnits).
    std::vector<uint8_t> m_heldUnits;
    bool m_bMoveUnits = true;
};

} // namespace StreamParser
} // namespace Kavro
