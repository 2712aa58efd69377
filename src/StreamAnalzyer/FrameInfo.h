// The frame record every parser fills for each frame it cuts, the file-mode
// index and statistics records, and the numberings the parser shares with its
// users. Plain C as well: the parser's C interface (StreamParser.h) hands these
// records out, so C callers see them at global scope.
#pragma once

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#include <type_traits>
#else
#include <stddef.h>
#include <stdint.h>
#endif

#ifdef __cplusplus
namespace Kavro {
namespace StreamParser {
#else
typedef struct FrameDateTime FrameDateTime;
typedef struct FrameInfo FrameInfo;
typedef struct IndexInfo IndexInfo;
typedef struct ParseStatistics ParseStatistics;
typedef struct SourceInfo SourceInfo;
#endif

// nFrameType
enum FrameType {
    FRAME_TYPE_NONE = 0, // carries no deliverable frame (configuration records, script tags)
    FRAME_TYPE_VIDEO = 1,
    FRAME_TYPE_AUDIO = 2,
    FRAME_TYPE_DATA = 3, // data frames, text, pictures, script data, PS private stream 1
};

// nFrameSubType; the meaning depends on nFrameType. Data frames also carry
// the maker's raw data kinds (0, 7, 9..15, 17, 256, ...) unchanged.
enum FrameSubType {
    FRAME_SUBTYPE_I = 0, // video key frame (audio frames carry 0 too)
    FRAME_SUBTYPE_P = 1,
    FRAME_SUBTYPE_B = 2,
    FRAME_SUBTYPE_DATA_TEXT = 4,   // "TEXT" data block
    FRAME_SUBTYPE_DATA_JPEG = 5,   // "JPEG" data block
    FRAME_SUBTYPE_DATA_BMP = 6,    // "BMP " data block
    FRAME_SUBTYPE_JPEG = 8,        // video: JPEG picture frame
    FRAME_SUBTYPE_I_VARIANT1 = 18, // video: I frame, first variant of the maker's frames
    FRAME_SUBTYPE_P_VARIANT = 19,  // video: P frame variant of the maker's frames
    FRAME_SUBTYPE_I_VARIANT2 = 20, // video: I frame, second variant of the maker's frames
};

// nEncodeType. Video and audio are separate numberings that share values
// (video 10 and audio 10 are different codecs): look at nFrameType first.
enum EncodeType {
    ENCODE_UNKNOWN = 0,

    // video
    ENCODE_VIDEO_MPEG4 = 1,    // MPEG-4 visual (simple / advanced simple profile)
    ENCODE_VIDEO_H264_ALT = 2, // H.264 as the maker's codec byte 2 and AVI name it
    ENCODE_VIDEO_MJPEG = 3,
    ENCODE_VIDEO_H264 = 4, // H.264 as the elementary-stream parser and most containers name it
    ENCODE_VIDEO_MJPEG2000 = 6,
    ENCODE_VIDEO_MPEG2 = 9,
    ENCODE_VIDEO_MAKER10 = 10, // the maker's video codec 10, passed through
    ENCODE_VIDEO_SVAC = 11,
    ENCODE_VIDEO_H265 = 12,
    ENCODE_VIDEO_H263 = 35,
    ENCODE_VIDEO_MSMPEG4V2 = 38,
    ENCODE_VIDEO_MSMPEG4V3 = 39,
    ENCODE_VIDEO_WMV1 = 40,
    ENCODE_VIDEO_WMV2 = 41,
    ENCODE_VIDEO_RV10 = 42,
    ENCODE_VIDEO_RV20 = 43,
    ENCODE_VIDEO_RV30 = 44,
    ENCODE_VIDEO_RV40 = 45,
    ENCODE_VIDEO_FLV1 = 46,      // Sorenson H.263
    ENCODE_VIDEO_MAKER129 = 129, // the maker's video codec 14, passed through
    ENCODE_VIDEO_HIK_ASF = 130,  // Hik video inside ASF
    ENCODE_VIDEO_N264 = 131,     // ASF "N264" before conversion to H.264

