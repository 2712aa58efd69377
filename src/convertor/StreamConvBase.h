// CStreamConvBase: what every converter shares. It owns the packer and the
// output file, fills PackageFrame records from the parser's frames, runs the
// AAC path (encode, then split the ADTS run into frames for the packer) and
// routes the packer's output to the data callback, the output file or the
// stream callback.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "convertor/AudioToAAC.h"
#include "convertor/DecodeTimes.h"
#include "convertor/IStreamConv.h"
#include "convertor/SCFile.h"
#include "convertor/StreamConvType.h"
#include "package/StreamPackage.h"

namespace Kavro {
namespace StreamConvertor {

using StreamParser::FrameInfo;

class CStreamConvBase : public IStreamConv {
public:
    // Where the converter's code sends its output.
    enum OutputKind { OutputFile, OutputStream, OutputNone };

    ~CStreamConvBase() override;
    CStreamConvBase(const CStreamConvBase&) = delete;
    CStreamConvBase& operator=(const CStreamConvBase&) = delete;

    int GetType() override { return m_nCode; }

    // A null callback changes nothing; 0.
    int SetDataCallback(ConvertDataCallback pfnData, void* pUser);
    // File codes: a non-null path is kept and the output file taken on it
    // (OpenOutput), -1 when that fails; then the packer is opened; 0.
    int OpenFile(const char* pszPath);
    // The output its owner has claimed for this converter: a later open of
    // that path shares it instead of opening the path again. Must outlive
    // the converter's opens; null forgets it.
    void UseClaimedOutput(const CSCFile* pClaimed) { m_pClaimed = pClaimed; }
    // Stream codes: the callback and user are taken, then the packer opened; 0.
    int OpenStream(ConvertStreamCallback pfnStream, void* pUser);
    // The stream callback's room (same user word); null stops asking. The
    // packer writes straight into it where its output goes to that callback.
    void SetStreamRoom(ConvertRoomCallback pfnRoom);
    // End of stream: drains the AAC path, finishes the packer, closes the
    // output file.
    virtual int Flush();
    // End of a stream whose packer cannot be finished (its finish patches
    // earlier bytes): only the frames kept while the source's decode times
    // were judged and the samples the AAC encoder still holds go out.
    virtual int DrainAudio()
    {
        DrainDecodeTimes();
        return DrainAudioToAAC(&CStreamConvBase::FillAudioFormat);
    }
    int GetIndexBlock(PackageIndexBlock* pBlock);
    // PACKAGE_NOTE_* bits of the packer (0 without one).
    uint32_t PackerNotes() const;
    // 0, or 7 once writing failed (converters that keep a status).
    int GetStatus() const { return m_nStatus; }
    PackageHandle GetPacker() const { return m_hPacker; }
    // Audio held until a picture is taken: frames, and the memory they cost.
    size_t HeldAudioFrames() const { return m_heldAudio.size(); }
    size_t HeldAudioBytes() const { return m_nHeldAudioBytes; }
    // Whether H.264/H.265 pictures go on: shut until a picture decoding can
    // start at comes with the parameter sets its slices name known, and shut again by
    // a picture whose slices name a set never seen (or one cut short). A
    // unit without a slice is no picture: it never opens the gate nor goes
    // out, though its sets are learned.
    bool VideoGateOpen() const { return m_bVideoGateOpen; }
    // Parameter sets a source gives beside its H.264/H.265 pictures (the
    // frame's codec data: an avcC or hvcC record, or Annex-B units) count as
    // known; they go in front of the first key frame that lacks them.
    void LearnParamSets(const FrameInfo& frame);
    // Whether the format carries a change of the stream's codec (or of the
    // sound's rate) from before to after midway, so that players decode both
    // halves. None does unless it says so.
    virtual bool CarriesStreamChange(const FrameInfo& before, const FrameInfo& after)
    {
        (void)before;
        (void)after;
        return false;
    }
    // Whether the format starts a new sound codec with a new table, which a
    // player takes from the next picture decoding can start at: sound of the
    // new codec then goes in front of such a picture it came behind.
    virtual bool DeclaresSoundChangeWithTable() const { return false; }
    // Whether the format takes a change of the sound's codec or rate it
    // cannot declare as the sound coded anew from there on in the first
    // half's coding, rate and channel count (AAC-LC, MPEG audio layer II).
    virtual bool RecodesSoundChange() const { return false; }
    // A carried change of the video codec: the pictures of the new codec wait
    // for their own parameter sets and a picture decoding can start at.
    void RestartVideoGate();
    // Frames of a kind (PACKAGE_FRAME_VIDEO or PACKAGE_FRAME_AUDIO) the packer
    // took since the converter was made.
    int64_t WrittenFrames(int nFrameType) const
    {
        return nFrameType == PACKAGE_FRAME_VIDEO   ? m_nVideoWritten
               : nFrameType == PACKAGE_FRAME_AUDIO ? m_nAudioWritten
                                                   : 0;
    }
    // The sound the packer took, in 90 kHz ticks (its frames' samples at
    // their rates).
    int64_t WrittenAudioTicks() const { return m_nAudioTicks; }

