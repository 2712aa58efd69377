// Small routines shared by the packers: integer writers into byte arrays,
// byte swaps and bit-field readers, checksums and the WAVE format tags.
#pragma once
#include <cstddef>
#include <cstdint>

#include "Utils/RateFraction.h"
#include "package/StreamPackage.h"

namespace Kavro {
namespace StreamPackage {

// Each writer stores the value at pDst and returns the bytes written; a null
// destination writes nothing and returns 0.
int PutU8(uint8_t* pDst, uint32_t nValue);
int PutBE16(uint8_t* pDst, uint32_t nValue);
int PutBE24(uint8_t* pDst, uint32_t nValue);
int PutBE32(uint8_t* pDst, uint32_t nValue);
int PutBE64(uint8_t* pDst, uint32_t nLow, uint32_t nHigh); // high word first
int PutLE16(uint8_t* pDst, uint32_t nValue);
int PutLE32(uint8_t* pDst, uint32_t nValue);
int PutLE64(uint8_t* pDst, uint32_t nLow, uint32_t nHigh); // low word first
// Four 32-bit words as they lie in memory (a GUID as ASF stores it).
int PutGuid(uint8_t* pDst, uint32_t n1, uint32_t n2, uint32_t n3, uint32_t n4);
// An MPEG-2 PES time stamp (PTS or DTS) in its 5-byte form with marker bits;
// nPrefix is the 4-bit code before it. All 33 bits are written.
int PutPesTimeStamp(uint8_t* pDst, int nPrefix, uint64_t nValue);
// Expandable size of ISO/IEC 14496-1 descriptors: 1 byte below 128, 2 up to
// 16383, 3 up to 2097151, else 4; most significant 7-bit group first, 0x80 on
// every byte but the last.
int PutDescriptorSize(uint8_t* pDst, uint32_t nValue);

uint16_t Swap16(uint16_t nValue);
uint32_t Swap32(uint32_t nValue);
uint16_t ReadBE16(const uint8_t* pSrc);

// Bits nFirst .. nEnd-1 of the value, bit 0 being the most significant, shifted
// down; 0 when nFirst is not below nEnd or the range leaves the value. The 16-
// and 32-bit forms take the value as loaded from memory in network byte order.
uint32_t GetBits8(uint8_t nValue, int nFirst, int nEnd);
uint32_t GetBits16(uint16_t nValue, int nFirst, int nEnd);
uint32_t GetBits32(uint32_t nValue, int nFirst, int nEnd);

// Checksums over (bytes, length); a null pointer gives 0.
uint32_t Crc32(const uint8_t* pData, size_t nLen);
uint32_t SumLE32(const uint8_t* pData, size_t nLen);
uint8_t SumBytes(const uint8_t* pData, size_t nLen);
uint8_t XorBytes(const uint8_t* pData, size_t nLen);
// CRC of MPEG-2 PSI sections (no final inversion).
uint32_t MpegCrc32(const uint8_t* pData, size_t nLen);

// Answer of GetCodecList and GetEncodeTypeList from a packer's two constant
// lists: PACKAGE_ERR_ARGUMENT for another kind or a null output.
int AnswerCodecList(int nKind, const PackageCodecEntry* pVideo, int nVideoCount,
                    const PackageCodecEntry* pAudio, int nAudioCount,
                    const PackageCodecEntry** ppList, int* pnCount);

// WAVE format tag of a codec number; 0 for unlisted ones.
int EncodeTypeToWaveFormat(int nEncodeType);

// Fastest stated frame rate the writers take: the frames' millisecond stamps
// and the millisecond time scales cannot step faster pictures apart.
const int32_t kMaxFrameRate = 1000;
// The stated frame rate when a writer can time pictures by it, else 0 as for
// no rate at all: a damaged stream's rate (negative, or one whose frame step
// is under a millisecond) must not become a step of 0. nMax is the most the
// format's own field holds where that is less.
int32_t UsableFrameRate(int64_t nRate, int32_t nMax = kMaxFrameRate);
// The stated picture rate of a frame as a fraction: the frame's own fraction
// where it is usable, else its whole rate (UsableFrameRate), else 0/0.
RateFraction StatedFrameRate(const PackageFrame& frame, int32_t nMax = kMaxFrameRate);

} // namespace StreamPackage
} // namespace Kavro
