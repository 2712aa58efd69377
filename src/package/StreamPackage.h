/* The packager's plain-function interface: create a packer for an output type,
 * open it, hand it one PackageFrame per frame, finish and destroy it. Every
 * output byte leaves through the caller's PackageOutputCallback together with
 * its output position. Functions return 0 for success, 1 for a null handle, 3
 * for a bad argument or a packer that is not ready, 4 for no memory and 5 for
 * a refused frame. The header compiles as C and as C++. */
#ifndef KAVRO_PACKAGE_STREAMPACKAGE_H
#define KAVRO_PACKAGE_STREAMPACKAGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define PACKAGE_STATIC_ASSERT(cond, text) static_assert(cond, text)
extern "C" {
#else
#define PACKAGE_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

/* Output types of PackageCreate. */
enum PackageType {
    PACKAGE_TYPE_MP4 = 0,
    PACKAGE_TYPE_ASF = 1,
    PACKAGE_TYPE_AVI = 2,
    PACKAGE_TYPE_JQV = 3,
    PACKAGE_TYPE_FLV = 4,
    PACKAGE_TYPE_ASF_STREAM = 5,
    PACKAGE_TYPE_FLV_STREAM = 8,
    PACKAGE_TYPE_RTP = 9,
    PACKAGE_TYPE_TS = 10,
    PACKAGE_TYPE_PS = 11,
    PACKAGE_TYPE_MKV = 13,
    PACKAGE_TYPE_WAV = 16,
    PACKAGE_TYPE_QJPS = 17,
    PACKAGE_TYPE_GAYSPS = 18,
    PACKAGE_TYPE_JQV_19 = 19,
    PACKAGE_TYPE_GDPS = 20
};

/* Result codes. */
enum PackageError {
    PACKAGE_OK = 0,
    PACKAGE_ERR_HANDLE = 1,
    PACKAGE_ERR_ARGUMENT = 3,
    PACKAGE_ERR_MEMORY = 4,
    PACKAGE_ERR_FRAME = 5
};

/* Sizes the interface checks. */
enum PackageRecordSize {
    PACKAGE_FRAME_SIZE = 256,
    PACKAGE_OUTPUT_DATA_SIZE = 28, /* the value written to nStructSize */
    PACKAGE_STREAM_INFO_SIZE = 384,
    PACKAGE_CODEC_ENTRY_SIZE = 32
};

/* Frame kinds of PackageFrame.nFrameType and kinds of the codec lists. */
enum PackageFrameKind { PACKAGE_FRAME_VIDEO = 1, PACKAGE_FRAME_AUDIO = 2, PACKAGE_FRAME_DATA = 3 };
enum PackageCodecKind { PACKAGE_CODEC_VIDEO = 0, PACKAGE_CODEC_AUDIO = 1 };

/* One block of output, built by the packer for each output call. */
typedef struct PackageOutputData {
    int32_t nStructSize; /* PACKAGE_OUTPUT_DATA_SIZE */
    const uint8_t* pData;
    uint32_t nDataLen; /* the callback may lower it to the bytes it took */
    int32_t
        nSeekOrigin; /* 0: position from the start of the output; 1: follows the previous block */
    uint32_t nPosition; /* low 32 bits of nPosition64 */
    uint64_t nPosition64;
} PackageOutputData;

typedef void (*PackageOutputCallback)(PackageOutputData* pData, void* pUserData);
typedef void* (*PackageAllocProc)(size_t nSize);
/* Called with the pointer and the size that was allocated. */
typedef void (*PackageFreeProc)(void* pBlock, size_t nSize);

/* Optional record of PackageCreate; a null member keeps its default. */
typedef struct PackageCreateParam {
    int32_t nStructSize; /* not checked */
    void* pUserData;     /* handed back to the output callback */
    PackageAllocProc pfnAlloc;
    PackageFreeProc pfnFree;
    PackageOutputCallback pfnOutput;
} PackageCreateParam;

/* Filled by PackageGetIndexBlock. */
typedef struct PackageIndexBlock {
    int32_t nStructSize; /* the caller's; neither read nor written */
    const uint8_t* pData;
    uint32_t nDataLen;
    int32_t nSeekOrigin;
    uint32_t nPosition;
} PackageIndexBlock;

/* Parameters of the RTP packer (type 9). */
typedef struct PackageRtpParam {
    int32_t nStructSize;
    int32_t nMaxPacketLen; /* 0 means 1000 */
    int32_t nSequence;
    int32_t nTimeStamp;
    int32_t nSsrc;
    int32_t nAudioSample;
    int32_t nPayloadType;
    const uint8_t* pExtensionData;
    int32_t nExtensionLen;
    const uint8_t* pCustomData;
    int32_t nCustomLen;
    int32_t nAllOutputFlag;
    int32_t nAudioPayloadType;
    const uint8_t* pAudioCustomData;
    int32_t nAudioCustomLen;
    int32_t nAudioSequence;
    int32_t nAudioTimeStamp;
    int32_t nAudioSsrc;
} PackageRtpParam;

/* One compressed frame; callers clear the whole record before filling it. */
/* PackageFrame.nTimeFlags */
#define PACKAGE_TIME_PTS 1u /* nPts holds the presentation time */
#define PACKAGE_TIME_DTS 2u /* nDts holds the decode time */

typedef struct PackageFrame {
    int32_t nStructSize; /* PACKAGE_FRAME_SIZE */
    const uint8_t* pData;
    uint32_t nDataLen;
    int32_t nFrameType;    /* PackageFrameKind */
    int32_t nFrameSubType; /* video: 0 I, 1 P, 2 B (18 and 20 also key frames, 19 a P frame) */
    int32_t nEncodeType;
    uint32_t nTimeStamp; /* ms */
    uint32_t nUtcTime;   /* seconds since 1970, 0 when not given */
    int32_t nWidth;
    int32_t nHeight;
    int32_t nFrameRate;
    int32_t nScanMode;
    int32_t nSamplesPerSec;
    int32_t nBitsPerSample;
    int32_t nChannels;
    int32_t nBitRate;
    uint8_t abyReserved1[2];
    uint16_t nEncryptOffset;
    uint32_t nEncryptLen;
    uint32_t nFrameSeq;
    uint8_t bDiscontinuity;
    uint8_t abyReserved2[3];
    /* Both clocks of the frame in 90 kHz ticks, 64-bit and continuous (never wrapped).
     * A writer uses them when the flag says so (PACKAGE_TIME_PTS, PACKAGE_TIME_DTS) and
     * falls back to nTimeStamp otherwise. Audio carries only the presentation time. */
    uint32_t nTimeFlags;
    uint32_t nReservedTime;
    int64_t nPts;
    int64_t nDts;
    /* The picture rate as the source states it, nFrameRateNum pictures per nFrameRateDen
     * seconds (30000/1001); both 0 where only nFrameRate is known. */
    uint32_t nFrameRateNum;
    uint32_t nFrameRateDen;
    /* Audio an encoder made: of the frame's samples (per channel), nPrimingSamples at its
     * start are the encoder's priming and nPaddingSamples at its end pad its last frame,
     * neither of them sound of the source. The stamp is the frame's own start. A writer
     * with a place for them (MP4's edit list) keeps them off the time line. */
    uint16_t nPrimingSamples;
    uint16_t nPaddingSamples;
    /* 1: a picture the source shows nowhere that pictures shown after it need for decoding.
     * A writer with a place for it (MP4's edit list) keeps it off the time line. */
    uint8_t bHidden;
    uint8_t abyReserved2b[101]; /* shorter than on 32-bit builds: the pointers grew */
    uint8_t nTag96Value1;
    uint8_t nTag96Value2;
    uint32_t bTag99Present;
    int32_t nTag99Rows;
    int32_t nTag99Cols;
    const uint8_t* pTag99Items; /* rows x columns entries of 16 bytes */
    uint8_t nTag8BValue;
    uint8_t abyReserved3[3];
    int16_t nTag92Value1;
    int16_t nTag92Value2;
} PackageFrame;

/* Optional stream information of PackageOpen. */
typedef struct PackageStreamInfo {
    int32_t nStructSize; /* not checked */
    int32_t bHasVideo;
    int32_t nVideoEncodeType;
    int32_t nVideoWidth;
    int32_t nVideoHeight;
    int32_t nVideoFrameRate;
    uint8_t abyReserved1[108];
    int32_t bHasAudio;
    int32_t nAudioEncodeType;
    int32_t nAudioChannels;
    int32_t nAudioBitsPerSample;
    int32_t nAudioSamplesPerSec;
    uint8_t abyReserved2[108];
    uint32_t nReserveSize;   /* MP4: bytes kept after the file head for the index */
    uint32_t nTimeStampBase; /* TS: time-stamp base in ms */
    /* TS: 1 when nTimeStampBase is not given: the streams are named only and
     * the source's own times are kept. */
    uint8_t bNoTimeStampBase;
    /* TS, PS: 1 when the source's tables name a video that may come well after
     * the sound: the start waits for it up to the byte bound alone. */
    uint8_t bVideoDeclared;
    uint8_t abyReserved3[114];
} PackageStreamInfo;

/* Entry of the codec lists: codec number, required sample rate, bits and
 * channels (0 = any), then four zero words. */
typedef struct PackageCodecEntry {
    int32_t nCodec;
    int32_t nSamplesPerSec;
    int32_t nBitsPerSample;
    int32_t nChannels;
    int32_t anReserved[4];
} PackageCodecEntry;

PACKAGE_STATIC_ASSERT(sizeof(PackageFrame) == PACKAGE_FRAME_SIZE, "PackageFrame is 256 bytes");
PACKAGE_STATIC_ASSERT(offsetof(PackageFrame, nTimeFlags) == 88 &&
                          offsetof(PackageFrame, nPts) == 96 && offsetof(PackageFrame, nDts) == 104,
                      "PackageFrame clocks");
PACKAGE_STATIC_ASSERT(offsetof(PackageFrame, nTag92Value2) == PACKAGE_FRAME_SIZE - 2,
                      "PackageFrame ends with nTag92Value2");
PACKAGE_STATIC_ASSERT(sizeof(PackageStreamInfo) == PACKAGE_STREAM_INFO_SIZE,
                      "PackageStreamInfo is 384 bytes");
PACKAGE_STATIC_ASSERT(offsetof(PackageStreamInfo, nTimeStampBase) == 264,
                      "PackageStreamInfo layout");
PACKAGE_STATIC_ASSERT(sizeof(PackageCodecEntry) == PACKAGE_CODEC_ENTRY_SIZE,
                      "PackageCodecEntry is 32 bytes");

/* What the source states about its recording beside the frames, for the
 * outputs that have a place for it (PackageSetSourceInfo). */
typedef struct PackageSourceInfo {
    int32_t nStructSize;     /* sizeof(PackageSourceInfo) */
    int32_t nRotation;       /* clockwise turn the pictures are shown at: 0, 90, 180 or 270 */
    int64_t nRecordedUs;     /* when the recording was made, us since 1970-01-01 UTC; 0 unknown */
    char szVideoLanguage[4]; /* ISO 639-2/T code of each track; "" unknown */
    char szAudioLanguage[4];
    /* 1: the pictures are shown mirrored left to right before the turn; 0 not.
     * Read only where nStructSize covers it. */
    int32_t nMirror;
    int32_t nReserved;
} PackageSourceInfo;

/* The handle is the packer object; null when creation failed. */
typedef void* PackageHandle;

/* The packer of the type, or null for an unknown or not yet supported type or
 * when memory runs out. */
PackageHandle PackageCreate(int nType, const PackageCreateParam* pParam);
int PackageDestroy(PackageHandle hPackage);
/* Opens the packer and starts the output; pInfo may be null. */
int PackageOpen(PackageHandle hPackage, const PackageStreamInfo* pInfo);
/* Packs one frame (nStructSize must be PACKAGE_FRAME_SIZE). */
int PackageInputFrame(PackageHandle hPackage, const PackageFrame* pFrame);
/* Ends the output (trailer, index, header rewrite) and closes the packer. */
int PackageFinish(PackageHandle hPackage, int nUnused);
int PackageGetIndexBlock(PackageHandle hPackage, PackageIndexBlock* pBlock);
/* Only the RTP packer takes these; any other packer ignores them. nSize is the
 * caller's record size, at least sizeof(PackageRtpParam). */
int PackageSetRtpParam(PackageHandle hPackage, int nFlag, const PackageRtpParam* pParam, int nSize);
int PackageGetRtpParam(PackageHandle hPackage, int nFlag, PackageRtpParam* pParam, int* pnSize);
int PackageSetEncrypt(PackageHandle hPackage, int nKind, const uint8_t* pKey, int nKeyLen);
/* What the source states about its recording; any time before PackageFinish.
 * MP4 and MOV keep the turn (tkhd matrix), the date (creation times of
 * mvhd, tkhd and mdhd) and the languages (mdhd); ASF and Matroska the date
 * (File Properties, DateUTC); the other packers have no place for them and
 * ignore the record. 3 for a null record or a turn other than 0, 90, 180, 270. */
int PackageSetSourceInfo(PackageHandle hPackage, const PackageSourceInfo* pInfo);
/* What the packer had to change in the timing it was given, as PACKAGE_NOTE_*
 * bits; any time, after PackageFinish too. */
#define PACKAGE_NOTE_RATE_CHANGED 1u /* AVI: the pictures' rate changed after the first
                                      * seconds; the chunks written before moved with it */
int PackageGetNotes(PackageHandle hPackage, uint32_t* pnNotes);
/* Room at the end of the caller's own output buffer: at least nNeed writable
 * bytes (their number in *pnRoom), or null to have the packer write into its
 * own block. A packer that writes a block there hands that same pointer to the
 * output callback, which then keeps the bytes where they are instead of copying
 * them; a block it writes there and never hands on is left unused. The TS and
 * PS packers ask, and the MP4 packer for its pictures; a null callback (the
 * default) stops the asking. */
typedef uint8_t* (*PackageRoomCallback)(size_t nNeed, size_t* pnRoom, void* pUserData);
int PackageSetRoomCallback(PackageHandle hPackage, PackageRoomCallback pfnRoom);
/* The packer's constant codec list of the kind (PackageCodecKind). */
int PackageGetCodecList(PackageHandle hPackage, int nKind, const PackageCodecEntry** ppList,
                        int* pnCount);
const char* PackageGetVersion(void);

#ifdef __cplusplus
}
#endif

#endif