    // audio
    ENCODE_AUDIO_PCM8 = 7,
    ENCODE_AUDIO_WAVE68 = 8, // WAVE format tag 68
    ENCODE_AUDIO_IMA_ADPCM = 9,
    ENCODE_AUDIO_G711U_ASF = 10, // G.711 mu-law as the ASF mapping names it
    ENCODE_AUDIO_WAVE64 = 11,    // WAVE format tag 64
    ENCODE_AUDIO_ADPCM = 13,
    ENCODE_AUDIO_G711A = 14,
    ENCODE_AUDIO_AMR = 15,
    ENCODE_AUDIO_PCM16 = 16,
    ENCODE_AUDIO_G711U = 22,
    ENCODE_AUDIO_WAVE20 = 25,  // WAVE format tag 20
    ENCODE_AUDIO_AAC = 26,     // AAC in ADTS frames
    ENCODE_AUDIO_MPEG = 31,    // MPEG audio (layers I to III)
    ENCODE_AUDIO_MP3 = 33,     // MPEG-1 Layer III
    ENCODE_AUDIO_MAKER92 = 34, // the maker's audio type 0x92
    ENCODE_AUDIO_MAKER48 = 48, // the maker's audio codec 48 (8-bit samples)
    ENCODE_AUDIO_AC3 = 49,
};

// nStreamType: the detector's result, the factories' key and the
// container a frame came from.
enum StreamType {
    STREAM_TYPE_UNKNOWN = 0,
    STREAM_TYPE_RAW_MPEG4_SET = 1, // raw MPEG-4 video, set by request
    STREAM_TYPE_OLD_KIND_FIRST =
        3, // 3..6: frames of the maker's older kinds and audio in raw MPEG-4
    STREAM_TYPE_OLD_KIND_LAST = 6,
    STREAM_TYPE_PS = 7,
    STREAM_TYPE_QJAV = 8,
    STREAM_TYPE_ASF = 9,
    STREAM_TYPE_PS_CUT = 11, // internal mark of the PS frame cutter, never delivered
    STREAM_TYPE_TS = 12,
    STREAM_TYPE_QJAV_EXT94 = 13, // QJAV and WXAV frames carrying item 0x94
    STREAM_TYPE_AVI = 14,
    STREAM_TYPE_MP4 = 15,
    STREAM_TYPE_WAV = 17,
    STREAM_TYPE_FLV = 18,
    STREAM_TYPE_MKV = 19,
    STREAM_TYPE_RTP = 20, // set by request
    STREAM_TYPE_RAW_MPEG4 = 21,
    STREAM_TYPE_RAW_H264 = 22,
    STREAM_TYPE_RAW_H265 = 23,
    STREAM_TYPE_RAW_MPEG2 = 25,
    STREAM_TYPE_RAW_SVAC = 26,
    STREAM_TYPE_VOB = 28, // set by request
    STREAM_TYPE_RM = 30,
    STREAM_TYPE_QJPS = 31, // the maker's program streams

    STREAM_TYPE_OTHER_FIRST = 129, // 129..150: other makers' recording formats
    STREAM_TYPE_HENGYI = 129,
    STREAM_TYPE_HUANGHE = 130,
    STREAM_TYPE_LANGCHI = 131,
    STREAM_TYPE_TDWY = 132,
    STREAM_TYPE_DALI = 133,
    STREAM_TYPE_LVFF = 134,
    STREAM_TYPE_H3C = 135,
    STREAM_TYPE_MDVRX = 137,
    STREAM_TYPE_PU8000 = 138,
    STREAM_TYPE_DVR = 139,
    STREAM_TYPE_IFV = 140,
    STREAM_TYPE_ZWSJ = 142,
    STREAM_TYPE_SANLI = 143,
    STREAM_TYPE_HIK_PRIVATE = 144,
    STREAM_TYPE_HIK_PS = 145,
    STREAM_TYPE_STAR = 146,
    STREAM_TYPE_LIYUAN = 147,
    STREAM_TYPE_KAER = 148,
    STREAM_TYPE_SSAV = 149,
    STREAM_TYPE_WXAV = 150,
    STREAM_TYPE_OTHER_LAST = 150,