    // What the source states about its recording (StreamParser::SourceInfo):
    // the date, the turn and mirror and the languages go to the packer (now and to each
    // packer made later), which keeps what its format has a place for. A
    // shown size less than a macroblock below the H.264 coded size crops the
    // padding: each SPS gets frame cropping (AvcSpsWithPaddingCrop) and the
    // pictures go out at the shown size.
    void SetSourceInfo(const StreamParser::SourceInfo& info);
    // The codecs of the source's first picture and first sound (0 for none),
    // where the source knows them before its frames come (a whole file): a
    // format that declares its streams in a table names both from its first.
    // Before the first frame.
    virtual void SetSourceStreams(int nVideoEncodeType, int nAudioEncodeType)
    {
        (void)nVideoEncodeType;
        (void)nAudioEncodeType;
    }
    // The source's tables name a video whose pictures may not have come yet
    // (a stream source's PMT). Before the first frame: a packer started
    // after it (StartPacker) waits for those pictures.
    void SetSourceDeclaresVideo()
    {
        if (!m_bPackerStarted)
            m_bSourceDeclaresVideo = true;
    }
    const StreamParser::SourceInfo& GetSourceInfo() const { return m_sourceInfo; }
    // Whether the format keeps the pictures' turn and mirror (an MP4 matrix).
    virtual bool KeepsRotation() const { return false; }

    // Clears the record and fills what every converter copies: payload,
    // frame type, video subtype (0, 18, 20 to I; 1, 19 to P), encode type.
    // An H.264 or H.265 picture in start-code form loses the zero bytes
    // behind its last NAL unit (see PictureBytesEnd). False for frames that
    // are not video or audio.
    static bool FillPackageFrame(const FrameInfo& frame, PackageFrame* pPackage);
    // True when the payload is a plain H.264 elementary stream: it starts
    // with a start code, every NAL unit has a valid header (forbidden bit
    // clear, type 1 to 12) and one of them is a slice.
    static bool IsAnnexBH264(const uint8_t* pData, int nLength);
    // Length of a start-code H.264 or H.265 picture without the zero bytes
    // behind its last NAL unit (no NAL unit ends with one). Some muxers leave
    // the next picture's zero_byte at the end of this picture's PES; written
    // so, the next picture begins in this one's PES or chunk, and players
    // that cut pictures at four-byte start codes give it this one's time.
    // nLength for other data (no start code first, or zeros only).
    static int PictureBytesEnd(const uint8_t* pData, int nLength);
    // Copies the frame's sample rate, bits per sample and channel count.
    static void FillAudioFormat(PackageFrame* pPackage, const FrameInfo& frame);
    // Calls pfnFrame for every whole ADTS frame (0xFF 0xF1, the 13-bit length,
    // at least a header long) of the run, header included; other bytes are
    // stepped over one at a time and a truncated last frame is dropped.
    // Returns the frames handed over.
    static int SplitAdts(const uint8_t* pData, int nLength,
                         const std::function<void(const uint8_t*, int)>& pfnFrame);

protected:
    CStreamConvBase(int nCode, OutputKind kind, bool bKeepStatus);

