#include "StreamAnalzyer/QJAV/QJAVFormat.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "StreamAnalzyer/Checksum.h"
#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/SPAes.h"

namespace Kavro {
namespace StreamParser {

// The values are positional, in the order of the struct. Item 0xB4 has its own case in ItemSize
// here, so the general sized tags begin at 0xB5.
const QJAVDialect g_stQJAVDialect = {
    QJAV_FRAME_CODE, QJAV_TRAILER_CODE, STREAM_TYPE_QJAV, true, true, true, true, 0xB5,
};

// With bReadItemB4 false, tag 0xB4 falls to the general rule at the end of ItemSize. Starting the
// sized tags at 0xB4 makes the walk skip such an item by its byte 1 instead of by 4 bytes.
const QJAVDialect g_stWXAVDialect = {
    WXAV_FRAME_CODE, WXAV_TRAILER_CODE, STREAM_TYPE_WXAV, false, false, false, false, 0xB4,
};

namespace {

uint16_t ReadU16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t ReadU32(const uint8_t* p)
{
    // The bytes are widened to unsigned before the shift: p[3] << 24 in int would reach the sign
    // bit from 0x80 on.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Index 0 and indices past the table mean 8000 Hz.
const int kSampleRates[] = {8000,  4000,  8000,  11025, 16000,  20000,  22050,
                            32000, 44100, 48000, 96000, 128000, 192000, 64000};

// Subtype byte 0..14 of 0xF1 data frames.
const int kDataKinds[] = {15, 0, 0, 0, 0, 7, 0, 0, 13, 12, 10, 9, 17, 14, 11};

// The item data: a copy kept by pCopies, or the bytes in place without one.
uint8_t* ItemData(CBlockList* pCopies, const uint8_t* pData, int nLen)
{
    // Without a list the pointer lives only as long as the bytes it points into. A length of 0
    // gives null, so a pointer set here has at least one byte behind it.
    if (pCopies == nullptr)
        return nLen > 0 ? const_cast<uint8_t*>(pData) : nullptr;
    return pCopies->AddBlock(pData, nLen);
}

void SetAudioFormat(FrameInfo* pFrame, int nChannels, int nCodec, int nRateIndex)
{
    pFrame->nChannels = nChannels;
    pFrame->nEncodeType = nCodec == 10 ? ENCODE_AUDIO_G711U : nCodec;
    // Tested on the raw code, not on nEncodeType: code 10 was mapped above and still gets 16 bits.
    pFrame->nBitsPerSample = (nCodec == 7 || nCodec == 48) ? 8 : 16;
    pFrame->nSampleRate = QJAVSampleRate(nRateIndex);
}

// Item length from byte 1, 0 meaning 4; -1 when byte 1 is not in the extension.
int SizeFromByte1(const uint8_t* pItem, int nLeft)
{
    if (nLeft < 2)
        return -1;
    // The size counts the whole item, tag included: byte 1 = 12 moves the walk 12 bytes on.
    return pItem[1] == 0 ? 4 : pItem[1];
}

// Item length of a tag whose length may be below 3: such an item is an empty
// 4-byte item.
int SizeOrEmpty(const uint8_t* pItem, int nLeft)
{
    if (nLeft < 2)
        return -1;
    // Byte 1 counts the tag and itself, so 3 is the shortest item with a data byte: 2 gives an
    // empty item of 4 bytes, 3 gives 3.
    return pItem[1] < 3 ? 4 : pItem[1];
}

// How many bytes the item at pItem occupies; -1 when that cannot be known
// from the bytes left in the extension.
int ItemSize(const QJAVDialect& dialect, const uint8_t* pItem, int nLeft)
{
    // Fixed sizes are returned without a look at nLeft; ParseExtension compares the result with
    // the bytes left. The cases that read a length first make sure that its bytes are there.
    switch (pItem[0]) {
    case 0x80:
    case 0x81:
    case 0x83:
    case 0x84:
    case 0x85:
    case 0x89:
    case 0x8B:
    case 0x94:
    case 0x96:
    case 0xA0:
        return 4;
    case 0x82:
    case 0x88:
    case 0x8A:
    case 0x8C:
    case 0x91:
    case 0x92:
    case 0x93:
    case 0x95:
    case 0x9A:
    case 0x9B:
        return 8;
    case 0x99:
        // Bytes 1 and 2 are the two factors of the data size: 2 and 3 give 8 + 16 * 2 * 3 = 104
        // bytes.
        return nLeft < 3 ? -1 : 8 + 16 * pItem[1] * pItem[2];
    case 0x9C:
        // The 16-bit length sits in bytes 4 and 5, so six bytes must be left to read it. It counts
        // the data behind the 8 fixed bytes: 100 gives 108.
        return nLeft < 6 ? -1 : 8 + ReadU16(pItem + 4);
    case 0xB0:
    case 0xB3:
        // The dialects part ways for byte 1 = 1 or 2: a 2 is a 4-byte item in QJAV and a 2-byte
        // item in WXAV. A 0 means 4 in both.
        return dialect.bShortVarItems ? SizeOrEmpty(pItem, nLeft) : SizeFromByte1(pItem, nLeft);
    case 0xB1:
        return SizeOrEmpty(pItem, nLeft);
    case 0xB2:
        return SizeFromByte1(pItem, nLeft);
    case 0xB4:
        if (dialect.bReadItemB4)
            return SizeOrEmpty(pItem, nLeft);
        break;
    default:
        break;
    }
    // Tags without a case can still be stepped over: 0x86 takes 4 bytes, 0xB7 what its byte 1
    // says. A new tag needs a case above only if its size breaks this rule.
    return pItem[0] < dialect.byFirstSizedTag ? 4 : SizeFromByte1(pItem, nLeft);
}

// Applies one item that fits the extension. nLeft counts the extension bytes
// from the item's tag on; an item whose data lies past them ends the walk
// (false).
bool ApplyItem(const QJAVDialect& dialect, const uint8_t* p, int nSize, int nLeft, int nOffset,
               FrameInfo* pFrame, QJAVExtState* pState, CBlockList* pCopies)
{
    // Items are applied in stored order, and a later one overwrites fields an earlier one set: a
    // 0x82 behind a 0x80 replaces its width and height.
    switch (p[0]) {
    case 0x80:
        pFrame->nDeinterlace = ScanCodeToDeinterlace(p[1]);
        // Sizes are in units of 8 pixels: 90 means 720. One byte reaches 2040 at most; item 0x82
        // holds the plain 16-bit sizes.
        pFrame->nWidth = p[2] * 8;
        pFrame->nHeight = p[3] * 8;
        break;
    case 0x81:
        pFrame->nFrameRate = p[3];
        SetVideoCodec(pFrame, p[2]);
        break;
    case 0x82:
        pFrame->nDeinterlace = ScanCodeToDeinterlace(p[1]);
        pFrame->nWidth = ReadU16(p + 4);
        pFrame->nHeight = ReadU16(p + 6);
        break;
    case 0x83:
        SetAudioFormat(pFrame, p[1], p[2], p[3]);
        break;
    case 0x85:
        std::memcpy(pFrame->abyExt85, p + 1, 3);
        break;
    case 0x88:
        pState->bHas88 = true;
        // The whole item is kept, tag included, so that CheckPayloadSum can index it by item
        // offsets.
        std::memcpy(pState->aby88, p, 8);
        break;
    case 0x89: {
        pState->bHas89 = true;
        // Stored 0, 1 and 2 become types 1, 2 and 3; anything higher becomes 0, not encrypted. The
        // item names no region: BuildFrame sees bHas89 and takes the whole body as the length.
        const int nKind = p[1] + 1;
        pFrame->nEncryptType = nKind <= 3 ? nKind : 0;
        break;
    }
    case 0x8A:
        SetVideoCodec(pFrame, p[2]);
        pFrame->awExt8A[0] = ReadU16(p + 4);
        pFrame->awExt8A[1] = ReadU16(p + 6);
        break;
    case 0x8B:
        pFrame->byExt8B = p[1];
        break;
    case 0x8C:
        SetAudioFormat(pFrame, p[2], p[3], p[4]);
        pFrame->nBitRate = p[5] == 1 ? 16000 : (p[5] == 2 ? 32000 : 0);
        break;
    case 0x91:
        std::memcpy(pFrame->abyExt91, p + 1, 3);
        break;
    case 0x92:
        pFrame->awExt92[0] = ReadU16(p + 2);
        pFrame->awExt92[1] = ReadU16(p + 4);
        break;
    case 0x93:
        pFrame->nExt93Flag = 1;
        for (int i = 0; i < 4; ++i)
            pFrame->anExt93[i] = p[1 + i];
        break;
    case 0x94:
        pState->bHas94 = true;
        pFrame->abyExt94[0] = p[1];
        pFrame->abyExt94[1] = p[2];
        break;
    case 0x95: {
        pState->bHas95 = true;
        // Stored 0 to 6 become types 1 to 7, higher values 0. A stored 0 is thus type 1, the one
        // DecryptPayload handles. Offset and length count from the start of the body.
        const int nKind = p[1] + 1;
        pFrame->nEncryptType = nKind <= 7 ? nKind : 0;
        pFrame->wEncryptOffset = ReadU16(p + 2);
        pFrame->nEncryptLen = ReadU32(p + 4);
        break;
    }
    case 0x96:
        pFrame->byStreamCount = p[1];
        pFrame->byStreamIndex = p[2];
        break;
    case 0x99:
        pFrame->awExt99[0] = p[1];
        pFrame->awExt99[1] = p[2];
        pFrame->awExt99[2] = ReadU16(p + 3);
        pFrame->awExt99[3] = ReadU16(p + 5);
        // Offset of the item's data from the start of the frame: an item at extension offset 12
        // has its data at 24 + 12 + 8 = 44.
        pFrame->awExt99[4] = static_cast<uint16_t>(QJAV_HEADER_LEN + nOffset + 8);
        // The cast loses nothing for an extension whose length came from one byte: the item has
        // passed the size test, so 8 plus this product is at most 255.
        pFrame->awExt99[5] = static_cast<uint16_t>(p[1] * 16 * p[2]);
        break;
    case 0x9A:
        pFrame->byExt9A = p[1];
        pFrame->awExt9A[0] = ReadU16(p + 2);
        pFrame->awExt9A[1] = ReadU16(p + 4);
        pFrame->awExt9A[2] = ReadU16(p + 6);
        break;
    case 0x9B:
        std::memcpy(pFrame->abyExt9B, p + 1, 4);
        break;
    case 0x9C: {
        const int nLen = ReadU16(p + 4); // nSize = 8 + nLen fits the extension
        pFrame->nExt9CValue = p[1] | (p[2] << 8) | (p[3] << 16);
        pFrame->wExt9CLen = static_cast<uint16_t>(nLen);
        // The flags are stored inverted: a 0 byte sets the flag to 1, any other value clears it.
        pFrame->abyExt9CFlag[0] = p[6] == 0 ? 1 : 0;
        pFrame->abyExt9CFlag[1] = p[7] == 0 ? 1 : 0;
        pFrame->pExt9CData = ItemData(pCopies, p + 8, nLen);
        break;
    }
    case 0xA0:
        // BuildFrame zeroes the millisecond before the walk, so it stays 0 in a dialect that does
        // not read this item.
        if (dialect.bReadMillisecond)
            pFrame->stDateTime.nMilliSecond = ReadU16(p + 2);
        break;
    case 0xB0: {
        // The walk goes on behind the empty item. Bytes 2 to 7 may belong to the next one and must
        // not be read as this item's fields.
        if (dialect.bShortVarItems && p[1] < 3)
            break;
        // The data length in byte 7 is separate from the item size in byte 1, so it is tested
        // against the extension: 20 data bytes need 28 left. The test for 8 comes first because it
        // guards the read of p[7].
        if (nLeft < 8 || 8 + p[7] > nLeft)
            return false;
        pFrame->byExtB0Len = p[7];
        pFrame->wExtB0 = ReadU16(p + 2);
        pFrame->pExtB0Data = ItemData(pCopies, p + 8, p[7]);
        break;
    }
    case 0xB1:
        if (p[1] < 3)
            break;
        // Byte 1 counts the tag and itself, so 12 means 10 data bytes from p + 2 on.
        pFrame->byExtB1Len = static_cast<uint8_t>(p[1] - 2);
        pFrame->pExtB1Data = ItemData(pCopies, p + 2, p[1] - 2);
        break;
    case 0xB2:
        if (nLeft < 4)
            return false;
        // The item holds a distance back from this frame's sequence number: 1000 with a stored 3
        // gives 997. The subtraction is unsigned, so a distance larger than the sequence wraps
        // instead of overflowing.
        pFrame->nExtB2Value =
            static_cast<int32_t>(static_cast<uint32_t>(pFrame->nSequence) - ReadU16(p + 2));
        break;
    case 0xB3:
        if (dialect.bShortVarItems && p[1] < 3)
            break;
        if (nLeft < 8)
            return false;
        // The low half is in bytes 2 and 3, the high half in bytes 6 and 7: 2 and 1 give 65538.
        // The unsigned factor keeps a high half from 0x8000 on from overflowing int.
        pFrame->nExtB3Value = ReadU16(p + 2) + ReadU16(p + 6) * 65536u;
        pFrame->abyExtB3[0] = p[4];
        pFrame->abyExtB3[1] = p[5];
        break;
    case 0xB4: {
        if (!dialect.bReadItemB4 || p[1] < 3)
            break;
        if (nLeft < 4)
            return false;
        // The size follows from bytes 2 and 3, not from byte 1: 4 and 3 give 4 * 8 * 3 = 96, and 4
        // + 96 = 100 bytes must be left.
        const int nLen = p[2] * 8 * p[3];
        if (4 + nLen > nLeft)
            return false;
        pFrame->abyExtB4[0] = p[3];
        pFrame->abyExtB4[1] = p[2];
        pFrame->wExtB4Offset = static_cast<uint16_t>(QJAV_HEADER_LEN + nOffset + 4);
        pFrame->wExtB4Len = static_cast<uint16_t>(nLen);
        break;
    }
    default:
        break; // 0x84 and unlisted tags: skipped
    }
    (void)nSize;
    return true;
}

} // namespace

int QJAVSampleRate(int nIndex)
{
    if (nIndex < 0 || nIndex >= static_cast<int>(sizeof(kSampleRates) / sizeof(kSampleRates[0])))
        return 8000;
    return kSampleRates[nIndex];
}

void SetFrameKind(FrameInfo* pFrame, uint8_t byType, uint8_t bySubType)
{
    // An unknown type byte is not refused here: the frame gets type NONE and subtype 0.
    int nType = FRAME_TYPE_NONE;
    int nSubType = 0;
    switch (byType) {
    case 0xFD:
        nType = FRAME_TYPE_VIDEO;
        nSubType = bySubType == 1 ? FRAME_SUBTYPE_I_VARIANT1
                                  : (bySubType == 2 ? FRAME_SUBTYPE_I_VARIANT2 : FRAME_SUBTYPE_I);
        break;
    case 0xFC:
        nType = FRAME_TYPE_VIDEO;
        nSubType = bySubType == 1 ? FRAME_SUBTYPE_P_VARIANT : FRAME_SUBTYPE_P;
        break;
    case 0xFE:
        nType = FRAME_TYPE_VIDEO;
        nSubType = FRAME_SUBTYPE_B;
        break;
    case 0xFB:
        nType = FRAME_TYPE_VIDEO;
        nSubType = FRAME_SUBTYPE_JPEG;
        break;
    case 0xF0:
        nType = FRAME_TYPE_AUDIO;
        break;
    case 0xF1:
        nType = FRAME_TYPE_DATA;
        // The table translates the stored subtype: 5 becomes 7, 8 becomes 13. Values from 15 on
        // lie past the table and give 0.
        nSubType =
            bySubType < sizeof(kDataKinds) / sizeof(kDataKinds[0]) ? kDataKinds[bySubType] : 0;
        break;
    case 0x55:
        nType = FRAME_TYPE_DATA;
        // 256 lies outside the range of a byte, so a stored 0 cannot be confused with the subtypes
        // 1 to 255, which are kept as they are.
        nSubType = bySubType == 0 ? 256 : bySubType;
        break;
    default:
        break;
    }
    pFrame->nFrameType = nType;
    pFrame->nFrameSubType = nSubType;
}

void SetVideoCodec(FrameInfo* pFrame, int nCode)
{
    switch (nCode) {
    case 1:
    case 3:
        pFrame->nEncodeType = ENCODE_VIDEO_MPEG4;
        pFrame->nCodecSubType = 0;
        break;
    case 2:
        pFrame->nEncodeType = ENCODE_VIDEO_H264_ALT;
        pFrame->nCodecSubType = 2;
        break;
    case 5:
        pFrame->nEncodeType = ENCODE_VIDEO_MJPEG;
        pFrame->nCodecSubType = 5;
        break;
    case 8:
        pFrame->nEncodeType = ENCODE_VIDEO_H264;
        pFrame->nCodecSubType = 1;
        break;
    case 9:
    case 10:
    case 11:
    case 12:
        // These codes are stored unchanged. Here and for 13 and 14 nCodecSubType keeps what the
        // record held before.
        pFrame->nEncodeType = nCode;
        break;
    case 13:
        pFrame->nEncodeType = ENCODE_VIDEO_H263;
        break;
    case 14:
        pFrame->nEncodeType = ENCODE_VIDEO_MAKER129;
        break;
    default:
        pFrame->nEncodeType = ENCODE_UNKNOWN;
        pFrame->nCodecSubType = 15;
        break;
    }
}

int ScanCodeToDeinterlace(int nScanCode)
{
    switch (nScanCode) {
    case 1:
        return 1;
    case 2:
        return 0;
    default:
        return 2;
    }
}

bool CheckHeaderSum(const uint8_t* pHeader)
{
    if (pHeader == nullptr)
        return false;
    uint8_t bySum = 0;
    // The sum wraps at 256 and leaves out byte 23, which holds the expected value: a total of
    // 0x1234 must be stored as 0x34.
    for (int i = 0; i < QJAV_HEADER_LEN - 1; ++i)
        bySum = static_cast<uint8_t>(bySum + pHeader[i]);
    return bySum == pHeader[QJAV_HEADER_LEN - 1];
}

bool CheckTrailer(const uint8_t* pTrailer, uint32_t nTrailerCode, int32_t nTotalLen)
{
    if (pTrailer == nullptr)
        return false;
    // The magic is put together with its first byte highest, to match the dialect's codes, while
    // the length behind it is little-endian.
    const uint32_t nCode = (static_cast<uint32_t>(pTrailer[0]) << 24) | (pTrailer[1] << 16) |
                           (pTrailer[2] << 8) | pTrailer[3];
    return nCode == nTrailerCode && static_cast<int32_t>(ReadU32(pTrailer + 4)) == nTotalLen;
}

uint32_t CalcPayloadCheck(int nKind, const uint8_t* pPayload, int nLen)
{
    switch (nKind) {
    case 0:
        return CalcWordSum(pPayload, nLen);
    case 1:
        return CalcByteXor(pPayload, nLen);
    case 2:
        return CalcCrc32(pPayload, nLen);
    default:
        // An unknown kind therefore passes CheckPayloadSum only when the stored value is 0 too.
        return 0;
    }
}

void ParseExtension(const QJAVDialect& dialect, const uint8_t* pExt, int nExtLen, FrameInfo* pFrame,
                    QJAVExtState* pState, CBlockList* pCopies)
{
    // Cleared for each frame: a flag left from the frame before would have its payload checked or
    // decrypted by items it does not have.
    std::memset(pState, 0, sizeof(*pState));
    int nOffset = 0;
    while (pExt != nullptr && nOffset < nExtLen) {
        const uint8_t* pItem = pExt + nOffset;
        const int nLeft = nExtLen - nOffset;
        const int nSize = ItemSize(dialect, pItem, nLeft);
        // Catches both an unknown size (-1) and an item cut off by the end, such as an 8-byte item
        // with 5 bytes left. Fields set by the items before it stay in the record.
        if (nSize < 1 || nSize > nLeft)
            break;
        // Fixed items read at most their own bytes; variable ones check their
        // data against nLeft themselves.
        if (!ApplyItem(dialect, pItem, nSize, nLeft, nOffset, pFrame, pState, pCopies))
            break;
        // The step is the measured size, not the reach of the data ApplyItem read, which for 0xB0
        // and 0xB4 comes from other bytes.
        nOffset += nSize;
    }
    // Done behind the loop because the codec and the scan code come from different items, in
    // either order.
    if (pFrame->nEncodeType == ENCODE_VIDEO_MPEG4 || pFrame->nEncodeType == ENCODE_VIDEO_H264_ALT)
        pFrame->nDeinterlace = 2;
}

bool CheckPayloadSum(const QJAVExtState& state, const uint8_t* pPayload, int nLen)
{
    // Byte 0 is the tag, so the value starts at byte 1. Test bHas88 first: a cleared state would
    // read as kind 0 with an expected value of 0.
    return CalcPayloadCheck(state.aby88[7], pPayload, nLen) == ReadU32(state.aby88 + 1);
}

bool ParseInnerBlock(FrameInfo* pFrame)
{
    const uint8_t* pPayload = pFrame->pFrameBody;
    const int nPayloadLen = pFrame->nFrameBodyLen;
    if (pPayload == nullptr || nPayloadLen < QJAV_INNER_HEADER_LEN)
        return false;
    // A block with another tag keeps the subtype SetFrameKind gave it and is still measured and
    // checked below.
    if (std::memcmp(pPayload, "BMP ", 4) == 0)
        pFrame->nFrameSubType = FRAME_SUBTYPE_DATA_BMP;
    else if (std::memcmp(pPayload, "JPEG", 4) == 0)
        pFrame->nFrameSubType = FRAME_SUBTYPE_DATA_JPEG;
    else if (std::memcmp(pPayload, "TEXT", 4) == 0)
        pFrame->nFrameSubType = FRAME_SUBTYPE_DATA_TEXT;
    const uint32_t nCrc = ReadU32(pPayload + 4);
    // Read as signed: a stored length from 0x80000000 on is negative and is cut to 0 below.
    const int64_t nInnerLen = static_cast<int32_t>(ReadU32(pPayload + 8));
    const int nAvail = nPayloadLen - QJAV_INNER_HEADER_LEN;
    // The body moves behind the inner header even if the block then proves bad; the result tells
    // the caller to mark it. With a payload of 112 bytes, 100 are available: an inner length of 40
    // gives a 40-byte body and false, as 40 is not 100.
    pFrame->pFrameBody += QJAV_INNER_HEADER_LEN;
    pFrame->nFrameBodyLen =
        static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(nInnerLen, nAvail)));
    return nInnerLen == nAvail && CalcCrc32(pFrame->pFrameBody, pFrame->nFrameBodyLen) == nCrc;
}

void FillFromIFrame(FrameInfo* pLastIFrame, FrameInfo* pFrame)
{
    if (pFrame->nFrameType != FRAME_TYPE_VIDEO)
        return;
    switch (pFrame->nFrameSubType) {
    // The whole record is copied, pointers included, but P and B frames take plain values from it,
    // so a pointer that has gone stale does no harm.
    case FRAME_SUBTYPE_I:
    case FRAME_SUBTYPE_I_VARIANT1:
    case FRAME_SUBTYPE_I_VARIANT2:
        *pLastIFrame = *pFrame;
        break;
    case FRAME_SUBTYPE_P:
    case FRAME_SUBTYPE_P_VARIANT:
    case FRAME_SUBTYPE_B:
        pFrame->nEncodeType = pLastIFrame->nEncodeType;
        pFrame->nDeinterlace = pLastIFrame->nDeinterlace;
        pFrame->nWidth = pLastIFrame->nWidth;
        pFrame->nHeight = pLastIFrame->nHeight;
        pFrame->nCodecSubType = pLastIFrame->nCodecSubType;
        pFrame->nFrameRate = pLastIFrame->nFrameRate;
        pFrame->awExt8A[0] = pLastIFrame->awExt8A[0];
        pFrame->awExt8A[1] = pLastIFrame->awExt8A[1];
        pFrame->byExt8B = pLastIFrame->byExt8B;
        break;
    default:
        break;
    }
}

bool DecryptPayload(IEncrypt* pCipher, FrameInfo* pFrame)
{
    // The record stays marked as type 1 after a success, so a second call on the same bytes would
    // run the cipher over clear data.
    if (pCipher == nullptr || pFrame == nullptr || pFrame->nEncryptType != 1 || !pCipher->HasKey())
        return false;
    uint8_t* pBody = pFrame->pFrameBody;
    const int nBodyLen = pFrame->nFrameBodyLen;
    const int nOffset = pFrame->wEncryptOffset;
    if (pBody == nullptr || nOffset >= nBodyLen)
        return false;
    // Compared in 64 bits, as nEncryptLen can exceed an int. A body of 1000 bytes with offset 100
    // and length 5000 gives 900.
    const int nLen = static_cast<int>(std::min<int64_t>(pFrame->nEncryptLen, nBodyLen - nOffset));
    if (nLen < 16)
        return false; // no whole block: the region stays as it is
    // The cipher writes to a buffer of its own, so a failure half way leaves the body as it was.
    std::unique_ptr<uint8_t[]> pClear(new (std::nothrow) uint8_t[nLen]);
    if (!pClear)
        return false;
    int nOut = nLen;
    if (!pCipher->Decrypt(pBody + nOffset, nLen, pClear.get(), &nOut) || nOut < 0 || nOut > nLen)
        return false;
    // Copies just the bytes the cipher reports; a tail shorter than a block keeps its stored
    // bytes.
    std::memcpy(pBody + nOffset, pClear.get(), nOut);
    return nOut > 0;
}

} // namespace StreamParser
} // namespace Kavro