    STREAM_TYPE_QJOLD = 194, // the maker's older recording formats
};

// nParseState, set by the parser that builds the frame. States 0, 4 and 8 are
// indexed in file mode; every state is delivered in stream mode.
enum ParseState {
    PARSE_STATE_OK = 0,
    PARSE_STATE_BAD_HEADER = 2, // frame runs up to the next sync code
    PARSE_STATE_HEADER_CHECKSUM = 3,
    PARSE_STATE_BODY_CHECKSUM = 4,
    PARSE_STATE_LONE_TRAILER = 5,
    PARSE_STATE_UNKNOWN_TRACK = 6, // MP4 sample of a track of unknown type
    PARSE_STATE_LOST_FRAMES = 7,   // record without body: frames are missing before this one
    PARSE_STATE_BAD_INNER_BLOCK = 8,
    PARSE_STATE_MPEG2_REFUSED = 9,
    PARSE_STATE_BAD_TRAILER = 11,   // also a raw H.264/SVAC frame closed on an unpaired field
    PARSE_STATE_NO_SYNC_TABLE = 12, // MP4 track frame without a sync-sample table
};

// Results of the C interface and of the framework's operations.
enum ParserError {
    PARSER_OK = 0,
    PARSER_ERR_INVALID_HANDLE = 1,
    PARSER_ERR_FILE_TYPE_UNSUPPORTED = 2,
    PARSER_ERR_STREAM_TYPE_UNSUPPORTED = 3,
    PARSER_ERR_THREAD_START = 4,
    PARSER_ERR_THREAD_CLOSE = 5,
    PARSER_ERR_PARAM = 6, // null parameter, position outside the buffered data, ...
    PARSER_ERR_INDEX_RANGE = 7,
    PARSER_ERR_FILE_EMPTY = 8,
    PARSER_ERR_FILE_FORMAT = 9,
    PARSER_ERR_FILE_READ = 10,
    PARSER_ERR_FILE_OPEN = 11,
    PARSER_ERR_CAPACITY = 12,  // a growable buffer would exceed its capacity
    PARSER_ERR_NO_MEMORY = 13, // also failed parser init and null input
    PARSER_ERR_LIST_EMPTY = 14,
    PARSER_ERR_TYPE_UNKNOWN = 15, // stream type not known yet / no parser yet
    PARSER_ERR_OTHER = 16,
    PARSER_ERR_INDEX_NOT_FOUND = 17,
};

// Date and time of a frame: year in full, month 1..12.
struct FrameDateTime {
    int32_t nYear;
    int32_t nMonth;
    int32_t nDay;
    int32_t nHour;
    int32_t nMinute;
    int32_t nSecond;
    int32_t nMilliSecond;
};

// One frame. A parser receives the record zeroed and fills what its format
// carries. The pointers point into the parse buffer or into blocks the parser
// owns and stay valid until the next input, flush or clear of the handle (file
// mode: until the next read). The record is 256 bytes where pointers take 4
// bytes; here the fields keep their order and integer widths and the offsets
// behind the first pointer move (see the static_asserts below). Always copy
// the whole record (assignment or memcpy of sizeof(FrameInfo)).
struct FrameInfo {
    int32_t nFrameType;    // FrameType
    int32_t nFrameSubType; // FrameSubType
    int32_t nEncodeType;   // EncodeType of the frame's codec
    int32_t nStreamType;   // StreamType of the container
    uint8_t* pFrameBody;   // elementary data (access unit, audio frame, data block)
    int32_t nFrameBodyLen;
    uint8_t* pFrame;   // whole frame as stored, headers and trailer included
    int32_t nFrameLen; // the scan loop resumes at frame start + nFrameLen
    FrameDateTime stDateTime;
    int32_t nTimeStamp; // milliseconds for most formats
    int32_t nSequence;  // sequence number as the format counts it
    int32_t nFrameRate;
    int32_t nWidth;
    int32_t nHeight;
    int32_t nDeinterlace;  // scan mode 0, 1 or 2
    int32_t nCodecSubType; // secondary codec code of the maker's frames
    int32_t nSampleRate;
    int32_t nBitsPerSample;
    int32_t nChannels;
    int32_t nParseState; // ParseState
    int32_t nExt93Flag;  // 1 when item 0x93 was present
    int32_t anExt93[4];
    uint8_t abyExt94[2];
    uint16_t awExt92[2];
    uint8_t byStreamCount; // TS: streams of this kind; RTP audio: channel count; item 0x96 byte 0
    uint8_t byStreamIndex; // TS: index among them; RTP audio: channel id; item 0x96 byte 1
    int32_t nEncryptType;  // 0 none, 1 AES
    uint32_t nEncryptLen;
    uint8_t abyExt85[3]; // one byte of padding follows
    uint16_t awExt8A[2];
    uint16_t awExt99[6]; // rows, columns, two values, data offset in the frame, length
    uint8_t abyExt91[3];
    uint8_t byExt9A;
    uint16_t awExt9A[3];
    uint16_t wEncryptOffset;   // offset of the encrypted region in the body
    int32_t nPictureStructure; // 1 top field, 2 bottom field, 3 frame
    uint8_t abyExt9B[4];
    int32_t nExt9CValue;
    uint16_t wExt9CLen;
    uint8_t abyExt9CFlag[2];
    uint8_t* pExt9CData; // owned by the parser
    uint8_t byExt8B;
    uint8_t byExtB0Len;
    uint16_t wExtB0;
    uint8_t* pExtB0Data; // owned by the parser
    int32_t nBitRate;    // audio bits per second
    uint8_t* pCodecData; // codec extra data of the frame's stream, held by the parser
    int32_t nCodecDataLen;
    uint8_t nBFrameCount; // B pictures counted by parsers that know them; 0 otherwise
    uint8_t byExtB1Len;
    uint8_t* pExtB1Data; // owned by the parser
    int32_t nExtB2Value; // sequence number minus item 0xB2's value
    uint32_t nExtB3Value;
    uint8_t abyExtB3[2];
    uint16_t wProgramCount;  // programs in the TS program association table
    uint16_t wProgramNumber; // program_number of the frame's program
    uint8_t abyExtB4[2];
    uint16_t wExtB4Offset;
    uint16_t wExtB4Len;
    // Both clocks in 90 kHz ticks, 64-bit and continuous: a reader unwraps 33-bit
    // MPEG stamps once and converts other time bases. Valid as nTimeFlags says.
    uint32_t nTimeFlags; // FrameTimeFlags
    int64_t nPts;        // presentation time
    int64_t nDts;        // decode time (video); equal to nPts where the format has one clock
    // The picture rate as the stream states it, nFrameRateNum pictures per
    // nFrameRateDen seconds (30000/1001); both 0 where only nFrameRate is known.
    uint32_t nFrameRateNum;
    uint32_t nFrameRateDen;
    // What the source's edit list leaves out of its presentation (FrameEditFlags), and
    // the samples (per channel) at the start and end of a sound frame that lie outside
    // it; the stamps stay the frame's own start.
    uint8_t byEditFlags;
    uint8_t abyReserved4;
    uint16_t nEditSkipStart;
    uint16_t nEditSkipEnd;
    uint16_t wReserved5;
};

// FrameInfo.byEditFlags
// SourceInfo::nRecoveryMissing bits.
enum RecoveryMissing {
    RECOVERY_MISSING_PARAMETER_SETS = 1, // no SPS/PPS of the pictures anywhere
    RECOVERY_MISSING_SOUND_CONFIG = 2,   // sound found, its configuration nowhere
    RECOVERY_REFERENCE_REFUSED = 4,      // the reference given does not fit
};

// SourceInfo::nRecoveryTaken bits: what a recovery took from its reference.
enum RecoveryTaken {
    RECOVERY_TOOK_PARAMETER_SETS = 1, // the pictures' parameter sets
    RECOVERY_TOOK_SOUND_CONFIG = 2,   // the sound's configuration
    RECOVERY_TOOK_TIMING = 4,         // the pictures' rate and durations
    RECOVERY_TOOK_ROTATION = 8,       // the turn the pictures are shown at
};

enum FrameEditFlags {
    // Shown nowhere: a picture before or after the shown ones that they need for
    // decoding, a sound frame whose samples all lie outside (the one before the
    // first shown, which a decoder needs to begin with).
    FRAME_EDIT_HIDDEN = 1,
    // The reader's own mark of a frame no picture or sound shown needs: never delivered.
    FRAME_EDIT_LEFT_OUT = 0x80,
};

// FrameInfo.nTimeFlags
enum FrameTimeFlags {
    FRAME_TIME_PTS = 1, // nPts is set
    FRAME_TIME_DTS = 2, // nDts is set
};

// One indexed frame of file mode.
struct IndexInfo {
    uint64_t nBodyOffset;  // absolute file offset of the frame body
    uint64_t nFrameOffset; // absolute file offset of the whole frame; the index's key
    int32_t nIndex;        // entry number, 0 for the first indexed frame
    uint8_t abyReserved[60];
};

// Frame flags of the index queries: -1 matches every entry, otherwise an OR of
// these. Video frames of other subtypes (8, 18, 19, 20) only match -1.
enum IndexFrameFlags {
    INDEX_FLAG_ALL = -1,
    INDEX_FLAG_VIDEO_I = 1,
    INDEX_FLAG_VIDEO_P = 2,
    INDEX_FLAG_VIDEO_B = 4,
    INDEX_FLAG_AUDIO = 8,
    INDEX_FLAG_DATA = 16,
};

// Totals of one file pass, handed to the finish callback.
struct ParseStatistics {
    uint32_t nFileSize;      // low 32 bits of the file size
    uint32_t nCreationTime;  // seconds since 1904 where the format carries it (MP4), else 0
    uint32_t nDuration;      // seconds: sum of 1000 / frame rate over video frames, / 1000
    uint32_t nFrameCount;    // frames with nParseState 0
    uint32_t nVideoCount;    // video frames among them
    uint32_t nAudioCount;    // audio frames among them
    uint32_t nKeyFrameCount; // video I frames among them
    uint32_t nMaxFrameLen;   // largest nFrameLen of any frame
    uint8_t abyReserved[96];
};

// What a whole file states about itself beyond its frames, for the outputs
// to keep. Zero (or empty text) where the source says nothing.
struct SourceInfo {
    // Tracks of a kind beyond the one whose frames are delivered (a second
    // language, a camera's sub stream): left out by choice.
    int32_t nOtherVideoTracks;
    int32_t nOtherAudioTracks;
    // When the recording was made, in microseconds since 1970-01-01 UTC; 0
    // unknown.
    int64_t nRecordedUs;
    // Clockwise turn the pictures are shown at (0, 90, 180 or 270).
    int32_t nRotation;
    // The picture size the container shows, where it differs from the coded
    // size (a 1088-line coding shown 1080 high); 0 unknown.
    int32_t nDisplayWidth;
    int32_t nDisplayHeight;
    // ISO 639-2 codes of the delivered tracks, "" unknown.
    char szVideoLanguage[4];
    char szAudioLanguage[4];
    // 1 when the frames were recovered from a recording cut before its index
    // (an MP4/MOV without its movie box): found in its media data.
    int32_t nRecovered;
    // What such a recovery lacked (RecoveryMissing bits): the pictures'
    // parameter sets (none in the file, no reference that fits: nothing
    // recovered), the sound's configuration (its sound was left out), the
    // reference given (refused: another codec or picture size, no index).
    uint32_t nRecoveryMissing;
    // The whole recording whose parameter sets or sound configuration the
    // recovery used (UTF-8 path), "" none.
    char szReference[1024];
    // What the recovery took from it (RecoveryTaken bits).
    uint32_t nRecoveryTaken;
    // 1 when the pictures are shown mirrored left to right before the turn
    // of nRotation (a Matroska view from behind), else 0.
    int32_t nMirror;
};

#ifdef __cplusplus
static_assert(sizeof(FrameDateTime) == 28, "FrameDateTime is seven 32-bit integers");
static_assert(std::is_standard_layout<FrameInfo>::value &&
                  std::is_trivially_copyable<FrameInfo>::value,
              "FrameInfo is copied as raw bytes");
static_assert(sizeof(void*) == 8, "the offsets below are those of the 64-bit build");
// Fields up to the first pointer keep the 256-byte layout's offsets.
static_assert(offsetof(FrameInfo, nFrameType) == 0 && offsetof(FrameInfo, nFrameSubType) == 4 &&
                  offsetof(FrameInfo, nEncodeType) == 8 && offsetof(FrameInfo, nStreamType) == 12 &&
                  offsetof(FrameInfo, pFrameBody) == 16,
              "FrameInfo head");
static_assert(
    offsetof(FrameInfo, nFrameBodyLen) == 24 && offsetof(FrameInfo, pFrame) == 32 &&
        offsetof(FrameInfo, nFrameLen) == 40 && offsetof(FrameInfo, stDateTime) == 44 &&
        offsetof(FrameInfo, nTimeStamp) == 72 && offsetof(FrameInfo, nSequence) == 76 &&
        offsetof(FrameInfo, nFrameRate) == 80 && offsetof(FrameInfo, nWidth) == 84 &&
        offsetof(FrameInfo, nHeight) == 88 && offsetof(FrameInfo, nDeinterlace) == 92 &&
        offsetof(FrameInfo, nCodecSubType) == 96 && offsetof(FrameInfo, nSampleRate) == 100 &&
        offsetof(FrameInfo, nBitsPerSample) == 104 && offsetof(FrameInfo, nChannels) == 108 &&
        offsetof(FrameInfo, nParseState) == 112 && offsetof(FrameInfo, nExt93Flag) == 116 &&
        offsetof(FrameInfo, anExt93) == 120 && offsetof(FrameInfo, abyExt94) == 136 &&
        offsetof(FrameInfo, awExt92) == 138 && offsetof(FrameInfo, byStreamCount) == 142 &&
        offsetof(FrameInfo, byStreamIndex) == 143 && offsetof(FrameInfo, nEncryptType) == 144 &&
        offsetof(FrameInfo, nEncryptLen) == 148 && offsetof(FrameInfo, abyExt85) == 152 &&
        offsetof(FrameInfo, awExt8A) == 156 && offsetof(FrameInfo, awExt99) == 160 &&
        offsetof(FrameInfo, abyExt91) == 172 && offsetof(FrameInfo, byExt9A) == 175 &&
        offsetof(FrameInfo, awExt9A) == 176 && offsetof(FrameInfo, wEncryptOffset) == 182 &&
        offsetof(FrameInfo, nPictureStructure) == 184 && offsetof(FrameInfo, abyExt9B) == 188 &&
        offsetof(FrameInfo, nExt9CValue) == 192 && offsetof(FrameInfo, wExt9CLen) == 196 &&
        offsetof(FrameInfo, abyExt9CFlag) == 198 && offsetof(FrameInfo, pExt9CData) == 200,
    "FrameInfo middle");
static_assert(
    offsetof(FrameInfo, byExt8B) == 208 && offsetof(FrameInfo, byExtB0Len) == 209 &&
        offsetof(FrameInfo, wExtB0) == 210 && offsetof(FrameInfo, pExtB0Data) == 216 &&
        offsetof(FrameInfo, nBitRate) == 224 && offsetof(FrameInfo, pCodecData) == 232 &&
        offsetof(FrameInfo, nCodecDataLen) == 240 && offsetof(FrameInfo, nBFrameCount) == 244 &&
        offsetof(FrameInfo, byExtB1Len) == 245 && offsetof(FrameInfo, pExtB1Data) == 248 &&
        offsetof(FrameInfo, nExtB2Value) == 256 && offsetof(FrameInfo, nExtB3Value) == 260 &&
        offsetof(FrameInfo, abyExtB3) == 264 && offsetof(FrameInfo, wProgramCount) == 266 &&
        offsetof(FrameInfo, wProgramNumber) == 268 && offsetof(FrameInfo, abyExtB4) == 270 &&
        offsetof(FrameInfo, wExtB4Offset) == 272 && offsetof(FrameInfo, wExtB4Len) == 274 &&
        offsetof(FrameInfo, nTimeFlags) == 276 && offsetof(FrameInfo, nPts) == 280 &&
        offsetof(FrameInfo, nFrameRateNum) == 296 && offsetof(FrameInfo, nFrameRateDen) == 300 &&
        offsetof(FrameInfo, byEditFlags) == 304 && offsetof(FrameInfo, nEditSkipStart) == 306,
    "FrameInfo tail");
static_assert(sizeof(FrameInfo) == 312, "FrameInfo on a 64-bit build");
static_assert(std::is_standard_layout<IndexInfo>::value &&
                  std::is_trivially_copyable<IndexInfo>::value,
              "IndexInfo is copied as raw bytes");
static_assert(offsetof(IndexInfo, nBodyOffset) == 0 && offsetof(IndexInfo, nFrameOffset) == 8 &&
                  offsetof(IndexInfo, nIndex) == 16 && offsetof(IndexInfo, abyReserved) == 20 &&
                  sizeof(IndexInfo) == 80,
              "IndexInfo is 80 bytes");
static_assert(sizeof(ParseStatistics) == 128 && std::is_trivially_copyable<ParseStatistics>::value,
              "ParseStatistics is a 128-byte record");

} // namespace StreamParser
} // namespace Kavro
#endif