    // How long a source audio frame sounds, in 90 kHz ticks; 0 where its
    // codec's frame length is not known here.
    static int64_t SourceAudioTicks(const FrameInfo& frame);
    // Where the lead kept before a first picture of these times starts:
    // sound that ends before it is never placed. INT64_MIN without a clock.
    static int64_t LeadKeptFrom(const PackageFrame& picture);

    // Creates the packer of the type with this converter as the output's
    // receiver; malloc and free as its memory functions when asked.
    bool CreatePacker(int nPackageType, bool bRuntimeMemory);
    // The create record of this converter's packers: the converter as user
    // word, its output routing as callback, malloc and free when asked.
    PackageCreateParam MakeCreateParam(bool bRuntimeMemory);
    // Takes a packer made elsewhere; it is destroyed with the converter.
    void AdoptPacker(PackageHandle hPacker);
    // Opens the packer before its first frame, once: info names the streams
    // as far as the format knows them, bKnown whether it knows anything
    // (else the packer learns them from the frames). A video the source's
    // tables declare goes in too, so the packer holds the sound that comes
    // first until the pictures come. PackageOpen's result.
    int StartPacker(const PackageStreamInfo& info, bool bKnown);
    bool PackerStarted() const { return m_bPackerStarted; }
    // Hands one frame to the packer and counts it when the packer took it.
    // pSource: the frame the package was made from, whose clock places audio
    // held before the first picture where the package has none.
    // Frames go on in the order they come; the first ones are kept while the
    // source's decode times are judged (CDecodeTimes: pictures whose decode
    // times the source bent get them derived from the presentation times),
    // PACKAGE_OK for a frame kept, counted when it goes on.
    // H.264 and H.265 pictures are refused (PACKAGE_ERR_FRAME) until a
    // picture comes at which decoding can start (an IDR, in H.265 any IRAP;
    // a recovery point; an H.264 picture of intra slices only) and every
    // parameter set the codec needs has been seen (no decoder can open a
    // picture before that); when that picture lacks a set that came earlier,
    // the set goes in front of it. A picture whose slice names a PPS not
    // seen (or a PPS naming an SPS, an SPS naming a VPS not seen) is refused
    // in the same way, and the pictures behind it until the next such
    // picture. Such pictures go to the packer as key frames, and only they.
    int InputFrame(const PackageFrame& package, const FrameInfo* pSource = nullptr);
    // End of the frames: those kept while the decode times were judged go on.
    // Every end of a stream calls it before the AAC path is drained.
    void DrainDecodeTimes();

    // The AAC path for one PCM or G.711 frame: encodes it into the block of
    // nBlockSize bytes, at least CAudioToAAC::OutputBlockSize so that no
    // encoded frame is left out (allocated on first use; the encoder is set up from
    // the first frame with nBitRate, or twice the sample rate when nBitRate
    // is 0 or less) and hands each ADTS frame to the packer as AAC, after
    // pfnFill (may be empty) added the converter's fields. 0, or -1 when the
    // frame was dropped.
    int ConvertAudioToAAC(const FrameInfo& frame, int nBlockSize, int nBitRate,
                          const std::function<void(PackageFrame*)>& pfnFill);
    // End of stream of the AAC path: hands the frames of the samples the
    // encoder still holds to the packer, each filled from the last frame that
    // went through ConvertAudioToAAC (pfnFill as there). Nothing when no
    // frame took the path. Returns the frames handed over.
    int DrainAudioToAAC(const std::function<void(PackageFrame*, const FrameInfo&)>& pfnFill);
    // For a packer that lays sound beside whole pictures (AVI): the first
    // picture is shown at nFirstPicture and pictures follow nStep ticks
    // apart (a second at most). An encoder run whose priming would start
    // before that picture starts with as much silence as puts the priming's
    // start a whole number of steps before it, so that the pictures the
    // packer puts in front lead the priming exactly and the first sample
    // sounds at its own time. The silence goes in with the run's first
    // samples, never without them. With reordered pictures (decoded first
    // at nFirstSlot, before nFirstPicture), sound that starts in that delay
    // starts at the picture shown: the packer puts no chunks in front of
    // such sound, and the readers that show the first picture at its chunk
    // would hear what came before the picture with it.
    void SetAacPictureGrid(int64_t nFirstPicture, int64_t nStep, int64_t nFirstSlot);

