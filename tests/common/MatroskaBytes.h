// Matroska element ids, an EBML element writer and an element head reader,
// for the tests that build Matroska files byte by byte, rewrite the ones
// ffmpeg writes, or read back what a writer made.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace KavroTest {
namespace Mkv {

using Bytes = std::vector<uint8_t>;

enum : uint32_t {
    kEbml = 0x1A45DFA3,
    kDocType = 0x4282,
    kDocTypeVersion = 0x4287,
    kSegment = 0x18538067,
    kSeekHead = 0x114D9B74,
    kSeek = 0x4DBB,
    kSeekId = 0x53AB,
    kSeekPosition = 0x53AC,
    kInfo = 0x1549A966,
    kTimecodeScale = 0x2AD7B1,
    kTracks = 0x1654AE6B,
    kTrackEntry = 0xAE,
    kTrackNumber = 0xD7,
    kTrackType = 0x83,
    kCodecId = 0x86,
    kCodecPrivate = 0x63A2,
    kDefaultDuration = 0x23E383,
    kVideo = 0xE0,
    kPixelWidth = 0xB0,
    kPixelHeight = 0xBA,
    kAudio = 0xE1,
    kSamplingFrequency = 0xB5,
    kChannels = 0x9F,
    kBitDepth = 0x6264,
    kCluster = 0x1F43B675,
    kClusterTime = 0xE7,
    kSimpleBlock = 0xA3,
    kBlockGroup = 0xA0,
    kBlock = 0xA1,
    kBlockDuration = 0x9B,
    kReferenceBlock = 0xFB,
    kCues = 0x1C53BB6B,
    kCuePoint = 0xBB,
    kCueTime = 0xB3,
    kCueTrackPositions = 0xB7,
    kCueClusterPosition = 0xF1,
    kCueRelativePosition = 0xF0,
    kTags = 0x1254C367,
    kVoid = 0xEC,
    kCrc32 = 0xBF,
};

// The value of an 8-byte size field with every bit set: the unknown size.
const uint64_t kUnknownSize = (uint64_t(1) << 56) - 1;

// How an element's size is written: one byte where it fits (else eight),
// always eight bytes (any size a test forces fits), or the unknown size.
enum class Size { kShortest, kEightBytes, kUnknown };

inline void PutBE(Bytes& out, uint64_t nValue, int nBytes)
{
    for (int i = nBytes - 1; i >= 0; --i)
        out.push_back(uint8_t(nValue >> (8 * i)));
}

// An id as its bytes (the length marker is part of the id).
inline void PutId(Bytes& out, uint32_t nId)
{
    PutBE(out, nId, nId > 0xFFFFFF ? 4 : nId > 0xFFFF ? 3 : nId > 0xFF ? 2 : 1);
}

// An element's id and size field; its content follows.
inline void PutHead(Bytes& out, uint32_t nId, uint64_t nSize, Size size = Size::kShortest)
{
    PutId(out, nId);
    if (size == Size::kShortest && nSize < 127) {
        out.push_back(uint8_t(0x80 | nSize));
        return;
    }
    out.push_back(0x01);
    PutBE(out, size == Size::kUnknown ? kUnknownSize : nSize, 7);
}

inline void PutElement(Bytes& out, uint32_t nId, const Bytes& content, Size size = Size::kShortest)
{
    PutHead(out, nId, content.size(), size);
    out.insert(out.end(), content.begin(), content.end());
}

inline Bytes Element(uint32_t nId, const Bytes& content, Size size = Size::kShortest)
{
    Bytes out;
    PutElement(out, nId, content, size);
    return out;
}

inline Bytes UInt(uint32_t nId, uint64_t nValue, int nBytes)
{
    Bytes v;
    PutBE(v, nValue, nBytes);
    return Element(nId, v);
}

inline Bytes Text(uint32_t nId, const std::string& text)
{
    return Element(nId, Bytes(text.begin(), text.end()));
}

// An 8-byte float.
inline Bytes Float(uint32_t nId, double dValue)
{
    uint64_t nBits = 0;
    memcpy(&nBits, &dValue, 8);
    return UInt(nId, nBits, 8);
}

// An EBML number at p: its length (0 when it is no number or does not fit),
// the value with the length marker kept (an id) or dropped (a size).
inline size_t ReadVint(const uint8_t* p, size_t nAvail, uint64_t* pValue, bool bKeepMarker)
{
    if (nAvail == 0 || p[0] == 0)
        return 0;
    size_t n = 1;
    while (!(p[0] & (0x80 >> (n - 1))))
        ++n;
    if (n > nAvail)
        return 0;
    uint64_t v = bKeepMarker ? p[0] : p[0] & (0xFF >> n);
    for (size_t i = 1; i < n; ++i)
        v = v << 8 | p[i];
    *pValue = v;
    return n;
}

// The same at b[*pPos], moving *pPos behind it.
inline bool ReadVint(const Bytes& b, size_t* pPos, uint64_t* pValue, bool bKeepMarker)
{
    const size_t n =
        *pPos < b.size() ? ReadVint(b.data() + *pPos, b.size() - *pPos, pValue, bKeepMarker) : 0;
    *pPos += n;
    return n != 0;
}

struct Head {
    uint32_t nId = 0;
    size_t nHeadLen = 0; // of the id and the size field
    uint64_t nSize = 0;
    bool bUnknown = false; // the size field has every bit set
};

// The head of the element at p; false when it does not fit. The size is not
// checked against what follows.
inline bool ReadHead(const uint8_t* p, size_t nAvail, Head* pHead)
{
    uint64_t nId = 0, nSize = 0;
    const size_t nIdLen = ReadVint(p, nAvail, &nId, true);
    const size_t nSizeLen = nIdLen == 0 ? 0 : ReadVint(p + nIdLen, nAvail - nIdLen, &nSize, false);
    if (nSizeLen == 0)
        return false;
    pHead->nId = uint32_t(nId);
    pHead->nHeadLen = nIdLen + nSizeLen;
    pHead->nSize = nSize;
    pHead->bUnknown = nSize == (uint64_t(1) << (7 * nSizeLen)) - 1;
    return true;
}

} // namespace Mkv
} // namespace KavroTest
