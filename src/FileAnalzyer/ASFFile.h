// CASFFile: the file parser of ASF files. It reads the Header Object (file
// properties, one video and one audio stream; the others of the kinds are
// left out, but the sound goes on from another audio stream where the chosen
// one stops for over a second and that one goes on), walks the data packets and
// indexes every audio payload as a frame and every video media object,
// gathered from its payloads, as one frame; ReadFrame gathers a frame again
// from the file. Hik video inside ASF goes to the Hik parsers, N264 video is
// converted to H.264. Writers that store decode times in the presentation
// time field (their stamps rise where a picture is shown before the one
// decoded before it) get presentation times derived from the picture order
// after the pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "FileAnalzyer/ASFDataObject.h"
#include "FileAnalzyer/ASFFrameFixer.h"
#include "FileAnalzyer/ASFHeaderObject.h"
#include "FileAnalzyer/FileParseBase.h"
#include "FileAnalzyer/MP4/FileCursor.h"
#include "ESParse/NalLengthConverter.h"
#include "StreamAnalzyer/DynamicBuffer.h"
#include "StreamAnalzyer/MPEG-2/SoundFollow.h"
#include "StreamAnalzyer/PictureOrderClock.h"

namespace Kavro {
namespace StreamParser {

class CESParser;
class CHikPsStream;
class CHikPrivateStream;

class CASFFile : public CFileParseBase, public IASFDataObjectListener, public IIndexCallBack {
public:
    enum PayloadKind {
        kKindNoData = -1,
        kKindUndecided = 0,
        kKindOrdinary = 9,
        kKindHikPrivate = 144,
        kKindHikPs = 145,
        kKindN264 = 147,
    };
    // A media object gathered to more than this is dropped, not read.
    enum : int64_t { kMaxFrameLen = 64 << 20 };
    // Pictures a run of reordered pictures spans at most (16 B-frames and
    // the picture after them).
    enum { kMaxReorderRun = 17 };

    CASFFile();
    ~CASFFile() override;

    // 0; 6 without a file; 11 the file cannot be opened again by its name;
    // 13 no memory or no reader; 9 no Data Object behind the Header Object.
    int ParseFile(CSPSmartPtr<IFileManipulate>* pFile, IIndexCallBack* pSink) override;
    // Does nothing.
    int ParseFileRange(CSPSmartPtr<IFileManipulate>* pFile, IIndexCallBack* pSink, int64_t nStart,
                       int64_t nLength) override;
    // The reader's position in percent of the file.
    int GetProgress(int* pnPercent) override;
    // The entry pIndex->nIndex gathered again from the file; the bytes stay
    // valid until the next read. 6 for null records, the index's codes, 10
    // when the file yields fewer bytes than the frame has.
    int ReadFrame(IndexInfo* pIndex, FrameInfo* pFrame) override;
    void Stop() override;
    // A video stream of a codec the reader does not name (MPEG-2, VP8...),
    // an audio stream of a format tag it does not name (WMA...).
    void GetUndeliveredTracks(int* pnVideo, int* pnAudio) const override;
    // What the header states (date, shown size, languages) and the video and
    // audio streams beside the ones delivered.
    void GetSourceInfo(SourceInfo* pInfo) const override;

    int OnPayload(ASFPayloadInfo* pPayload) override;

    // Frames the Hik PS parser reports while a frame is read back.
    int OnIndex(IndexInfo* pIndex, FrameInfo* pFrame) override;
    int OnFinish(ParseStatistics* pStatistics) override;

    // 145 for a Hik PS frame, 144 for a Hik private frame, 0 otherwise, -1
    // without bytes.
    static int IdentifyHikStream(const uint8_t* pData, int nLen);

    const CASFHeaderObject& GetHeader() const { return m_header; }
    int GetPayloadKind() const { return m_nPayloadKind; }
    // The video stamps were taken as decode times (see WatchStamps).
    bool StampsAreDecodeTimes() const
    {
        return m_stampWatch.nDecodeVotes > m_stampWatch.nShownVotes;
    }

private:
    // The media object being gathered on one stream.
    struct MediaObject {
        bool bStarted = false;
        uint8_t nLastNumber = 0; // low byte of the media object number
        int32_t nStartTime = -1;
        std::vector<ASFPayloadInfo> payloads;
    };