    // A container that writes audio only beside video refuses the audio a
    // reader gives before the first picture is whole (a program stream's
    // audio packets come between the packets of that picture): such audio is
    // held until the packer takes video, and what of it still sounds at or
    // after the first picture goes in then.
    void SetHoldEarlyAudio(bool bHold) { m_bHoldEarlyAudio = bHold; }
    // The packer places sound before its first picture itself: the held
    // audio goes in whole.
    void SetKeepLeadingAudio(bool bKeep) { m_bKeepLeadingAudio = bKeep; }
    // The packer keeps presentation times only (a live RTP stream, JQV): no
    // frame waits for the source's decode times to be judged.
    void SetPresentationOnly() { m_decodeTimes.KeepSourceTimes(); }

    // Routing of one output block by the output kind.
    virtual void OnOutput(const PackageOutputData& data);
    // Whether OnOutput hands the packer's output to m_pfnStream.
    virtual bool OutputsToStream() const { return m_kind == OutputStream && m_pfnStream; }
    // The packer may write its blocks straight into the output file's write
    // buffer (a file output without a data callback): for a packer whose
    // blocks go out in one piece each, with nothing written in between.
    void UseFileRoom();
    void SetStatus(int nStatus) { m_nStatus = nStatus; }

    int m_nCode;
    OutputKind m_kind;
    bool m_bKeepStatus;
    int m_nStatus;
    PackageHandle m_hPacker;
    std::string m_strPath;
    CSCFile m_file;
    const CSCFile* m_pClaimed = nullptr;
    // Keeps the path and takes it as m_file: the claimed output when it is
    // that path, else a claim of its own (never over a file with data).
    bool OpenOutput(const char* pszPath);
    // What a file output collects before it writes.
    enum : size_t { kOutputBufferBytes = size_t(1) << 20 };
    ConvertDataCallback m_pfnData;
    ConvertStreamCallback m_pfnStream;
    void* m_pUser; // shared by the data and the stream callback

private:
    bool m_bPackerStarted = false;
    bool m_bSourceDeclaresVideo = false; // SetSourceDeclaresVideo came before the start
    static void OnPackageOutput(PackageOutputData* pData, void* pUser);
    static uint8_t* OnPackageRoom(size_t nNeed, size_t* pnRoom, void* pUser);
    ConvertRoomCallback m_pfnRoom = nullptr;
    bool m_bFileRoom = false;
    // Re-encoded audio is stamped from the samples counted since an anchor,
    // the input's stamp. A stamp more than kMinAacGapTicks (and one AAC
    // frame) after the count is a gap; for G.711 one more than half its
    // last packet (kMinAacJitterTicks at least, one AAC frame at most) is.
    // Up to kMaxAacSilenceTicks a gap is filled with silence, a longer one
    // or a step back of over kMaxAacStepBackTicks ends the encoder's run
    // (its samples keep their times) and a new run is anchored at the
    // stamp. Smaller jumps of over a
    // frame (a decoder's delay, jitter), and any jump of AAC taken as it is,
    // move the anchor.
    enum : int64_t {
        kMinAacGapTicks = 9000,
        kMinAacJitterTicks = 900,
        kMaxAacSilenceTicks = 10 * 90000,
        kMaxAacStepBackTicks = 90000,
        kMaxAacGridStep = 90000 // pictures further apart take no silence in front
    };
    // The frame's time as the AAC path reads it; false for none.
    bool AacSourceTime(const FrameInfo& frame, int64_t* pnSource) const;
    // Ticks the frame's stamp lies from the samples counted: 0 within one
    // AAC frame, without stamp or before the first anchor.
    int64_t AacStampJump(const FrameInfo& frame) const;
    void AnchorAac(const FrameInfo& frame);
    // Samples per channel ahead of the next input's stamped sample: those
    // counted and those the decoder holds from the input before.
    int64_t AacSamplesBefore() const;
    // Stamps the next AAC frame, its priming included, and tells which of
    // its samples are priming or padding.
    void StampAac(PackageFrame* pPackage, int nDelay);
    // Before an encoder run's first sample: the samples of silence the
    // picture grid asks for (see SetAacPictureGrid), 0 for none, or less
    // than 0 the samples it lets go, and in *pnAnchor the time of the first
    // sample then given.
    int AacGridLeadIn(int64_t* pnAnchor) const;
    // Hands the ADTS frames of the run to the packer, stamped and filled.
    int EmitAac(const FrameInfo& frame, const uint8_t* pData, int nLen, bool bPassThrough,
                const std::function<void(PackageFrame*)>& pfnFill);
    // Encodes nSamples per channel of silence in the frame's format.
    void FillAacSilence(const FrameInfo& frame, int64_t nSamples,
                        const std::function<void(PackageFrame*)>& pfnFill);

