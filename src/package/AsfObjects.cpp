/*
 * Serialises ASF headers, the index head and data packets into a caller's buffer, which must
 * already have room. The writers advance a cursor by what the Put helpers return and give back the
 * bytes written, so CAsfPacket can chain them. Object sizes are stored ahead of the fields and
 * come from constants in the header, so a change to a field list needs the matching constant
 * changed too.
 */
#include "package/AsfObjects.h"

#include <cstring>

#include "package/PackUtils.h"

namespace Kavro {
namespace StreamPackage {
namespace Asf {

namespace {

// A character that is no hex digit counts as 0; no error is reported.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

// Reads nDigits hex digits, skipping dashes.
uint32_t HexField(const char*& s, int nDigits)
{
    // The text pointer is a reference, so PutGuid's successive calls carry on where the last one
    // stopped.
    uint32_t n = 0;
    for (int i = 0; i < nDigits; ++i) {
        if (*s == '-')
            ++s;
        n = n << 4 | static_cast<uint32_t>(HexValue(*s++));
    }
    return n;
}

size_t PutU64(uint8_t* p, uint64_t n)
{
    return PutLE64(p, static_cast<uint32_t>(n), static_cast<uint32_t>(n >> 32));
}

// Object GUID and 64-bit size.
size_t PutObjectHead(uint8_t* p, const char* pGuid, uint64_t nSize)
{
    // 16 bytes of GUID and 8 of size: the 24 bytes that the size sums below start from.
    size_t n = PutGuid(p, pGuid);
    return n + PutU64(p + n, nSize);
}

} // namespace

const char* const kFileId = "DF608C92-71EA-43FE-8104-2251D394F39D";
const char* const kTimingExtensionId = "FD3CC02A-06DB-4CFA-801C-7212D38745E4";

// "75B22636-668E-11CF-A6D9-..." becomes 36 26 B2 75, 8E 66, CF 11, A6 D9 and so on.
size_t PutGuid(uint8_t* p, const char* s)
{
    // The first three fields are little-endian, the last eight bytes as written.
    PutLE32(p, HexField(s, 8));
    PutLE16(p + 4, HexField(s, 4));
    PutLE16(p + 6, HexField(s, 4));
    for (int i = 8; i < 16; ++i)
        p[i] = static_cast<uint8_t>(HexField(s, 2));
    return 16;
}

size_t FileProperties::Write(uint8_t* p) const
{
    uint8_t* q = p;
    q += PutObjectHead(q, "8CABDCA1-A947-11CF-8EE4-00C00C205365", kSize);
    q += PutGuid(q, kFileId);
    q += PutU64(q, nFileSize);
    q += PutU64(q, nCreationDate);
    q += PutU64(q, nPackets);
    q += PutU64(q, nPlayDuration);
    q += PutU64(q, nSendDuration);
    q += PutU64(q, 0); // preroll
    q += PutLE32(q, nFlags);
    // Minimum and maximum packet size are equal because WritePacket pads its packets to one
    // length.
    q += PutLE32(q, kPacketSize);
    q += PutLE32(q, kPacketSize);
    q += PutLE32(q, 1511712);
    return static_cast<size_t>(q - p);
}

size_t VideoStreamProperties::Write(uint8_t* p) const
{
    uint8_t* q = p;
    q += PutObjectHead(q, "B7DC0791-A9B7-11CF-8EE6-00C00C205365", Size());
    q += PutGuid(q, "BC19EFC0-5B4D-11CF-A8FD-00805F5C442B");
    q += PutGuid(q, "20FB5700-5B55-11CF-A8FD-00805F5C442B");
    q += PutU64(q, 0);
    // Width, height, a flag byte and a 16-bit length take 11 bytes, the bitmap header 40; the
    // codec data follows them.
    q += PutLE32(q, 51 + nCodecDataLen);
    q += PutLE32(q, 0);
    // Stream number 1, matching the 0x81 and 0x01 stream bytes of the video payloads; audio is 2,
    // matching 0x82.
    q += PutLE16(q, 1);
    q += PutLE32(q, 0);
    q += PutLE32(q, static_cast<uint32_t>(nWidth));
    q += PutLE32(q, static_cast<uint32_t>(nHeight));
    q += PutU8(q, 2);
    q += PutLE16(q, 40 + nCodecDataLen);
    q += PutLE32(q, 40 + nCodecDataLen);
    q += PutLE32(q, static_cast<uint32_t>(nWidth));
    q += PutLE32(q, static_cast<uint32_t>(nHeight));
    q += PutLE16(q, 1);
    q += PutLE16(q, 24);
    q += PutLE32(q, nFourCC);
    for (int i = 0; i < 5; ++i)
        q += PutLE32(q, 0);
    // nCodecDataLen must not exceed kMaxCodecData, the size of the array; PackVideo tests this
    // before it fills it.
    memcpy(q, abyCodecData, nCodecDataLen);
    q += nCodecDataLen;
    return static_cast<size_t>(q - p);
}

size_t AudioStreamProperties::Write(uint8_t* p) const
{
    uint8_t* q = p;
    q += PutObjectHead(q, "B7DC0791-A9B7-11CF-8EE6-00C00C205365", kSize);
    q += PutGuid(q, "F8699E40-5B4D-11CF-A8FD-00805F5C442B");
    q += PutGuid(q, "BFC3CD50-618F-11CF-8BB2-00AA00B4E220");
    q += PutU64(q, 0);
    // An 18-byte wave format plus 12 bytes after it; the 8 on the next line counts the error
    // correction data at the end.
    q += PutLE32(q, 30);
    q += PutLE32(q, 8);
    q += PutLE16(q, 2);
    q += PutLE32(q, 0);
    q += PutLE16(q, nFormatTag);
    q += PutLE16(q, nChannels);
    q += PutLE32(q, nSampleRate);
    q += PutLE32(q, nAvgBytesPerSec);
    q += PutLE16(q, nBlockAlign);
    q += PutLE16(q, nBitsPerSample);
    q += PutLE16(q, 2);
    *q++ = abyConfig[0];
    *q++ = abyConfig[1];
    memset(q, 0, 10);
    q += 10;
    // Error correction (audio spread): span 1, packet and chunk 2048, one byte of silence.
    q += PutU8(q, 1);
    q += PutLE16(q, 2048);
    q += PutLE16(q, 2048);
    q += PutLE16(q, 1);
    q += PutU8(q, 0);
    return static_cast<size_t>(q - p);
}

size_t ExtendedStreamProperties::Write(uint8_t* p) const
{
    uint8_t* q = p;
    q += PutObjectHead(q, "14E6A5CB-C672-4332-8399-A96952065B5A", Size());
    q += PutU64(q, 0);
    q += PutU64(q, 0);
    for (int i = 0; i < 7; ++i)
        q += PutLE32(q, 0);
    q += PutLE32(q, 2); // seekable
    q += PutLE16(q, 1);
    q += PutLE16(q, 0);
    q += PutU64(q, nAvgTimePerFrame);
    q += PutLE16(q, 0);
    q += PutLE16(q, bTiming ? 1 : 0);
    // Adds 16 + 2 + 4 = 22 bytes, kTimingSystemSize. The flag must agree with the bTiming of this
    // stream's packets, which then carry the 24 bytes declared here.
    if (bTiming) {
        // The timing extension system: fixed-size data, no system info.
        q += PutGuid(q, kTimingExtensionId);
        q += PutLE16(q, kTimingExtensionSize);
        q += PutLE32(q, 0);
    }
    return static_cast<size_t>(q - p);
}

size_t HeaderExtension::Write(uint8_t* p) const
{
    uint8_t* q = p;
    q += PutObjectHead(q, "5FBF03B5-A92E-11CF-8EE3-00C00C205365", nSize);
    q += PutGuid(q, "ABD3D211-A9BA-11CF-8EE6-00C00C205365");
    q += PutLE16(q, 6);
    // The bytes after this field: 24 of object head, 16 of GUID, 2 and 4 make the 46 taken off.
    q += PutLE32(q, static_cast<uint32_t>(nSize - 46));
    q += PutObjectHead(q, "7C4346A9-EFE0-4BFC-B229-393EDE415C85", kLanguageListSize);
    q += PutLE16(q, 1);
    // Length in bytes: five letters and the closing zero, two bytes apiece.
    q += PutU8(q, 12);
    const char kLang[6] = "zh-cn";
    for (int i = 0; i < 6; ++i)
        q += PutLE16(q, static_cast<uint8_t>(kLang[i]));
    if (pExtended)
        q += pExtended->Write(q);
    // Padding takes what is left, so the header keeps its length when it is rewritten at the
    // finish. nSize must leave at least 24 bytes for the padding's own head, or the subtraction
    // below wraps: with a timed extended stream, 46 + 39 + 110 + 24 = 219.
    size_t nPadding = nSize - static_cast<size_t>(q - p);
    q += PutObjectHead(q, "1806D474-CADF-4509-A4BA-9AABCB96AAE8", nPadding);
    memset(q, 0, nPadding - 24);
    q += nPadding - 24;
    return static_cast<size_t>(q - p);
}

size_t DataObjectHeader::Write(uint8_t* p) const
{
    uint8_t* q = p;
    // The size covers the packets that follow: ten give 50 + 10 * 2076 = 20810.
    q += PutObjectHead(q, "75B22636-668E-11CF-A6D9-00AA0062CE6C", kSize + nPackets * kPacketSize);
    q += PutGuid(q, kFileId);
    q += PutU64(q, nPackets);
    q += PutLE16(q, 0x0101);
    return static_cast<size_t>(q - p);
}

size_t SimpleIndexHeader::Write(uint8_t* p) const
{
    uint8_t* q = p;
    q += PutObjectHead(q, "33000890-E5B1-11CF-89F4-00A0C90349CB",
                       kSize + uint64_t(kEntrySize) * nEntries);
    q += PutGuid(q, kFileId);
    // One second in 100-ns units, the step by which WriteVideoObject adds index entries.
    q += PutU64(q, 10000000);
    q += PutLE32(q, 41960);
    q += PutLE32(q, nEntries);
    return static_cast<size_t>(q - p);
}

size_t WritePacket(uint8_t* p, const PayloadInfo& info, const uint8_t* pData, uint32_t nLen)
{
    // The fields before the media take 28 bytes, and timing data plus capacity make 2048, so the
    // packet is 2076 bytes with or without timing.
    const uint32_t nCapacity = PayloadCapacity(info.bTiming);
    uint8_t* q = p;
    *q++ = 0x82; // error correction data of 2 bytes
    *q++ = 0;
    *q++ = 0;
    *q++ = 0x90; // 16-bit padding length, one payload
    *q++ = 0x5D; // byte replicated length, dword offset, byte object number, byte stream number
    // nLen must not exceed the capacity, or this wraps. A timed object of 5000 bytes goes out as
    // 2024, 2024 and 952, the last with 1072 bytes of padding.
    q += PutLE16(q, nCapacity - nLen);
    q += PutLE32(q, info.nSendTime);
    q += PutLE16(q, 0);
    *q++ = info.nStreamByte;
    *q++ = info.nObjectNumber;
    q += PutLE32(q, info.nOffset);
    *q++ = static_cast<uint8_t>(8 + (info.bTiming ? kTimingExtensionSize : 0));
    // The size of the whole object, not of this piece; with the offset above it lets a reader join
    // the pieces.
    q += PutLE32(q, info.nObjectSize);
    q += PutLE32(q, MsTime(info.nTime));
    if (info.bTiming) {
        // Eight reserved bytes, then the span's start and end (100 ns).
        q += PutU64(q, 0);
        q += PutU64(q, info.nTime);
        // The duration is in milliseconds: 40 adds 400000 units to the start.
        q += PutU64(q, info.nTime + uint64_t(info.nDuration) * 10000);
    }
    memcpy(q, pData, nLen);
    q += nLen;
    memset(q, 0, nCapacity - nLen);
    q += nCapacity - nLen;
    return static_cast<size_t>(q - p);
}

} // namespace Asf
} // namespace StreamPackage
} // namespace Kavro
