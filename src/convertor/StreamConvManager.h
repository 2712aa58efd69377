// CStreamConvManager: owns every conversion in progress. A conversion is an
// integer handle (1 to 4095) standing for a CSCContext: a stream parser, the
// converter of the destination format and where the output goes.
#pragma once
#include <cstdint>

#include "convertor/SCContext.h"
#include "convertor/SCMutex.h"
#include "convertor/StreamConvType.h"
#include "package/StreamPackage.h"

namespace Kavro {
namespace StreamConvertor {

// Result codes of the manager.
enum SCManagerResult {
    SC_OK = 0,
    SC_ERR_HANDLE = 1,       // handle 0, not in use, table full, missing option name or data
    SC_ERR_NO_CONVERTER = 2, // the destination code has no converter
    SC_ERR_ARGUMENT =
        4,            // bad argument, parser or converter not made, file not opened, input refused
    SC_ERR_WRITE = 7, // the output can no longer be written
    SC_ERR_NO_MEMORY = 9,   // also a handle not in use in SetDecryptKey
    SC_ERR_KEY_MEMORY = 10, // the key copy could not be allocated
    SC_ERR_NOT_READY = 13,
    SC_ERR_KEY_MISMATCH = 14,        // the decryption key does not match the recording
    SC_ERR_ENCRYPTED_NO_KEY = 15,    // an encrypted frame arrived while no key is set
    SC_ERR_NO_FRAME = 16,            // the conversion ended without a frame in the output
    SC_ERR_UNSUPPORTED_SOURCE = 17,  // the source's format cannot be converted in stream mode
    SC_ERR_OUTPUT_NOT_SEEKABLE = 18, // the format goes back into its output; a pipe cannot
    SC_ERR_STREAM_ONLY = 19, // the format's writer gives a stream only: no file, no data callback
    // The source's video is of a codec the format cannot hold: none of it was
    // written (an output with its sound alone is no conversion of it).
    SC_ERR_VIDEO_NOT_CARRIED = 20,
    // the source changes a stream's codec or sound rate midway and the
    // format cannot carry the change
    SC_ERR_STREAM_CHANGE = 21,
    // A source read in file mode holds no index to read its frames by: the
    // file was cut short before its index (MP4's movie box, ASF's header)
    // was written, or that index cannot be read.
    SC_ERR_SOURCE_NO_INDEX = 22,
    // An MP4/MOV cut before its index whose pictures could not be recovered
    // for want of their parameter sets: the file holds none, and no whole
    // recording beside it (or the reference given) fits. A reference of the
    // same camera makes it convert.
    SC_ERR_SOURCE_NO_PARAMETER_SETS = 23,
};

class CStreamConvManager {
public:
    enum { kMaxHandles = 4096 };

    static CStreamConvManager& Instance();

    bool Init() { return true; }
    bool Uninit() { return true; }

    int CreateStreamHandle(int nSourceCode, int nDestCode, ConvertStreamCallback pfnStream,
                           void* pUser, int* pnHandle);
    int CreateStreamHandleNoSource(int nDestCode, ConvertStreamCallback pfnStream, void* pUser,
                                   int* pnHandle);
    // 19 for the codes whose writer gives a stream only (rtp, the stream forms
    // of ASF, FLV, JQV, AVI and QJPS, ts_new, ps_new): nothing would reach
    // the callback.
    int CreateCallbackHandle(int nDestCode, ConvertDataCallback pfnData, void* pUser, int* pnHandle,
                             uint32_t nReserveSize);
    // The path is claimed first (CSCFile::claim): 4 when it holds a file
    // that is not empty, a directory, or another conversion's output; 18 when
    // it is a pipe or a device and the format must go back into what it wrote;
    // 19, before the path is touched, for a code whose writer gives a stream
    // only (as CreateCallbackHandle).
    // The converter writes through the claimed descriptor.
    int CreateFileHandle(int nDestCode, const char* pszPath, int* pnHandle, uint32_t nReserveSize);
    int Destroy(int nHandle);

