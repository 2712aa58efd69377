// The parser's C-style interface: plain functions over integer handles, for
// stream mode (bytes pushed in pieces, frames pulled one by one) and file mode
// (a file indexed on a thread of its own, frames read back by index entry).
// Every function returns a ParserError code (0 = success) unless it returns a
// handle; handles are 1 to 4095, 0 means creation failed.
#pragma once

// Plain C as well: the records are at global scope there, and C++ callers
// keep their Kavro::StreamParser names.
#ifdef __cplusplus
#include <cstdint>
#include <type_traits>
#else
#include <stdint.h>
#endif

#include "StreamAnalzyer/FrameInfo.h"

#ifdef __cplusplus
namespace Kavro {
namespace StreamParser {
#define KAVRO_PARSER_NS Kavro::StreamParser::
#else
typedef struct RtpParserParam RtpParserParam;
typedef struct ParserInitParam ParserInitParam;
#define KAVRO_PARSER_NS
#endif

// Parameters of the RTP parser, filled by the caller. The comments give the
// parameter name each field is set and read under.
struct RtpParserParam {
    int32_t nReserved;         // not read
    int32_t nEncodeType;       // "rtp_encode_type"
    int32_t nPayloadType;      // "rtp_payload_type"
    int32_t nAudioSample;      // "rtp_audio_sample"
    int32_t nAudioChannels;    // "rtp_audio_channels"
    int32_t nChannelCount;     // "rtp_channel_count"
    int32_t nChannelId;        // "rtp_channel_id"
    int32_t nDiscardFlag;      // "rtp_discard_flag"
    int32_t nAudioPayloadType; // "rtp_audio_payload_type"
    int32_t nAudioEncodeType;  // "rtp_audio_encode_type"
    int32_t nDeinterlace;      // "rtp_deinter_lace"
    int32_t nFrameRate;        // "rtp_frame_rate"
};

// Record given to ParserInit.
struct ParserInitParam {
    int32_t nReserved; // not read
    void* hModule; // module whose folder outside libraries are loaded from; null = the program's
};

// Modes of ParserGetTypeSupport's answer.
enum ParserTypeSupport {
    TYPE_SUPPORT_NONE = 0,
    TYPE_SUPPORT_STREAM = 1, // a stream parser exists for the type
    TYPE_SUPPORT_FILE = 2,   // a file parser exists
    TYPE_SUPPORT_BOTH = 3,
};

// Index callback of file mode, on the indexing thread: once per index entry,
// and once more at the end with both records null and progress 100. pObject
// is the same opaque value in every call for one file (not the handle).
typedef int (*ParserIndexCallback)(void* pObject, FrameInfo* pFrame, IndexInfo* pIndex,
                                   int nProgress, void* pUser);
// Finish callback of file mode, on the indexing thread, at the end of a pass.
typedef int (*ParserFinishCallback)(void* pObject, ParseStatistics* pStatistics, void* pUser);

#ifdef __cplusplus
static_assert(sizeof(RtpParserParam) == 48 && std::is_trivially_copyable<RtpParserParam>::value,
              "RtpParserParam is twelve 32-bit integers");

} // namespace StreamParser
} // namespace Kavro

