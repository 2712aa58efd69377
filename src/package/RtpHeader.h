// Get and set routines for the fields of an RTP packet (RFC 3550 fixed header,
// CSRC list, header extension, payload) in a byte buffer. Getters return host
// values, setters store big-endian. Every routine takes the buffer's length:
// a null buffer or a field outside the length reads as 0 (or null) and is not
// written (setters then return false).
#pragma once
#include <cstddef>
#include <cstdint>

namespace Kavro {
namespace StreamPackage {
namespace RtpHeaderAccessors {

enum { kFixedHeaderLen = 12 };

int GetVersion(const uint8_t* p, size_t nLen);
// Writes byte 0 as the version alone: padding, extension and CSRC count cleared.
bool SetVersion(uint8_t* p, size_t nLen, int nVersion);
bool GetPadding(const uint8_t* p, size_t nLen);
bool SetPadding(uint8_t* p, size_t nLen, bool bPadding);
// With the padding bit set, the count goes into the last byte of the packet
// of nLen bytes; false without the bit.
bool SetPaddingCount(uint8_t* p, size_t nLen, uint8_t nCount);
bool GetExtension(const uint8_t* p, size_t nLen);
bool SetExtension(uint8_t* p, size_t nLen, bool bExtension);
int GetCsrcCount(const uint8_t* p, size_t nLen);
bool SetCsrcCount(uint8_t* p, size_t nLen, int nCount);
bool GetMarker(const uint8_t* p, size_t nLen);
bool SetMarker(uint8_t* p, size_t nLen, bool bMarker);
int GetPayloadType(const uint8_t* p, size_t nLen);
bool SetPayloadType(uint8_t* p, size_t nLen, int nPayloadType);
uint16_t GetSequence(const uint8_t* p, size_t nLen);
bool SetSequence(uint8_t* p, size_t nLen, uint16_t nSequence);
uint32_t GetTimeStamp(const uint8_t* p, size_t nLen);
bool SetTimeStamp(uint8_t* p, size_t nLen, uint32_t nTimeStamp);
uint32_t GetSsrc(const uint8_t* p, size_t nLen);
bool SetSsrc(uint8_t* p, size_t nLen, uint32_t nSsrc);
// CSRC n exists only for n below the CSRC count.
uint32_t GetCsrc(const uint8_t* p, size_t nLen, int n);
bool SetCsrc(uint8_t* p, size_t nLen, int n, uint32_t nCsrc);

// The extension follows the CSRC list: a 16-bit profile, a 16-bit length in
// 32-bit words, the data. The getters answer only when the extension bit is
// set (profile -1, length 0, data null otherwise); the setters write at that
// place whatever the bit says.
int GetExtensionProfile(const uint8_t* p, size_t nLen);
bool SetExtensionProfile(uint8_t* p, size_t nLen, uint16_t nProfile);
// In 32-bit words.
int GetExtensionLength(const uint8_t* p, size_t nLen);
// Takes a length in bytes; stores (bytes + 3) / 4 in 15 bits.
bool SetExtensionLength(uint8_t* p, size_t nLen, size_t nBytes);
// The data and, in *pnDataLen, its length in bytes (4 per word); null when
// absent or when the words run past nLen.
const uint8_t* GetExtensionData(const uint8_t* p, size_t nLen, size_t* pnDataLen);
// Copies the bytes (zero-filled up to a word boundary) and sets the length.
bool SetExtensionData(uint8_t* p, size_t nLen, const uint8_t* pData, size_t nDataLen);

// 12 + 4 x CSRC count, plus 4 + 4 x extension length with the extension bit;
// 0 when the fields it needs lie outside nLen.
size_t GetHeaderLength(const uint8_t* p, size_t nLen);
// The bytes after the header of a packet of nLen bytes; null (length 0) when
// the header does not fit.
const uint8_t* GetPayload(const uint8_t* p, size_t nLen, size_t* pnPayloadLen);
// Copies the payload after the header of a buffer of nCapacity bytes and sets
// *pnPacketLen to header + payload; false when that exceeds the capacity.
bool SetPayload(uint8_t* p, size_t nCapacity, const uint8_t* pPayload, size_t nPayloadLen,
                size_t* pnPacketLen);

} // namespace RtpHeaderAccessors
} // namespace StreamPackage
} // namespace Kavro
