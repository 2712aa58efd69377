// A small writer of MP4 boxes for the tests: movies of one H.264 track built
// byte by byte, so that each box variant (64-bit sizes, version-1 headers,
// co64, chunk runs, no sync table) can be shown with known offsets.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Mp4Test {

using Bytes = std::vector<uint8_t>;

inline void Put8(Bytes& b, uint32_t v)
{
    // The cast keeps only the low eight bits, and the wider writers rely on that: Put16 of 0x1234
    // passes 0x12 and then 0x1234, which leaves 12 34 in big-endian order.
    b.push_back(static_cast<uint8_t>(v));
}
inline void Put16(Bytes& b, uint32_t v)
{
    Put8(b, v >> 8);
    Put8(b, v);
}
inline void Put32(Bytes& b, uint32_t v)
{
    Put16(b, v >> 16);
    Put16(b, v);
}
inline void Put64(Bytes& b, uint64_t v)
{
    Put32(b, static_cast<uint32_t>(v >> 32));
    Put32(b, static_cast<uint32_t>(v));
}
inline void PutType(Bytes& b, const char* pszType)
{
    b.insert(b.end(), pszType, pszType + 4);
}
inline void Append(Bytes& b, const Bytes& more)
{
    b.insert(b.end(), more.begin(), more.end());
}
inline void PutZeros(Bytes& b, size_t n)
{
    b.insert(b.end(), n, 0);
}

// The size field counts its own four bytes and the type's four, so an empty payload gives a box of
// size 8. The payload is complete before the size is written, so nested boxes are built from the
// inside out.
inline Bytes Box(const char* pszType, const Bytes& payload)
{
    Bytes b;
    Put32(b, static_cast<uint32_t>(payload.size() + 8));
    PutType(b, pszType);
    Append(b, payload);
    return b;
}

// Version and flags share one 32-bit word: the version takes the top byte and the flags stay zero,
// so version 1 is written as 01 00 00 00.
inline Bytes FullBox(const char* pszType, int nVersion, const Bytes& payload)
{
    Bytes b;
    Put32(b, static_cast<uint32_t>(nVersion) << 24);
    Append(b, payload);
    return Box(pszType, b);
}

// Entries of a table box: the count, then the entries as 32-bit values.
inline Bytes Table(const char* pszType, const std::vector<std::vector<uint32_t>>& entries)
{
    Bytes b;
    Put32(b, static_cast<uint32_t>(entries.size()));
    for (const std::vector<uint32_t>& e : entries)
        for (uint32_t v : e)
            Put32(b, v);
    return FullBox(pszType, 0, b);
}

inline Bytes Mvhd(bool bVersion1, uint32_t nTimescale, uint64_t nDuration, uint32_t nNextTrack)
{
    Bytes b;
    const uint64_t nCreation = 3786912000ull; // 2024-01-01 in seconds since 1904
    if (bVersion1) {
        Put64(b, nCreation);
        Put64(b, nCreation);
        Put32(b, nTimescale);
        Put64(b, nDuration);
    } else {
        Put32(b, static_cast<uint32_t>(nCreation));
        Put32(b, static_cast<uint32_t>(nCreation));
        Put32(b, nTimescale);
        Put32(b, static_cast<uint32_t>(nDuration));
    }
    Put32(b, 0x00010000);
    Put16(b, 0x0100);
    // 10 reserved bytes, the 36-byte matrix and 24 predefined bytes, all zero. With them a
    // version-0 box comes to the standard 108 bytes.
    PutZeros(b, 10 + 36 + 24);
    Put32(b, nNextTrack);
    return FullBox("mvhd", bVersion1 ? 1 : 0, b);
}

// Creation time 1 and modification time 2 differ from each other, so a reader that takes the wrong
// field gets a visibly wrong value.
inline Bytes Mdhd(bool bVersion1, uint32_t nTimescale, uint64_t nDuration)
{
    Bytes b;
    if (bVersion1) {
        Put64(b, 1);
        Put64(b, 2);
        Put32(b, nTimescale);
        Put64(b, nDuration);
    } else {
        Put32(b, 1);
        Put32(b, 2);
        Put32(b, nTimescale);
        Put32(b, static_cast<uint32_t>(nDuration));
    }
    Put32(b, 0);
    return FullBox("mdhd", bVersion1 ? 1 : 0, b);
}

inline Bytes Hdlr(const char* pszHandler)
{
    Bytes b;
    Put32(b, 0);
    PutType(b, pszHandler);
    // Twelve reserved bytes and the terminator of an empty name.
    PutZeros(b, 13);
    return FullBox("hdlr", 0, b);
}

inline Bytes Tkhd()
{
    Bytes b;
    // 80 bytes is the version-0 body after the version word; track ID, duration and picture size
    // are therefore all zero.
    PutZeros(b, 80);
    return FullBox("tkhd", 0, b);
}

// A visual sample entry of the type with its configuration box.
inline Bytes VisualEntry(const char* pszType, int nWidth, int nHeight, const Bytes& config)
{
    // The fixed fields up to the configuration take 78 bytes, so child boxes start 86 bytes into
    // the entry, its header included.
    Bytes b;
    PutZeros(b, 6);
    Put16(b, 1);
    PutZeros(b, 16);
    Put16(b, static_cast<uint32_t>(nWidth));
    Put16(b, static_cast<uint32_t>(nHeight));
    Put32(b, 0x00480000);
    Put32(b, 0x00480000);
    Put32(b, 0);
    Put16(b, 1);
    PutZeros(b, 32);
    Put16(b, 24);
    Put16(b, 0xFFFF);
    Append(b, config);
    return Box(pszType, b);
}

inline Bytes AvcC(const Bytes& sps, const Bytes& pps)
{
    // 0xFF states four-byte NAL unit lengths (low two bits 3, plus one) and 0xE1 one SPS (low five
    // bits). Profile and level are fixed here and not taken from the SPS given.
    Bytes b = {1, 0x42, 0, 0x1E, 0xFF, 0xE1};
    Put16(b, static_cast<uint32_t>(sps.size()));
    Append(b, sps);
    Put8(b, 1);
    Put16(b, static_cast<uint32_t>(pps.size()));
    Append(b, pps);
    return Box("avcC", b);
}

inline Bytes Stsd(const Bytes& entry)
{
    Bytes b;
    // The entry count is fixed at one, so the argument has to be a single complete sample entry
    // box.
    Put32(b, 1);
    Append(b, entry);
    return FullBox("stsd", 0, b);
}

} // namespace Mp4Test