    // Audio media objects are gathered from their fragments by offset, per
    // stream; an object is indexed once its bytes are all there (a followed
    // stream's once it is the sound).
    int OnAudioPayload(const ASFPayloadInfo& payload);
    int FinishAudioObject(int nStream);
    // Reads and indexes an audio object of the stream. 0 or 13.
    int IndexAudioObject(std::vector<ASFPayloadInfo>& parts, IndexInfo* pIndex, FrameInfo* pFrame,
                         int nStream);
    // Indexes a held audio object (the sound follower's deliver).
    void DeliverHeld(HeldAudioPacket& held);
    // The audio stream of audio index entry nIndex; the caller holds
    // m_ownFileLock.
    int SoundOf(int nIndex) const;
    // The presentation time of the file in 90 kHz ticks (preroll taken off).
    int64_t PresentationTicks(int32_t nTimeMs) const;
    // The payloads gathered hold fewer bytes than the object's stated size.
    static bool IsCutShort(const std::vector<ASFPayloadInfo>& payloads);
    // Reads the payloads' bytes one behind the other into a copy in the
    // blocks; the frame's lengths become what was read. 0 or 13.
    int AssemblePayloads(const std::vector<ASFPayloadInfo>& payloads, int32_t nFrameLen,
                         int64_t* pnTotal, bool* pbShort);
    int ReadPayloads(const std::vector<ASFPayloadInfo>& payloads, FrameInfo* pFrame,
                     CBlockList* pBlocks, bool* pbShort);
    bool IsNewMediaObject(MediaObject* pObject, const ASFPayloadInfo& payload);
    void UpdateFrameRate(const MediaObject& object, const ASFPayloadInfo& payload);
    // Indexes the gathered object (whose payloads are taken from it).
    int FinishMediaObject(int nStream, MediaObject* pObject);
    // Reads the payloads' bytes into a copy in the blocks and completes the
    // frame; *pbShort when the file gave fewer bytes. 0 or 13.
    int AssembleVideoFrame(const std::vector<ASFPayloadInfo>& payloads, FrameInfo* pFrame,
                           CBlockList* pBlocks, bool bRead, bool* pbShort);
    int ReadAudioPayload(uint64_t nOffset, FrameInfo* pFrame, CBlockList* pBlocks, bool bRead,
                         bool* pbShort);
    // Raw AAC frames read into the blocks get an ADTS header made of the
    // stream's AudioSpecificConfig in front, as the converters take AAC.
    // 0, or 13 without memory.
    int PrefixAdts(FrameInfo* pFrame, CBlockList* pBlocks, int nStream);
    // H.264 and H.265 video: each picture shown before the one decoded
    // before it (a lower order count in the same sequence) votes: a stamp
    // that rises there is a decode time, one that falls a presentation time.
    // The stamps are decode times when those votes are the more, over the
    // stream or until one kind leads by kDecidingLead: a writer that guesses
    // the decode times of a group's first pictures (too late, or all equal)
    // steps back there while the stream as a whole rises in decode order.
    void WatchStamps(const std::vector<ASFPayloadInfo>& payloads, uint32_t nStamp);
    // The payloads' bytes into m_orderBytes, behind the codec data when
    // bCodecData and that is Annex B; false when the file gives fewer.
    bool ReadOrderBytes(const std::vector<ASFPayloadInfo>& payloads, bool bCodecData);
    // The first nLen bytes of m_assembly as start-code units in m_nalBytes,
    // where the stream's units are length-prefixed; false (m_assembly to be
    // used as it is) otherwise. The caller holds m_ownFileLock.
    bool UnitsFromLengths(size_t nLen);
    // Presentation times of the indexed pictures from their decode times and
    // picture order, as a decoder shows them. Decode times rise: a stamp
    // later than the one after it less a frame is taken back to that (the
    // later stamps hold). The last pictures shown leave the slots of the B
    // pictures a cut end of the file lost (CPictureTimes::kEndByCounts). 0,
    // or the index's code.
    int RetimeDecodeStamps();
    // Appends the H.264 conversion of an N264 frame behind it. 0 or 13.
    int ConvertN264(FrameInfo* pFrame, CDynamicBuffer* pBuffer);
    void CreateESParser(int nEncodeType);
    void FillStatistics(ParseStatistics* pStatistics) const;
    // Reads at an absolute offset of the reopened file; the bytes read.
    int64_t ReadAt(uint64_t nOffset, uint8_t* pBuffer, int64_t nLen);