extern "C" {
#endif

// ---- both modes

// Keeps pParam->hModule when a record is given. 0.
int ParserInit(const KAVRO_PARSER_NS ParserInitParam* pParam);
// 0; nothing to release.
int ParserCleanup(void);
// Drops the creator's reference; the object goes when no call runs on it.
// 0, or 1 for an invalid (or already destroyed) handle.
int ParserDestroy(int hParser);
// The object's last error code; 1 for an invalid handle.
int ParserGetLastError(int hParser);
// *ppText := the text of the code ("Unknown error!" outside 0..17). 0, 6 for a null output.
int ParserGetErrorText(int nCode, const char** ppText);
// *pnModes := ParserTypeSupport of the type (0 when it has no row). 0, 6 for a null output.
int ParserGetTypeSupport(int nStreamType, int* pnModes);

// ---- stream mode

// A stream handle whose type is detected from the data; 0 on failure. The
// buffer size is kept but sizes nothing.
int ParserCreateStream(int nBufferSize);
// A stream handle of a preset type: the first input makes that type's parser.
int ParserCreateStreamByType(int nStreamType, int nBufferSize);
// Pushes a piece; frames of the previous piece not fetched yet are dropped.
// 0, 13 (null data / no memory / parser init failed), 15 (type not known
// yet, or never to be known once 16 MiB gave none), 6 (the parser refused
// the key set; the frames are queued all the same), or the parser's code.
// The parser may decrypt the bytes in place.
int ParserInputData(int hParser, uint8_t* pData, int nLen);
// Copies out and removes the oldest queued frame: 0, or 14 when none is
// queued. Its pointers stay valid until the next input or clear (for a frame
// fetched before a flush: until that flush).
int ParserGetOneFrame(int hParser, KAVRO_PARSER_NS FrameInfo* pFrame);
// Within an input or flush, once the queued frames hold more than 4 MiB,
// pfnDrain(pUser) is called for the caller to fetch them then (null: frames
// wait for the end of the call). 0, or the handle's error.
int ParserSetDrain(int hParser, void (*pfnDrain)(void* pUser), void* pUser);
// *pnType := the detected (or preset) StreamType, 0 while unknown.
int ParserGetStreamType(int hParser, int* pnType);
// *pbVideo := 1 when the source's own tables name a video stream (a TS
// PMT), whether or not a picture came yet; 0 otherwise or unknown.
int ParserGetDeclaredVideo(int hParser, int* pbVideo);
// Keeps a copy of the key; it is handed to the parser before every parse pass.
// 0; 6 for a null key with a length, a negative length, or an AES key (type
// 1) of a length the cipher refuses: the key held before stays then.
int ParserSetKey(int hParser, int nKeyType, const uint8_t* pKey, int nKeyLen);
// The bytes the parser kept for the next input (valid until then).
int ParserGetRemainData(int hParser, const uint8_t** ppData, int* pnLen);
// End of data: the last frames join the queue behind those not fetched yet
// (whose pointers stay valid). 15 when no parser exists.
int ParserFlushStream(int hParser);
// Drops the queued frames and the buffered input; parser and type stay.
int ParserClearStream(int hParser);
// Sets the RTP parameters (nFlag 0 only; nSize at least 48).
int ParserSetRtpParam(int hParser, int nFlag, const KAVRO_PARSER_NS RtpParserParam* pParam,
                      unsigned nSize);
// Reads the RTP parameters (nFlag 0; *pnSize at least 48, set to 48).
int ParserGetRtpParam(int hParser, int nFlag, KAVRO_PARSER_NS RtpParserParam* pParam,
                      unsigned* pnSize);

// ---- file mode (paths are UTF-8)

int ParserCreateFile(const char* pszPath, KAVRO_PARSER_NS ParserIndexCallback pfnIndex,
                     void* pUser);
int ParserCreateFileByType(int nStreamType, const char* pszPath,
                           KAVRO_PARSER_NS ParserIndexCallback pfnIndex, void* pUser);
int ParserCreateFileEx(int nStreamType, const char* pszPath,
                       KAVRO_PARSER_NS ParserIndexCallback pfnIndex,
                       KAVRO_PARSER_NS ParserFinishCallback pfnFinish, void* pUser);
// As ParserCreateFileByType, with a whole recording (UTF-8 path; null or ""
// none) whose parameter sets and sound configuration serve an MP4/MOV cut
// before its index, instead of the nearest fitting one beside it. A reference
// of another codec or picture size is refused (SourceInfo says what was
// missing); other formats ignore it.
int ParserCreateFileWithReference(int nStreamType, const char* pszPath, const char* pszReference,
                                  KAVRO_PARSER_NS ParserIndexCallback pfnIndex, void* pUser);
// Indexes only nLength bytes from nStart (each given as low and high 32-bit
// words); the range is kept only when both high words are non-negative.
int ParserCreateFileRange(const char* pszPath, KAVRO_PARSER_NS ParserIndexCallback pfnIndex,
                          void* pUser, uint32_t nStartLow, int32_t nStartHigh, uint32_t nLengthLow,
                          int32_t nLengthHigh);
int ParserGetProgress(int hParser, int* pnPercent);
// bHold non-zero: the indexing pass waits before its next read (of the file
// or of a reference it looks at) until it is let go (bHold 0) or the handle
// is destroyed; frames of the index are read back all the same. 0, or 1 for
// an invalid handle.
int ParserHoldFile(int hParser, int bHold);
int ParserGetFrameByIndex(int hParser, int nIndex, KAVRO_PARSER_NS IndexInfo* pIndex,
                          KAVRO_PARSER_NS FrameInfo* pFrame);
int ParserGetIndexCount(int hParser, int nFrameFlags, int* pnCount);
// Tracks of the file whose frames the reader does not deliver (a codec it
// does not know), video and audio; both 0 until the pass has ended.
int ParserGetUndeliveredTracks(int hParser, int* pnVideo, int* pnAudio);
// What the file states about itself (SourceInfo); zeroed until the pass has
// ended.
int ParserGetSourceInfo(int hParser, KAVRO_PARSER_NS SourceInfo* pInfo);
int ParserGetIndexList(int hParser, int nFrameFlags, KAVRO_PARSER_NS IndexInfo* pIndexes,
                       KAVRO_PARSER_NS FrameInfo* pFrames, int nMax, int* pnCount);
int ParserReadFrame(int hParser, KAVRO_PARSER_NS IndexInfo* pIndex,
                    KAVRO_PARSER_NS FrameInfo* pFrame);
// Keeps a copy of the key for a file parser made later; a running pass does
// not get it. 0; 6 for an AES key (type 1) of a length the cipher refuses.
int ParserSetFileKey(int hParser, int nKeyType, const uint8_t* pKey, int nKeyLen);

#ifdef __cplusplus
} // extern "C"
#endif

#undef KAVRO_PARSER_NS