    // How long an audio frame sounds, in 90 kHz ticks; 0 where the codec's
    // frame length is not known here.
    static int64_t AudioFrameTicks(const PackageFrame& package);
    void HoldAudio(const PackageFrame& package, const FrameInfo* pSource);
    // Hands the held audio that ends after the first picture to the packer.
    void ReleaseHeldAudio(const PackageFrame& video);
    void ForgetHeldAudio();
    // Learns the parameter sets of a picture that needs them, checks the
    // sets its slices name and opens the gate at the first picture decoding
    // can start at where all are known. False while the picture must not be
    // written; *pWith
    // holds the picture with the sets it lacked put in front (at the opening,
    // those its slices name; later, those that came in units without a
    // picture) and without its sets that were cut short; empty when the
    // picture goes as it is. An H.264 SPS whose VUI runs out goes with the
    // VUI ended where its whole parts end (StreamPackage::AvcSpsWithWholeVui):
    // decoders that refuse such a set in a stream take it.
    // *pbStart: whether decoding can start at the picture.
    bool PassVideoGate(const PackageFrame& package, std::vector<uint8_t>* pWith, bool* pbStart);
    // InputFrame once the decode times are settled: the parameter-set gate,
    // then PackFrame.
    int PassFrame(const PackageFrame& package, const FrameInfo* pSource);
    // Hands a frame past the gate to the packer (audio held first where the
    // converter holds it) and counts it when taken.
    int PackFrame(const PackageFrame& package, const FrameInfo* pSource);
    // Keeps one parameter-set NAL unit (header included) where it is one,
    // its id can be read and it holds every field up to its stop bit; true
    // when kept. A set cut short makes its id unknown again (*pbCut set when
    // not null): no decoder takes it, nor the pictures naming it. An H.264
    // SPS whose VUI runs out is kept with the VUI ended where its whole parts
    // end (*pbMended set when not null: the kept unit is to replace it).
    bool KeepParamSet(bool bHevc, const uint8_t* pNal, size_t nLen, bool* pbCut = nullptr,
                      bool* pbMended = nullptr);
    // Whether the PPS of that id is known with the SPS it names (and, in
    // H.265, the VPS that SPS names); each such set is added to pChain
    // (kind, id) when pChain is not null.
    bool SetChainKnown(bool bHevc, int64_t nPps,
                       std::vector<std::pair<int, uint32_t>>* pChain = nullptr) const;

