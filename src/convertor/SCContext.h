// CSCContext: one conversion handle's state: its stream parser, its
// converter and where the converted bytes go.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "convertor/AudioStampCheck.h"
#include "convertor/BufferPool.h"
#include "convertor/SCConverter.h"
#include "convertor/SCFile.h"
#include "convertor/SoundRecode.h"
#include "convertor/StreamConvType.h"
#include "StreamAnalzyer/FrameInfo.h"

namespace Kavro {
namespace StreamConvertor {

class CSCContext {
public:
    enum { OutputModeFile = 1, OutputModeStream = 2 };
    static const int kWorkBufferSize = 1048576;

    CSCContext() = default;
    ~CSCContext() { Free(); }
    CSCContext(const CSCContext&) = delete;
    CSCContext& operator=(const CSCContext&) = delete;

    // Releases parser, converter, work buffer, key copy and output file.
    void Free();
    bool AllocWorkBuffer();
    // False when the copy could not be allocated (the old key is gone then).
    bool SetKey(const uint8_t* pKey, int nLength);

    int m_hParser = 0;
    uint8_t* m_pWorkBuffer = nullptr;
    CSCConverter* m_pConverter = nullptr;
    // The sound's stamps on their way to the converter.
    CAudioStampCheck m_stampCheck;
    ConvertStreamCallback m_pfnStream = nullptr;
    void* m_pStreamUser = nullptr;
    ConvertStatusCallback m_pfnStatus = nullptr;
    void* m_pStatusUser = nullptr;
    int m_nDestCode = -1;
    CSCFile m_file;
    int m_nOutputMode = OutputModeStream;
    uint8_t* m_pKey = nullptr;
    int m_nKeyLen = 0;
    // A key was asked for but its copy could not be made: nothing may pass
    // the key check.
    bool m_bKeyLost = false;
    // Video and audio frames the parser delivered (what the source holds).
    int64_t m_nSourceVideo = 0;
    int64_t m_nSourceAudio = 0;
    // The codec of the source's first video frame (0 before one came).
    int m_nSourceVideoCodec = 0;
    // The source holds video its reader gives no frames of (a codec it does
    // not know): pictures are missing from any output.
    bool m_bVideoUndelivered = false;
    // What a whole-file source states about itself (zero when nothing).
    StreamParser::SourceInfo m_sourceInfo{};
    // A whole-file source told what it states (its date included, or none);
    // otherwise the first frame with a wall clock dates the recording.
    bool m_bSourceInfoNoted = false;
    bool m_bFrameDateTaken = false;
    // The source's tables were asked, at its first frame, whether they name a video.
    bool m_bDeclaredVideoAsked = false;
    // The encode type of the source's first audio frame.
    int m_nSourceAudioCodec = 0;
    // Detection found a format that stream mode cannot convert.
    bool m_bUnsupportedSource = false;
    // While an input or flush runs: its handle, and the result of the frames
    // the parser handed over within it (the first failure stops the rest).
    int m_nPassHandle = 0;
    int m_nPassResult = 0;
    // What the video and the sound are coded in now (a recording may change
    // them midway), and the frames in a row that came otherwise.
    int m_nVideoCodecNow = 0;
    int m_nAudioCodecNow = 0;
    int m_nAudioRateNow = 0;
    int m_nAudioOtherRun = 0;
    // The stream judged of each kind: the first one's index (other streams
    // of the kind, a second sound track, are not judged).
    int m_nVideoIndex = -1;
    int m_nAudioIndex = -1;
    // Streams that changed in a way the converter cannot carry (1 video, 2
    // audio): their frames from the change on are not written, and the
    // conversion ends with SC_ERR_STREAM_CHANGE.
    int m_nUncarriedChange = 0;
    // For a format that declares a new sound codec with a new table: the
    // frames from a picture decoding can start at, held (copied) until the
    // sound reaches its time, so that sound of a new codec that a recording
    // sends after that picture goes in front of it, with its table. Without
    // such sound they go on in the order they came.
    // A frame's body that lies within its whole bytes is kept there, at
    // nBodyAt, not copied twice.
    struct HeldFrame {
        FrameInfo info;
        std::vector<uint8_t> whole, body, codec;
        int64_t nBodyAt = -1;
    };
    std::deque<HeldFrame> m_keyHold;
    // The held frames' buffers, used again at each key picture.
    CBufferPool m_heldBuffers;
    // For a format that holds AAC but declares no new sound codec: the sound
    // from a change on, coded anew in the first half's configuration.
    std::unique_ptr<CSoundRecode> m_pSoundRecode;
    // The format of the last sound frame that went on as it came (no payload)
    // and whether its coding is one the sound can be coded anew into.
    FrameInfo m_soundFormat = {};
    bool m_bSoundIsTarget = false;
    // That sound's last stamp (90 kHz) and the step between its stamps.
    bool m_bSoundAt = false;
    int64_t m_nSoundAt = 0;
    int64_t m_nSoundStep = 0;
    // Sound frames of another codec or rate, fewer than make a change, held
    // where the change would be coded anew: they go on as they came when the
    // run breaks, into the new coding when it makes a change.
    std::deque<HeldFrame> m_oddSound;
    int64_t m_nKeyHoldBytes = 0;
    int m_nKeyHoldMs = 0;       // the picture's time
    int m_nLastSoundFamily = 0; // of the last sound frame that went on
};

} // namespace StreamConvertor
} // namespace Kavro