    // 0; 17 once detection named a source format that has no stream parser
    // (every later input answers 17 too); 4 when the parser refused the block.
    int Input(int nHandle, uint8_t* pData, int nLength);
    // One frame read by the parser in file mode (ParserReadFrame), converted
    // as a frame the block input parsed would be: the same timing, sound
    // conversion, key-picture and reason handling. 0, 7 when the output can
    // no longer be written, 14 or 15 for a key the frame does not match.
    // The record and its bytes are not kept after the call. Flush ends the
    // conversion as for Input.
    int InputFrame(int nHandle, const StreamParser::FrameInfo* pFrame);
    // Streams of the source of which no frame will come (the reader does not
    // know their codec): counted as held by the source, so that they are
    // reported left out. Their codecs are unknown. Before Flush.
    int NoteUndeliveredStreams(int nHandle, int nVideo, int nAudio);
    // What a whole-file source states about itself: kept for the output.
    // Before Flush.
    int NoteSourceInfo(int nHandle, const StreamParser::SourceInfo& info);
    // The codecs of a whole-file source's first picture and first sound (0
    // for none), known before its frames: before the first frame.
    int NoteSourceStreams(int nHandle, int nVideoEncodeType, int nAudioEncodeType);
    int VerifyDecryptKey(int nHandle, const StreamParser::FrameInfo* pFrame);
    // Releases the frames the parser still holds, converts them, then ends
    // the output: 0, 17 for a source stream mode cannot convert, 7 when
    // writing failed, 16 when no frame reached the output, or the first other
    // failure. With bSourceStopped (the source was not fed to its end) what
    // the parser holds is the start of a frame cut by the stop: it is
    // dropped, and the output ends on the last whole frame.
    int Flush(int nHandle, bool bSourceStopped = false);
    // Removes the output file of a file handle when the handle made it and
    // its path still names that regular file; true when removed. A file that
    // was there before the conversion always stays.
    bool RemoveOutput(int nHandle);
    int GetIndexBlock(int nHandle, PackageIndexBlock* pBlock);
    int SetDecryptKey(int nHandle, int nKeyType, const uint8_t* pKey, int nKeyLen);
    int SetStatusCallback(ConvertStatusCallback pfnStatus, void* pUser, int nHandle);
    int SetConvertMode(int nHandle, int64_t nMode);
    int SetOption(int nHandle, const char* pszName, int64_t nValue);
    // Room at the end of a stream handle's output buffer (user word of its
    // stream callback); null stops asking.
    int SetStreamRoom(int nHandle, ConvertRoomCallback pfnRoom);
    int GetOption(int nHandle, const char* pszName, int64_t* pnValue);
    int SetOptionData(int nHandle, const char* pszName, const uint8_t* pData, int nLength);
    int GetOptionData(int nHandle, const char* pszName, uint8_t* pDest, int* pnLength);
    // "filecount" (MP4 files written), "videoframes" and "audioframes"
    // (frames the packer took), "turnlost" (the clockwise turn, 90, 180 or
    // 270, the source's pictures are shown at where they went into a format
    // with no place for it; 0 otherwise), "mirrorlost" (1 where they are
    // shown mirrored and went into such a format), "ratechanged" (1 where
    // the pictures' rate changed after the format chose its one rate, and
    // the pictures before moved with it), "leftout" (streams of the source of which no
    // frame reached the output: 1 video, 2 audio, 4 with 2 when no converter
    // decodes the sound's coding, 8 and 16 when the source holds more video
    // and audio tracks than the one of each kind converted),
    // "othervideotracks" and "otheraudiotracks" (how many more), "videocodec" (the encode
    // type of the source's video, 0 without video), "recovered" (1 when the
    // source's frames were found without its index: a recording cut before
    // it), "recoverymissing" (what that recovery lacked: 1 the pictures'
    // parameter sets, 2 the sound's configuration (the sound was left out),
    // 4 the reference given was refused), "recoverytaken" (what it took from
    // its reference: 1 parameter sets, 2 sound configuration, 4 timing, 8
    // turn); 0 for other names, 1 for a handle
    // not in use.
    int64_t GetProperty(int nHandle, const char* pszName);

    static CSCConverter* CreateStreamConv(int nDestCode);
    int AddHandle(CSCContext* pContext);
    CSCContext* GetContext(int nHandle);
    bool RemoveHandle(int nHandle);

