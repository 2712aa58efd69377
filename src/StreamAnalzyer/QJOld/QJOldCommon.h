// Block codes and small readers shared by the parsers of the maker's older
// block streams (QJPT pictures, 0x1FA-0x1FD frames, HB blocks, 0x1F0 audio).
#pragma once

#include <cstdint>

#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/LogicData.h"

namespace Kavro {
namespace StreamParser {
namespace QJOld {

// Codes as the four bytes read in stream order, big-endian.
enum : uint32_t {
    kCodeAudio = 0x1F0,
    kCodeData = 0x1F1,
    kCodeHBVideo = 0x1F2,
    kCodeFA = 0x1FA,
    kCodeFB = 0x1FB,
    kCodeFC = 0x1FC,
    kCodeFD = 0x1FD,
    kCodeQJPT = 0x514A5054, // "QJPT"
    kCodeMpeg4Vos = 0x1B0,
    kCodeMpeg4Vop = 0x1B6,
    kCodeAllOnes = 0xFFFFFFFFu,
};

enum { kShortAudioHeader = 8, kLongAudioHeader = 16 };

// StreamType of the frames of each layout (QJPT audio has one of its own).
enum {
    kStreamQJPT = 3,
    kStreamNew = 4,
    kStreamHB = 5,
    kStreamQJPTAudio = 6,
};

inline uint32_t LE32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint32_t BE32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// The four bytes at nPos read big-endian; false when they are not all buffered.
bool ReadCode(CLogicData* pData, int64_t nPos, uint32_t* pnCode);

// 0, 1, or 00 00 01 xx.
inline bool IsStartCodeLike(uint32_t nCode)
{
    return nCode <= 1 || (nCode & 0xFFFFFF00u) == 0x100;
}

// Sample rate of a rate index (0 and above 13 give 8000 Hz).
int SampleRateOfIndex(int nIndex);

// Points the record at the block of nHeaderLen + nBodyLen bytes at nStart
// (frame and body) and returns its bytes. Null when the block or, unless
// bEndOfData, the four bytes behind it (so the following code can be checked)
// are not buffered, *pbShort then set; or when the bytes cannot be had.
uint8_t* TakeBlock(CLogicData* pData, int nStart, int nHeaderLen, int nBodyLen, bool bEndOfData,
                   FrameInfo* pFrame, bool* pbShort);

// Reads the 0x1F0 audio header of nHeaderLen (8 or 16) bytes at nStart into a
// zeroed record: codec, rate, bits, channels, lengths and pointers. Needs the
// header, the body and, unless bEndOfData, the four bytes behind the block
// (so the following code can be checked); false when any is missing.
bool BuildAudioRecord(CLogicData* pData, int nStart, int nHeaderLen, bool bEndOfData,
                      FrameInfo* pFrame);

// True when the four bytes at nPos are a code accepted by the test, or when
// bEndOfData and the data ends exactly at nPos.
template <typename TTest>
bool IsFollowedBy(CLogicData* pData, int64_t nPos, bool bEndOfData, TTest test)
{
    uint32_t nCode = 0;
    if (ReadCode(pData, nPos, &nCode))
        return test(nCode);
    return bEndOfData && nPos == pData->GetSize();
}

} // namespace QJOld
} // namespace StreamParser
} // namespace Kavro