    struct HeldAudio {
        PackageFrame package;
        std::vector<uint8_t> data;
        int64_t nTicks; // how long it sounds
        bool bClock;    // nPts is its start, from the package or its source
        int64_t nPts;
    };
    // What one held frame costs beside its payload: its record and the heap
    // blocks of the payload copy and the queue.
    static size_t HeldFrameCost(size_t nPayload);
    // Bounds on the audio held while no picture comes. By time: sound up to
    // kMaxLeadingAudioTicks (300 s) ahead of the first picture is kept, as
    // far as AVI and ASF place sound before their first picture (MP4 and FLV
    // keep any lead); sound further ahead goes, the oldest first. By memory:
    // 300 s of 48 kHz stereo 16-bit PCM (the highest-rate PCM the readers
    // give, 57.6 MB) with each frame's whole cost; a source of a higher rate
    // keeps a shorter lead.
    enum : int64_t {
        kMaxLeadingAudioTicks = int64_t(300) * 90000,
        kMaxHeldAudioBytes = int64_t(64) * 1024 * 1024
    };
    // Drops the oldest held audio beyond the bounds.
    void TrimHeldAudio();
    bool m_bHoldEarlyAudio = false;
    bool m_bKeepLeadingAudio = false;
    bool m_bVideoTaken = false;
    std::deque<HeldAudio> m_heldAudio;
    size_t m_nHeldAudioBytes = 0;  // HeldFrameCost of every held frame
    int64_t m_nHeldAudioTicks = 0; // the held frames' lengths, summed

    // The VPS, SPS and PPS seen, by kind and id (NAL unit, no start code,
    // each at most kMaxParamSetBytes), with the id each names (an H.265 SPS
    // its VPS, a PPS its SPS; -1 for none). Ids are bounded (256 PPS ids at
    // most) and so are the bytes kept.
    enum { kParamSetKinds = 3, kMaxParamSetBytes = 65535, kMaxKeptSetBytes = 1024 * 1024 };
    struct KeptSet {
        std::vector<uint8_t> unit;
        int64_t nRef = -1;
        int nChromaFormat = 1; // an H.264 SPS's, for reading the PPS naming it
    };
    std::map<uint32_t, KeptSet> m_sets[kParamSetKinds];
    size_t m_nKeptSetBytes = 0;
    int64_t m_anLastSet[kParamSetKinds] = {-1, -1, -1}; // id of the last kept
    bool m_bVideoGateOpen = false;
    // H.265 leading pictures that refer to pictures before the IRAP the gate
    // opened at are dropped until the next IRAP.
    bool m_bSkipLeading = false;
    // Sets that came in a unit without a picture while the gate was open:
    // they go in front of the next picture (kind, id).
    std::vector<std::pair<int, uint32_t>> m_pendingSets;

    // Hands the source's statement to the packer; nothing without one.
    void TellPacker();
    StreamParser::SourceInfo m_sourceInfo{};
    bool m_bSourceInfo = false;
    // An SPS cropped to the shown size: the pictures state that size.
    bool m_bPaddingCropped = false;

    CDecodeTimes m_decodeTimes;
    int64_t m_nVideoWritten = 0;
    int64_t m_nAudioWritten = 0;
    int64_t m_nAudioTicks = 0;
    CAudioToAAC* m_pAudioToAAC;
    bool m_bAacReady;
    uint8_t* m_pAacBlock;
    int m_nAacBlockSize;
    FrameInfo m_lastAacFrame; // format of the last frame encoded, no payload
    bool m_bAacAnchored = false;
    int64_t m_nAacAnchor = 0;        // 90 kHz time of the first sample counted
    int64_t m_nAacLastSource = 0;    // the last input stamp the count was checked on
    int64_t m_nAacRate = 8000;       // samples per second of the encoder
    int64_t m_nAacSamplesIn = 0;     // per channel, given to the encoder since it started
    int64_t m_nAacFramesOut = 0;     // ADTS frames it gave back
    int64_t m_nAacPacketSamples = 0; // per channel, of the last input frame

    // See SetAacPictureGrid; no grid while the step is 0.
    int64_t m_nAacGridPicture = 0;
    int64_t m_nAacGridStep = 0;
    int64_t m_nAacGridSlot = 0;
};

} // namespace StreamConvertor
} // namespace Kavro
