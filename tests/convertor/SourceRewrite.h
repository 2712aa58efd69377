// Rewrites of small MP4 and Matroska fixtures into shapes ffmpeg does not
// write by itself: 64-bit chunk offsets, laced sound, Blocks in BlockGroups,
// Clusters of unknown size. The media stays the same, so players read the
// rewritten file as they read the one it came from.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace SourceRewrite {

using Bytes = std::vector<uint8_t>;

inline uint64_t ReadBE(const uint8_t* p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

inline void PutBE(Bytes& out, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; --i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// ---- MP4 ----

// Copies the boxes of [at, end), with each "stco" made a "co64" and the
// sizes of the boxes around it grown. False on a box that does not fit.
inline bool CopyBoxesWithCo64(const Bytes& in, size_t at, size_t end, Bytes& out)
{
    static const char* const kContainers[] = {"moov", "trak", "mdia", "minf", "stbl"};
    while (at + 8 <= end) {
        const uint64_t nSize = ReadBE(&in[at], 4);
        if (nSize < 8 || nSize > end - at)
            return false;
        const char* type = reinterpret_cast<const char*>(&in[at + 4]);
        bool bContainer = false;
        for (const char* c : kContainers)
            bContainer = bContainer || memcmp(type, c, 4) == 0;
        if (bContainer) {
            const size_t nHead = out.size();
            out.insert(out.end(), in.begin() + at, in.begin() + at + 8);
            if (!CopyBoxesWithCo64(in, at + 8, at + nSize, out))
                return false;
            const uint64_t nNew = out.size() - nHead;
            for (int i = 0; i < 4; ++i)
                out[nHead + i] = uint8_t(nNew >> (8 * (3 - i)));
        } else if (memcmp(type, "stco", 4) == 0 && nSize >= 16) {
            const uint64_t nCount = ReadBE(&in[at + 12], 4);
            if (16 + 4 * nCount > nSize)
                return false;
            PutBE(out, 16 + 8 * nCount, 4);
            out.insert(out.end(), {'c', 'o', '6', '4', 0, 0, 0, 0});
            PutBE(out, nCount, 4);
            for (uint64_t i = 0; i < nCount; ++i)
                PutBE(out, ReadBE(&in[at + 16 + 4 * i], 4), 8);
        } else {
            out.insert(out.end(), in.begin() + at, in.begin() + at + nSize);
        }
        at += nSize;
    }
    return at == end;
}

// Every "stco" as a "co64". The movie box must come after the media data, so
// that the data stays where the offsets say. Empty when it cannot.
inline Bytes StcoToCo64(const Bytes& in)
{
    size_t at = 0;
    bool bMediaSeen = false;
    Bytes out;
    while (at + 8 <= in.size()) {
        const uint64_t nSize = ReadBE(&in[at], 4);
        if (nSize < 8 || nSize > in.size() - at)
            return {};
        if (memcmp(&in[at + 4], "mdat", 4) == 0)
            bMediaSeen = true;
        if (memcmp(&in[at + 4], "moov", 4) == 0) {
            if (!bMediaSeen || !CopyBoxesWithCo64(in, at, at + nSize, out))
                return {};
        } else {
            out.insert(out.end(), in.begin() + at, in.begin() + at + nSize);
        }
        at += nSize;
    }
    return at == in.size() ? out : Bytes();
}

// ---- Matroska ----

struct Element {
    uint32_t nId = 0;
    size_t nHead = 0;
    uint64_t nSize = 0;
    bool bUnknown = false;
};

// An element head at `at`; false when it does not fit.
inline bool ReadElement(const Bytes& b, size_t at, Element* e)
{
    auto vint = [&](size_t pos, bool bKeepMarker, uint64_t* v, int* n) {
        if (pos >= b.size() || b[pos] == 0)
            return false;
        int len = 1;
        while (!(b[pos] & (0x80 >> (len - 1))))
            ++len;
        if (pos + len > b.size())
            return false;
        uint64_t value = bKeepMarker ? b[pos] : (b[pos] & ((0x80 >> (len - 1)) - 1));
        for (int i = 1; i < len; ++i)
            value = value << 8 | b[pos + i];
        *v = value;
        *n = len;
        return true;
    };
    uint64_t id = 0, size = 0;
    int nId = 0, nSize = 0;
    if (!vint(at, true, &id, &nId) || !vint(at + nId, false, &size, &nSize))
        return false;
    e->nId = uint32_t(id);
    e->nHead = size_t(nId + nSize);
    e->bUnknown = size == (uint64_t(1) << (7 * nSize)) - 1;
    e->nSize = size;
    return true;
}

inline void PutId(Bytes& out, uint32_t id)
{
    int n = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
    PutBE(out, id, n);
}

// An element with an 8-byte size (or the unknown size).
inline void PutElement(Bytes& out, uint32_t id, const Bytes& content, bool bUnknown = false)
{
    PutId(out, id);
    out.push_back(0x01);
    PutBE(out, bUnknown ? 0x00FFFFFFFFFFFFFFull : content.size(), 7);
    if (!bUnknown || !content.empty())
        out.insert(out.end(), content.begin(), content.end());
}

struct MkvShape {
    int nLacing = 0;        // of the sound track's blocks: 0, 2 Xiph, 4 fixed, 6 EBML
    uint32_t nSoundTrack = 2;
    bool bBlockGroups = false; // each SimpleBlock as a Block in a BlockGroup
    bool bUnknownClusters = false;
};

enum : uint32_t {
    kSegment = 0x18538067,
    kSeekHead = 0x114D9B74,
    kCues = 0x1C53BB6B,
    kCluster = 0x1F43B675,
    kSimpleBlock = 0xA3,
    kBlockGroup = 0xA0,
    kBlock = 0xA1,
    kReferenceBlock = 0xFB,
    kVoid = 0xEC,
};

// A laced SimpleBlock of up to four sound frames of one track.
inline void PutLace(Bytes& out, const std::vector<Bytes>& frames, const Bytes& head, int nLacing)
{
    Bytes block(head.begin(), head.end());
    if (frames.size() == 1) {
        block.insert(block.end(), frames[0].begin(), frames[0].end());
        PutElement(out, kSimpleBlock, block);
        return;
    }
    block.back() = uint8_t((block.back() & ~0x06) | nLacing);
    block.push_back(uint8_t(frames.size() - 1));
    if (nLacing == 2) {
        for (size_t i = 0; i + 1 < frames.size(); ++i) {
            size_t n = frames[i].size();
            for (; n >= 255; n -= 255)
                block.push_back(255);
            block.push_back(uint8_t(n));
        }
    } else if (nLacing == 6) {
        // The first size, then signed differences, in two-byte numbers.
        PutBE(block, 0x4000 | frames[0].size(), 2);
        for (size_t i = 1; i + 1 < frames.size(); ++i) {
            const int64_t d = int64_t(frames[i].size()) - int64_t(frames[i - 1].size());
            PutBE(block, 0x4000 | uint64_t(d + 8191), 2);
        }
    }
    for (const Bytes& f : frames)
        block.insert(block.end(), f.begin(), f.end());
    PutElement(out, kSimpleBlock, block);
}

inline bool RewriteCluster(const Bytes& in, size_t at, size_t end, const MkvShape& shape,
                           Bytes& out)
{
    std::vector<Bytes> lace;
    Bytes laceHead;
    auto flush = [&]() {
        if (!lace.empty())
            PutLace(out, lace, laceHead, shape.nLacing);
        lace.clear();
    };
    while (at < end) {
        Element e;
        if (!ReadElement(in, at, &e) || e.bUnknown || e.nSize > end - at - e.nHead)
            return false;
        const size_t body = at + e.nHead;
        const Bytes content(in.begin() + body, in.begin() + body + e.nSize);
        // A BlockGroup (the last sound frame with its discard padding) goes
        // behind the frames laced before it, so that they keep their order.
        if (e.nId == kBlockGroup)
            flush();
        if (e.nId == kSimpleBlock && content.size() > 4 && (content[0] & 0x80) &&
            (content[3] & 0x06) == 0) {
            const uint32_t nTrack = content[0] & 0x7F;
            if (shape.nLacing != 0 && nTrack == shape.nSoundTrack) {
                const Bytes frame(content.begin() + 4, content.end());
                // Fixed lacing takes frames of one size only; an EBML lace
                // keeps its differences within two bytes.
                const bool bFits =
                    lace.empty() ||
                    (shape.nLacing == 4 ? frame.size() == lace[0].size()
                                        : frame.size() < 8000 && lace.back().size() < 8000);
                if (lace.size() == 4 || !bFits)
                    flush();
                if (lace.empty())
                    laceHead.assign(content.begin(), content.begin() + 4);
                lace.push_back(frame);
            } else if (shape.bBlockGroups) {
                Bytes block = content;
                const bool bKey = (block[3] & 0x80) != 0;
                block[3] &= 0x0E; // a Block has no key-frame flag
                Bytes group;
                PutElement(group, kBlock, block);
                if (!bKey)
                    group.insert(group.end(), {kReferenceBlock, 0x81, 0xD8}); // -40 ms
                PutElement(out, kBlockGroup, group);
            } else {
                out.insert(out.end(), in.begin() + at, in.begin() + body + e.nSize);
            }
        } else {
            out.insert(out.end(), in.begin() + at, in.begin() + body + e.nSize);
        }
        at = body + e.nSize;
    }
    flush();
    return true;
}

// The file again in the shape asked for. Its Segment gets the unknown size;
// the SeekHead becomes Void of its size and the Cues are left out, as the
// Clusters move. Empty when it cannot.
inline Bytes RewriteMatroska(const Bytes& in, const MkvShape& shape)
{
    Bytes out;
    Element e;
    size_t at = 0;
    if (!ReadElement(in, at, &e) || e.nSize > in.size() - e.nHead)
        return {};
    out.insert(out.begin(), in.begin(), in.begin() + e.nHead + e.nSize);
    at = e.nHead + e.nSize;
    if (!ReadElement(in, at, &e) || e.nId != kSegment)
        return {};
    const size_t end = e.bUnknown ? in.size() : std::min<size_t>(in.size(), at + e.nHead + e.nSize);
    PutElement(out, kSegment, {}, true);
    at += e.nHead;
    while (at < end) {
        if (!ReadElement(in, at, &e) || e.bUnknown || e.nSize > end - at - e.nHead)
            return {};
        const size_t body = at + e.nHead;
        if (e.nId == kSeekHead) {
            // Void of the same length: an 8-byte size after its one-byte id.
            const size_t n = e.nHead + e.nSize;
            if (n < 9)
                return {};
            out.push_back(kVoid);
            out.push_back(0x01);
            PutBE(out, n - 9, 7);
            out.insert(out.end(), n - 9, 0);
        } else if (e.nId == kCluster) {
            Bytes cluster;
            if (!RewriteCluster(in, body, body + e.nSize, shape, cluster))
                return {};
            if (shape.bUnknownClusters) {
                PutElement(out, kCluster, {}, true);
                out.insert(out.end(), cluster.begin(), cluster.end());
            } else {
                PutElement(out, kCluster, cluster);
            }
        } else if (e.nId != kCues) {
            out.insert(out.end(), in.begin() + at, in.begin() + body + e.nSize);
        }
        at = body + e.nSize;
    }
    return out;
}

} // namespace SourceRewrite