    // The 4 bytes the recorders put between the key digest and the tag when
    // they computed a recording's key-check words.
    static void SetKeyCheckConstant(const uint8_t abyConstant[4]);

private:
    CStreamConvManager() = default;
    CStreamConvManager(const CStreamConvManager&) = delete;
    CStreamConvManager& operator=(const CStreamConvManager&) = delete;

    int CreateStream(int nSourceCode, bool bBySource, int nDestCode,
                     ConvertStreamCallback pfnStream, void* pUser, int* pnHandle);
    // Puts a made context in a free entry: SC_OK and its handle, or
    // SC_ERR_HANDLE with the context (and an output file its claim made) gone.
    int Register(CSCContext* pContext, int* pnHandle);
    // Converts the frames the parser has ready; 0, 7, 14 or 15.
    int ConvertFrames(CSCContext* pContext, int nHandle);
    // One frame on its way to the converter (codec and reason bookkeeping,
    // key checks, stream changes, the key-picture hold): 0 or a code;
    // *pbDropRest when the frames still queued behind it go nowhere.
    int TakeFrame(CSCContext* pContext, int nHandle, StreamParser::FrameInfo* pFrame,
                  bool* pbDropRest);
    // The parser's drain within an input or flush: converts what it queued
    // so far, so that what one input expands to is never held whole; once a
    // frame of the pass failed, drops it.
    static void ConvertWithinPass(void* pUser);
    // Hands one frame to the converter and its work-buffer output on: 0;
    // kStopWriting once the converter cannot write (the frames behind it
    // go nowhere), SC_ERR_WRITE when the output file took less.
    enum { kStopWriting = -1 };
    static int ConvertFrame(CSCContext* pContext, FrameInfo* pFrame);
    // A stream source states no date: the first frame that carries a
    // recorder's wall clock dates the recording (once, and not where a
    // whole-file source told its own).
    static void DateFromFrame(CSCContext* pContext, const FrameInfo& frame);
    // The frame on to the sound's stamp check, then ConvertFrame.
    static int PassFrame(CSCContext* pContext, FrameInfo* pFrame);
    // PassFrame, or for a format that declares a new sound codec with a new
    // table, the frames from a picture decoding can start at held until the
    // sound reaches its time; sound of a new codec due before that picture
    // goes on ahead of it (see CSCContext::m_keyHold).
    static int HoldAroundKeyPicture(CSCContext* pContext, FrameInfo* pFrame);
    // The held frames on, in the order they came.
    static int ReleaseKeyHold(CSCContext* pContext);
    // The held sound of a family due before the held picture, on in the
    // order it came; the rest stays held.
    static int ReleaseHeldSound(CSCContext* pContext, int nFamily);
    // The sound frames held while too few of another coding came, on as they came.
    static int ReleaseOddSound(CSCContext* pContext);
    // The held frames of a change, then the frame (may be null), through the
    // sound's new coding.
    static int Recode(CSCContext* pContext, FrameInfo* pFrame);
    static bool InRange(int nHandle) { return nHandle > 0 && nHandle < kMaxHandles; }

    // A handle's entry, locked while this lives, and its context: null for a
    // handle out of range or not in use.
    class CLockedEntry {
    public:
        CLockedEntry(CStreamConvManager& manager, int nHandle);
        CSCContext* Context() const { return m_pContext; }

    private:
        CSCAutoMutexLock m_lock;
        CSCContext* m_pContext;
    };
    // The option calls: body(pContext, pConv) under the handle's lock, once
    // the handle has a converter.
    template <class Body>
    int WithConverter(int nHandle, Body body);
    // The option-data calls: body(pRtp, param) on the handle's RTP converter
    // and its current settings; a converter of another format takes no
    // option data (SC_OK).
    template <class Body>
    int WithRtpParam(int nHandle, Body body);

    struct Entry {
        CSCMutex lock;
        CSCContext* pContext = nullptr;
    };
    Entry m_entries[kMaxHandles];
    std::mutex m_claim; // makes claiming a free entry atomic between creators
};

} // namespace StreamConvertor
} // namespace Kavro
