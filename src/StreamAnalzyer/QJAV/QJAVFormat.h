// The QJAV frame format beyond its header: frame kinds, extension items, codec
// and sample-rate tables, the frame checks and payload decryption. Shared by
// the QJAV and WXAV parsers, which differ only in what QJAVDialect says.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/QJAV/QJAVFrame.h"

namespace Kavro {
namespace StreamParser {

class CBlockList;
class IEncrypt;

enum {
    QJAV_MIN_FRAME_LEN = 32,        // header + trailer, no extension, no payload
    QJAV_MAX_FRAME_LEN = 0x13FFFFF, // largest N the parser accepts
    QJAV_MIN_BUFFERED = 48,         // bytes a frame start needs buffered before it is looked at
    QJAV_INNER_HEADER_LEN = 12,     // "BMP "/"JPEG"/"TEXT" block header of subtype-6 frames
};

// The four magic bytes as the scan window reads them (big-endian).
enum : uint32_t {
    QJAV_FRAME_CODE = 0x514A4156u,   // "QJAV"
    QJAV_TRAILER_CODE = 0x716A6176u, // "qjav"
    WXAV_FRAME_CODE = 0x57584156u,   // "WXAV"
    WXAV_TRAILER_CODE = 0x77786176u, // "wxav"
};

// What differs between the QJAV frames and their WXAV twin.
struct QJAVDialect {
    uint32_t nFrameCode;
    uint32_t nTrailerCode;
    int32_t nStreamType;  // 8 or 150 (13 for frames with item 0x94 in both)
    bool bTrailerInBuild; // a bad trailer makes a 4-byte bad header (QJAV) or is left to CheckFrame
    bool bReadMillisecond; // item 0xA0 sets the millisecond
    bool bShortVarItems;   // items 0xB0/0xB3 below length 3 are empty 4-byte items
    bool bReadItemB4;
    uint8_t byFirstSizedTag; // unlisted tags from here up carry their size in byte 1
};

extern const QJAVDialect g_stQJAVDialect;
extern const QJAVDialect g_stWXAVDialect;

// Sample rate of an index of items 0x83/0x8C: 1..13 from the table, anything
// else 8000.
int QJAVSampleRate(int nIndex);

// nFrameType and nFrameSubType from the header's type and subtype bytes.
void SetFrameKind(FrameInfo* pFrame, uint8_t byType, uint8_t bySubType);

// nEncodeType and nCodecSubType from the video codec code of items 0x81/0x8A.
void SetVideoCodec(FrameInfo* pFrame, int nCode);

// Scan mode of the scan code of items 0x80/0x82.
int ScanCodeToDeinterlace(int nScanCode);

// Byte 23 is the 8-bit sum of bytes 0..22.
bool CheckHeaderSum(const uint8_t* pHeader);

// The 8 trailer bytes hold the trailer magic and the total length N.
bool CheckTrailer(const uint8_t* pTrailer, uint32_t nTrailerCode, int32_t nTotalLen);

// The check value of item 0x88's kind over the payload (0 for an unknown kind).
uint32_t CalcPayloadCheck(int nKind, const uint8_t* pPayload, int nLen);

// Extension state of one frame: which items were met, item 0x88's bytes.
struct QJAVExtState {
    bool bHas88;
    bool bHas89;
    bool bHas94;
    bool bHas95;
    uint8_t aby88[8];
};

// Walks the nExtLen item bytes into the record (the state is cleared first).
// The data of items 0x9C, 0xB0 and 0xB1 is copied into pCopies, which keeps
// it alive (a copy that cannot be made leaves its pointer null); without
// pCopies the pointers point into the item bytes themselves. An item that
// would reach past the extension ends the walk.
void ParseExtension(const QJAVDialect& dialect, const uint8_t* pExt, int nExtLen, FrameInfo* pFrame,
                    QJAVExtState* pState, CBlockList* pCopies);

// Payload check of item 0x88 (kind in byte 7, value in bytes 1..4).
bool CheckPayloadSum(const QJAVExtState& state, const uint8_t* pPayload, int nLen);

// Subtype-6 frames: reads the inner header at the start of the body, sets the
// subtype from its kind and moves the body behind it (its length the inner
// length, at most what the payload holds). False when the payload is shorter
// than the inner header or the block's length or CRC is wrong.
bool ParseInnerBlock(FrameInfo* pFrame);

// Carries the picture description of the last I frame over to P and B
// frames; an I frame becomes the new last one.
void FillFromIFrame(FrameInfo* pLastIFrame, FrameInfo* pFrame);

// Decrypts, in place, the whole 16-byte blocks of the encrypted region of the
// body (wEncryptOffset, nEncryptLen, cut at the body's end) when nEncryptType
// is 1 and the cipher has a key. False when nothing was decrypted.
bool DecryptPayload(IEncrypt* pCipher, FrameInfo* pFrame);

} // namespace StreamParser
} // namespace Kavro