    std::unique_ptr<CESParser> m_pESParser;
    std::unique_ptr<CFileCursor> m_pReader;
    uint64_t m_nFileSize;
    bool m_bReadData; // frames of the pass carry their bytes
    int32_t m_nAudioCounter;
    int32_t m_nVideoCounter;
    int32_t m_nFrameRate;                // -1 until measured
    std::atomic<int32_t> m_nPayloadKind; // read by ReadFrame on other threads
    int32_t m_nIFrameCount;
    int32_t m_nMaxFrame;
    CASFHeaderObject m_header;
    CASFDataObject m_dataObject;
    CASFFrameFixer m_fixer;
    std::map<int, MediaObject> m_objects;                        // by stream number
    std::map<int32_t, std::vector<ASFPayloadInfo>> m_payloadMap; // video frames by nSequence
    // The audio object being gathered on each sound stream and its bytes so far.
    struct SoundObject {
        std::vector<ASFPayloadInfo> parts;
        int64_t nGot = 0;
    };
    std::map<int, SoundObject> m_soundObjects;
    // Streams the sound may go on from (the chosen one too), by stream
    // number: their rank (the chosen one 0). Empty with one sound stream.
    std::map<int, int32_t> m_soundRanks;
    CSoundFollow m_soundFollow;
    int m_nFollowError = 0;
    // Where the sound's stream changes: the first audio index entry of each
    // run and its stream. Used under m_ownFileLock.
    std::vector<std::pair<int, int>> m_soundRuns;
    int m_nLastSound = 0;
    // Audio frames gathered from several fragments, by nSequence.
    std::map<int32_t, std::vector<ASFPayloadInfo>> m_audioPayloadMap;
    struct StampWatch {
        enum { kDecidingLead = 256 };
        bool bWatchOrder = true; // the pictures' order is still read
        bool bAnyStamp = false;
        uint32_t nLastStamp = 0;
        uint32_t nMinStep = 0; // smallest rise between stamps (ms), 0: none
        bool bLastPoc = false; // the picture before has its count in nLastPoc
        int64_t nLastPoc = 0;
        int nDecodeVotes = 0; // shown before the picture before, stamped after it
        int nShownVotes = 0;  // shown before the picture before, stamped before it
    };
    StampWatch m_stampWatch;
    std::unique_ptr<CPictureOrderReader> m_pOrderReader;
    std::vector<uint8_t> m_orderBytes;
    CBlockList m_walkBlocks;
    std::vector<uint8_t> m_assembly; // a frame's payloads as read
    // H.264/H.265 copied from MP4 keeps its decoder configuration record as
    // the codec data and length-prefixed units in the payloads; they are
    // handed on as start-code units. Used under m_ownFileLock.
    CNalLengthConverter m_nalUnits;
    bool m_bNalChecked = false;
    std::vector<uint8_t> m_nalBytes;
    std::vector<uint8_t> m_adtsFrame; // an AAC frame behind its ADTS header
    CDynamicBuffer m_n264Walk;
    CDynamicBuffer m_n264Read;
    std::unique_ptr<CHikPsStream> m_pHikPs;
    std::unique_ptr<CHikPrivateStream> m_pHikPrivate;
    IndexInfo m_lastIndex;
    FrameInfo m_lastFrame;
    bool m_bReported;
    bool m_bAudioLeftOut = false; // the audio stream's coding is not named: no frame of it
};

} // namespace StreamParser
} // namespace Kavro
