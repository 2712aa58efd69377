// Rewrites of small MP4, Matroska and ASF fixtures into shapes ffmpeg does
// not write by itself: 64-bit chunk offsets, movie fragments as other
// writers lay them out, two sample descriptions, a damaged "esds", laced
// sound, Blocks in BlockGroups, Clusters of unknown size, sound under
// "A_MS/ACM", ASF written live, ASF with the decode times VLC stamps. The
// media stays the same: players read the rewritten file as they read the one
// it came from, but for the stamps where a shape changes them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/MatroskaBytes.h"

namespace SourceRewrite {

using KavroTest::Mkv::Bytes;
using KavroTest::Mkv::PutBE;

inline uint64_t ReadBE(const uint8_t* p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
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

// One box of [at, end): its start, size (header included) and type.
struct Mp4Box {
    size_t at = 0;
    size_t size = 0;
    std::string type;
};

// The boxes of [at, end) (32-bit sizes); empty when one does not fit.
inline std::vector<Mp4Box> Mp4Boxes(const Bytes& b, size_t at, size_t end)
{
    std::vector<Mp4Box> boxes;
    while (at + 8 <= end) {
        const uint64_t nSize = ReadBE(&b[at], 4);
        if (nSize < 8 || nSize > end - at)
            return {};
        boxes.push_back({at, size_t(nSize), std::string(b.begin() + at + 4, b.begin() + at + 8)});
        at += nSize;
    }
    return at == end ? boxes : std::vector<Mp4Box>();
}

// The box at the path of types under [at, end), e.g. {"moov", "mvex"}.
inline bool FindMp4Box(const Bytes& b, size_t at, size_t end, std::vector<std::string> path,
                       Mp4Box* pBox)
{
    for (const Mp4Box& box : Mp4Boxes(b, at, end)) {
        if (box.type != path[0])
            continue;
        if (path.size() == 1) {
            *pBox = box;
            return true;
        }
        path.erase(path.begin());
        return FindMp4Box(b, box.at + 8, box.at + box.size, path, pBox);
    }
    return false;
}

inline Bytes Mp4BoxOf(const char* type, const Bytes& body)
{
    Bytes out;
    PutBE(out, 8 + body.size(), 4);
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline void PatchBE(Bytes& b, size_t at, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * (n - 1 - i)));
}

enum class FragmentLayout {
    // As Adobe's fragmented F4V: "f4v " brand, a "free" box behind the movie
    // box and an "mfra" at the end; each track fragment's data at the
    // absolute offset its header states, its runs without data offsets, no
    // decode times ("tfdt": each fragment goes on from the last).
    kF4vLike,
    // The same, each fragment's "mdat" in front of its "moof", as Flash
    // servers record F4V: the data lie behind the box before the "moof".
    kF4vDataFirst,
    // Neither a base offset nor default-base-is-moof: the first track
    // fragment's run places its data from the "moof"'s first byte, the later
    // ones state nothing and continue behind the data before them.
    kImplicit,
};

// A fragmented MP4 as ffmpeg writes it ("tfhd" with base offsets, one
// "trun" with a data offset per track fragment) laid out again. Empty when
// it cannot.
inline Bytes RelayFragments(const Bytes& in, FragmentLayout layout)
{
    const bool bDataFirst = layout == FragmentLayout::kF4vDataFirst;
    const bool bF4v = layout == FragmentLayout::kF4vLike || bDataFirst;
    const std::vector<Mp4Box> top = Mp4Boxes(in, 0, in.size());
    Bytes out;
    for (size_t n = 0; n < top.size(); ++n) {
        const Mp4Box& box = top[n];
        if (box.type == "ftyp" && bF4v) {
            static const char kBrands[] = "f4v \0\0\0\1isommp42f4v ";
            const Bytes ftyp = Mp4BoxOf("ftyp", Bytes(kBrands, kBrands + sizeof(kBrands) - 1));
            out.insert(out.end(), ftyp.begin(), ftyp.end());
            continue;
        }
        if (box.type != "moof") {
            out.insert(out.end(), in.begin() + box.at, in.begin() + box.at + box.size);
            if (box.type == "moov" && bF4v) {
                const Bytes free = Mp4BoxOf("free", Bytes(20, 0));
                out.insert(out.end(), free.begin(), free.end());
            }
            continue;
        }
        if (n + 1 >= top.size() || top[n + 1].type != "mdat")
            return {};
        const size_t nOldMdat = top[n + 1].at;
        // (where in the new box body, the data's old absolute offset, width)
        struct Patch {
            size_t at;
            uint64_t nOld;
            int nWidth;
        };
        std::vector<Patch> patches;
        Bytes body;
        bool bFirstTraf = true;
        for (const Mp4Box& child : Mp4Boxes(in, box.at + 8, box.at + box.size)) {
            if (child.type != "traf") {
                body.insert(body.end(), in.begin() + child.at, in.begin() + child.at + child.size);
                continue;
            }
            const size_t nTrafAt = body.size();
            Bytes traf;
            uint64_t nBase = 0;
            size_t nFirstRun = 0;
            for (const Mp4Box& c : Mp4Boxes(in, child.at + 8, child.at + child.size)) {
                const uint8_t* p = &in[c.at];
                if (c.type == "tfhd") {
                    const uint32_t nFlags = uint32_t(ReadBE(p + 8, 4)) & 0xFFFFFF;
                    if ((nFlags & 1) == 0 || c.size < 24)
                        return {};
                    nBase = ReadBE(p + 16, 8);
                    Bytes tfhd;
                    const uint32_t nNew = bF4v ? nFlags : nFlags & ~0x20001u;
                    PutBE(tfhd, nNew, 4);
                    tfhd.insert(tfhd.end(), p + 12, p + 16); // track id
                    if (bF4v) {
                        // Behind the traf's header, the boxes before, and the
                        // tfhd's header, flags and track id.
                        patches.push_back({nTrafAt + 8 + traf.size() + 16, 0, 8});
                        PutBE(tfhd, 0, 8);
                    }
                    tfhd.insert(tfhd.end(), p + 24, p + c.size);
                    const Bytes b = Mp4BoxOf("tfhd", tfhd);
                    traf.insert(traf.end(), b.begin(), b.end());
                } else if (c.type == "tfdt" && bF4v) {
                    continue;
                } else if (c.type == "trun") {
                    const uint32_t nFlags = uint32_t(ReadBE(p + 8, 4));
                    if ((nFlags & 1) == 0 || c.size < 20)
                        return {};
                    const int32_t nOffset = int32_t(uint32_t(ReadBE(p + 16, 4)));
                    const bool bKeep = !bF4v && bFirstTraf && nFirstRun == 0;
                    if (nFirstRun++ == 0 && bF4v)
                        patches.back().nOld = nBase + nOffset;
                    Bytes trun;
                    PutBE(trun, bKeep ? nFlags : nFlags & ~1u, 4);
                    trun.insert(trun.end(), p + 12, p + 16); // sample count
                    if (bKeep) {
                        patches.push_back({nTrafAt + 8 + traf.size() + 16, nBase + nOffset, 4});
                        PutBE(trun, 0, 4);
                    }
                    trun.insert(trun.end(), p + 20, p + c.size);
                    const Bytes b = Mp4BoxOf("trun", trun);
                    traf.insert(traf.end(), b.begin(), b.end());
                } else {
                    traf.insert(traf.end(), p, p + c.size);
                }
            }
            const Bytes b = Mp4BoxOf("traf", traf);
            body.insert(body.end(), b.begin(), b.end());
            bFirstTraf = false;
        }
        Bytes moof = Mp4BoxOf("moof", body);
        size_t nNewMdat = out.size() + moof.size();
        if (bDataFirst) {
            const Mp4Box& mdat = top[++n];
            nNewMdat = out.size();
            out.insert(out.end(), in.begin() + mdat.at, in.begin() + mdat.at + mdat.size);
        }
        const size_t nMoofAt = out.size();
        for (const Patch& patch : patches) {
            const uint64_t nNew = nNewMdat + (patch.nOld - nOldMdat);
            PatchBE(moof, patch.at + 8, patch.nWidth == 8 ? nNew : nNew - nMoofAt, patch.nWidth);
        }
        out.insert(out.end(), moof.begin(), moof.end());
    }
    if (bF4v) {
        Bytes mfro;
        PutBE(mfro, 0, 4);
        PutBE(mfro, 24, 4); // the "mfra"'s size
        const Bytes mfra = Mp4BoxOf("mfra", Mp4BoxOf("mfro", mfro));
        out.insert(out.end(), mfra.begin(), mfra.end());
    }
    return out;
}

// The track of the handler type ("vide", "soun") in the movie box.
inline bool FindMp4Track(const Bytes& b, const char* handler, Mp4Box* pTrak)
{
    Mp4Box moov;
    if (!FindMp4Box(b, 0, b.size(), {"moov"}, &moov))
        return false;
    for (const Mp4Box& trak : Mp4Boxes(b, moov.at + 8, moov.at + moov.size)) {
        Mp4Box hdlr;
        if (trak.type == "trak" &&
            FindMp4Box(b, trak.at + 8, trak.at + trak.size, {"mdia", "hdlr"}, &hdlr) &&
            hdlr.size >= 20 && memcmp(&b[hdlr.at + 16], handler, 4) == 0) {
            *pTrak = trak;
            return true;
        }
    }
    return false;
}

// Sizes and file offsets of the samples of a track ("stco" only).
inline bool Mp4Samples(const Bytes& b, const Mp4Box& trak, std::vector<uint64_t>* pSizes,
                       std::vector<uint64_t>* pOffsets)
{
    Mp4Box stsz, stco, stsc;
    const size_t a = trak.at + 8, e = trak.at + trak.size;
    if (!FindMp4Box(b, a, e, {"mdia", "minf", "stbl", "stsz"}, &stsz) ||
        !FindMp4Box(b, a, e, {"mdia", "minf", "stbl", "stco"}, &stco) ||
        !FindMp4Box(b, a, e, {"mdia", "minf", "stbl", "stsc"}, &stsc) ||
        ReadBE(&b[stsz.at + 12], 4) != 0)
        return false;
    const uint64_t nSamples = ReadBE(&b[stsz.at + 16], 4);
    const uint64_t nChunks = ReadBE(&b[stco.at + 12], 4);
    const uint64_t nRuns = ReadBE(&b[stsc.at + 12], 4);
    if (20 + 4 * nSamples > stsz.size || 16 + 4 * nChunks > stco.size ||
        16 + 12 * nRuns > stsc.size)
        return false;
    for (uint64_t i = 0; i < nSamples; ++i)
        pSizes->push_back(ReadBE(&b[stsz.at + 20 + 4 * i], 4));
    size_t nSample = 0;
    for (uint64_t c = 0; c < nChunks; ++c) {
        uint64_t nPer = 0;
        for (uint64_t r = 0; r < nRuns && ReadBE(&b[stsc.at + 16 + 12 * r], 4) <= c + 1; ++r)
            nPer = ReadBE(&b[stsc.at + 16 + 12 * r + 4], 4);
        uint64_t nAt = ReadBE(&b[stco.at + 16 + 4 * c], 4);
        for (uint64_t i = 0; i < nPer && nSample < nSamples; ++i, ++nSample) {
            pOffsets->push_back(nAt);
            nAt += (*pSizes)[nSample];
        }
    }
    return pOffsets->size() == pSizes->size();
}

// A recording whose video settings change at picture nFrom: its pictures
// from there are those of `second` (the same pictures coded otherwise, the
// same frame types), stored behind the first's data in an "mdat" of their
// own, under a second sample entry (the first entry of `second`'s "stsd")
// that the sample-to-chunk table names from there on. Both files as ffmpeg
// writes them (the movie box last). Empty when it cannot.
inline Bytes JoinSecondDescription(const Bytes& first, const Bytes& second, size_t nFrom)
{
    Mp4Box trakA, trakB, moov, stsdB;
    std::vector<uint64_t> sizesA, offsetsA, sizesB, offsetsB;
    if (!FindMp4Track(first, "vide", &trakA) || !FindMp4Track(second, "vide", &trakB) ||
        !FindMp4Box(first, 0, first.size(), {"moov"}, &moov) ||
        moov.at + moov.size != first.size() ||
        !FindMp4Box(second, trakB.at + 8, trakB.at + trakB.size, {"mdia", "minf", "stbl", "stsd"},
                    &stsdB) ||
        !Mp4Samples(first, trakA, &sizesA, &offsetsA) ||
        !Mp4Samples(second, trakB, &sizesB, &offsetsB) || sizesA.size() != sizesB.size() ||
        nFrom == 0 || nFrom >= sizesA.size())
        return {};
    Bytes out(first.begin(), first.begin() + moov.at);
    std::vector<uint64_t> sizes(sizesA.begin(), sizesA.begin() + nFrom);
    std::vector<uint64_t> offsets(offsetsA.begin(), offsetsA.begin() + nFrom);
    Bytes media;
    for (size_t i = nFrom; i < sizesB.size(); ++i) {
        sizes.push_back(sizesB[i]);
        offsets.push_back(out.size() + 8 + media.size());
        media.insert(media.end(), second.begin() + offsetsB[i],
                     second.begin() + offsetsB[i] + sizesB[i]);
    }
    const Bytes mdat = Mp4BoxOf("mdat", media);
    out.insert(out.end(), mdat.begin(), mdat.end());
    // The video track's sample table again; the boxes around it grow.
    Mp4Box mdia, minf, stbl;
    FindMp4Box(first, trakA.at + 8, trakA.at + trakA.size, {"mdia"}, &mdia);
    FindMp4Box(first, mdia.at + 8, mdia.at + mdia.size, {"minf"}, &minf);
    FindMp4Box(first, minf.at + 8, minf.at + minf.size, {"stbl"}, &stbl);
    Bytes table;
    for (const Mp4Box& c : Mp4Boxes(first, stbl.at + 8, stbl.at + stbl.size)) {
        Bytes body;
        if (c.type == "stsd") {
            PutBE(body, 0, 4);
            PutBE(body, 2, 4);
            body.insert(body.end(), first.begin() + c.at + 16, first.begin() + c.at + c.size);
            body.insert(body.end(), second.begin() + stsdB.at + 16,
                        second.begin() + stsdB.at + stsdB.size);
        } else if (c.type == "stsz") {
            PutBE(body, 0, 8);
            PutBE(body, sizes.size(), 4);
            for (uint64_t n : sizes)
                PutBE(body, n, 4);
        } else if (c.type == "stco") {
            PutBE(body, 0, 4);
            PutBE(body, offsets.size(), 4);
            for (uint64_t n : offsets)
                PutBE(body, n, 4);
        } else if (c.type == "stsc") {
            // A chunk a sample; the second description from picture nFrom.
            PutBE(body, 0, 4);
            PutBE(body, 2, 4);
            for (uint64_t n : {uint64_t(1), uint64_t(1), uint64_t(1), uint64_t(nFrom + 1),
                               uint64_t(1), uint64_t(2)})
                PutBE(body, n, 4);
        } else {
            table.insert(table.end(), first.begin() + c.at, first.begin() + c.at + c.size);
            continue;
        }
        const Bytes box = Mp4BoxOf(c.type.c_str(), body);
        table.insert(table.end(), box.begin(), box.end());
    }
    const Bytes newStbl = Mp4BoxOf("stbl", table);
    Bytes movie(first.begin() + moov.at, first.end());
    const size_t nStblAt = stbl.at - moov.at;
    movie.erase(movie.begin() + nStblAt, movie.begin() + nStblAt + stbl.size);
    movie.insert(movie.begin() + nStblAt, newStbl.begin(), newStbl.end());
    const size_t nGrow = newStbl.size() - stbl.size;
    for (const Mp4Box* b : {&moov, &trakA, &mdia, &minf})
        PatchBE(movie, b->at - moov.at, b->size + nGrow, 4);
    out.insert(out.end(), movie.begin(), movie.end());
    return out;
}

// The sound track's "esds" damaged: bDescriptorLost leaves its
// DecoderSpecificInfo out (its tag made another's), else the ES descriptor
// cannot be read (its tag unknown). Empty when there is none.
inline Bytes DamageEsds(const Bytes& in, bool bDescriptorLost)
{
    Mp4Box trak, esds;
    if (!FindMp4Track(in, "soun", &trak) ||
        !FindMp4Box(in, trak.at + 8, trak.at + trak.size, {"mdia", "minf", "stbl", "stsd"}, &esds))
        return {};
    // The entry ("mp4a", 36 bytes before its boxes) behind the 16-byte stsd head.
    const size_t nEntry = esds.at + 16;
    const size_t nEntryEnd = nEntry + size_t(ReadBE(&in[nEntry], 4));
    if (nEntryEnd > esds.at + esds.size ||
        !FindMp4Box(in, nEntry + 36, nEntryEnd, {"esds"}, &esds) || esds.size < 20)
        return {};
    Bytes out = in;
    size_t at = esds.at + 12;
    if (!bDescriptorLost) {
        out[at] = 0x13;
        return out;
    }
    // Descriptor lengths take up to four bytes, their high bits set but the last.
    auto skipLength = [&](size_t* p) {
        while (*p < esds.at + esds.size && (in[*p] & 0x80) != 0)
            ++*p;
        ++*p;
    };
    if (in[at] != 3)
        return {};
    ++at;
    skipLength(&at);
    const uint8_t nFlags = in[at + 2];
    at += 3 + ((nFlags & 0x80) ? 2 : 0) + ((nFlags & 0x20) ? 2 : 0);
    if ((nFlags & 0x40) != 0 || in[at] != 4)
        return {};
    ++at;
    skipLength(&at);
    at += 13;
    if (at >= esds.at + esds.size || in[at] != 5)
        return {};
    out[at] = 6;
    return out;
}

// Run-length time table entries ("stts", "ctts" version 0) as one value a sample.
inline std::vector<int64_t> Mp4PerSample(const Bytes& b, const Mp4Box& box, bool bSigned)
{
    std::vector<int64_t> values;
    const uint64_t nRuns = ReadBE(&b[box.at + 12], 4);
    for (uint64_t r = 0; r < nRuns && 16 + 8 * (r + 1) <= box.size; ++r) {
        const uint64_t nCount = ReadBE(&b[box.at + 16 + 8 * r], 4);
        const uint32_t nValue = uint32_t(ReadBE(&b[box.at + 20 + 8 * r], 4));
        values.insert(values.end(), nCount, bSigned ? int64_t(int32_t(nValue)) : int64_t(nValue));
    }
    return values;
}

inline Bytes Mp4RunTable(const std::vector<int64_t>& values, uint32_t nVersion)
{
    Bytes runs;
    uint64_t nRuns = 0;
    for (size_t i = 0; i < values.size();) {
        size_t j = i;
        while (j < values.size() && values[j] == values[i])
            ++j;
        PutBE(runs, j - i, 4);
        PutBE(runs, uint32_t(values[i]), 4);
        ++nRuns;
        i = j;
    }
    Bytes body;
    PutBE(body, uint64_t(nVersion) << 24, 4);
    PutBE(body, nRuns, 4);
    body.insert(body.end(), runs.begin(), runs.end());
    return body;
}

// Decode times as VLC writes x264's B-frames from Matroska: every nEvery-th
// picture (not a key picture) decodes at the time of the one before (a
// time-to-sample delta of 0) and is shown at that decode time (its
// presentation raised to it); the pictures after it keep their times. The
// movie box must be last. Empty when it cannot.
inline Bytes RepeatDecodeTimes(const Bytes& in, size_t nEvery)
{
    Mp4Box trak, moov, mdia, minf, stbl, stts, ctts, stss;
    if (!FindMp4Track(in, "vide", &trak) || !FindMp4Box(in, 0, in.size(), {"moov"}, &moov) ||
        moov.at + moov.size != in.size() ||
        !FindMp4Box(in, trak.at + 8, trak.at + trak.size, {"mdia"}, &mdia) ||
        !FindMp4Box(in, mdia.at + 8, mdia.at + mdia.size, {"minf"}, &minf) ||
        !FindMp4Box(in, minf.at + 8, minf.at + minf.size, {"stbl"}, &stbl) ||
        !FindMp4Box(in, stbl.at + 8, stbl.at + stbl.size, {"stts"}, &stts) ||
        !FindMp4Box(in, stbl.at + 8, stbl.at + stbl.size, {"ctts"}, &ctts) ||
        !FindMp4Box(in, stbl.at + 8, stbl.at + stbl.size, {"stss"}, &stss))
        return {};
    const uint32_t nCttsVersion = in[ctts.at + 8];
    std::vector<int64_t> deltas = Mp4PerSample(in, stts, false);
    std::vector<int64_t> offsets = Mp4PerSample(in, ctts, nCttsVersion == 1);
    std::vector<bool> sync(deltas.size(), false);
    for (uint64_t i = 0; i < ReadBE(&in[stss.at + 12], 4) && 20 + 4 * i <= stss.size; ++i) {
        const uint64_t n = ReadBE(&in[stss.at + 16 + 4 * i], 4);
        if (n >= 1 && n <= sync.size())
            sync[n - 1] = true;
    }
    if (deltas.size() != offsets.size() || deltas.size() < 2 * nEvery)
        return {};
    size_t nRepeats = 0;
    for (size_t k = nEvery; k + 1 < deltas.size(); k += nEvery) {
        if (sync[k] || sync[k - 1])
            continue;
        deltas[k] += deltas[k - 1];
        deltas[k - 1] = 0;
        offsets[k] = 0;
        ++nRepeats;
    }
    if (nRepeats == 0)
        return {};
    Bytes table;
    for (const Mp4Box& c : Mp4Boxes(in, stbl.at + 8, stbl.at + stbl.size)) {
        if (c.type == "stts" || c.type == "ctts") {
            const Bytes box =
                Mp4BoxOf(c.type.c_str(), c.type == "stts" ? Mp4RunTable(deltas, 0)
                                                          : Mp4RunTable(offsets, nCttsVersion));
            table.insert(table.end(), box.begin(), box.end());
        } else {
            table.insert(table.end(), in.begin() + c.at, in.begin() + c.at + c.size);
        }
    }
    const Bytes newStbl = Mp4BoxOf("stbl", table);
    Bytes out(in.begin(), in.begin() + stbl.at);
    out.insert(out.end(), newStbl.begin(), newStbl.end());
    out.insert(out.end(), in.begin() + stbl.at + stbl.size, in.end());
    const int64_t nGrow = int64_t(newStbl.size()) - int64_t(stbl.size);
    for (const Mp4Box* b : {&moov, &trak, &mdia, &minf})
        PatchBE(out, b->at, uint64_t(int64_t(b->size) + nGrow), 4);
    return out;
}

// ---- Matroska ----

namespace Mkv = KavroTest::Mkv;

// The head of the element at `at`; false when it does not fit.
inline bool ReadElement(const Bytes& b, size_t at, Mkv::Head* e)
{
    return at < b.size() && Mkv::ReadHead(b.data() + at, b.size() - at, e);
}

// Calls fn(head, at of the element, at of its content) for each element of
// [at, end); false on one of unknown size or that does not fit.
template <typename Fn>
bool ForEachElement(const Bytes& b, size_t at, size_t end, Fn fn)
{
    while (at < end) {
        Mkv::Head e;
        if (!ReadElement(b, at, &e) || e.bUnknown || e.nSize > end - at - e.nHeadLen)
            return false;
        fn(e, at, at + e.nHeadLen);
        at += e.nHeadLen + size_t(e.nSize);
    }
    return true;
}

struct MkvShape {
    int nLacing = 0;        // of the sound track's blocks: 0, 2 Xiph, 4 fixed, 6 EBML
    uint32_t nSoundTrack = 2;
    bool bBlockGroups = false; // each SimpleBlock as a Block in a BlockGroup
    bool bUnknownClusters = false;
    // The sound track's DefaultDuration (one frame), which the muxers that
    // lace write: a player times the frames of a lace behind the first by it.
    bool bSoundDefaultDuration = false;
    // The sound track (AAC, MP3 or PCM) as "A_MS/ACM", its CodecPrivate a
    // WAVEFORMATEX made of what the track says.
    bool bAcm = false;
    // The sound track (AAC) under this old CodecID, without its CodecPrivate:
    // the rate and channels in its Audio element alone.
    const char* pszOldAacId = nullptr;
};

// What the sound track says of its coding.
struct MkvSound {
    std::string codec;
    Bytes codecPrivate;
    double dRate = 8000;
    uint64_t nChannels = 1;
    uint64_t nBits = 0;
    size_t nFirstFrame = 0; // bytes of its first block's frame
    uint64_t nTimecodeScale = 1000000;
};

inline uint64_t UIntAt(const Bytes& b, size_t at, uint64_t nSize)
{
    return nSize <= 8 ? ReadBE(&b[at], int(nSize)) : 0;
}

// The sound track's entry and its first block, in the Segment's content
// [at, end).
inline bool ReadSound(const Bytes& in, size_t at, size_t end, uint32_t nTrack, MkvSound* pSound)
{
    bool bFound = false;
    uint64_t scale = 1000000;
    auto entry = [&](const Mkv::Head& e, size_t, size_t body) {
        if (e.nId != Mkv::kTrackEntry)
            return;
        MkvSound s;
        uint64_t nNumber = 0;
        ForEachElement(in, body, body + e.nSize, [&](const Mkv::Head& c, size_t, size_t data) {
            if (c.nId == Mkv::kTrackNumber)
                nNumber = UIntAt(in, data, c.nSize);
            else if (c.nId == Mkv::kCodecId)
                s.codec.assign(in.begin() + data, in.begin() + data + c.nSize);
            else if (c.nId == Mkv::kCodecPrivate)
                s.codecPrivate.assign(in.begin() + data, in.begin() + data + c.nSize);
            else if (c.nId == Mkv::kAudio)
                ForEachElement(in, data, data + c.nSize,
                               [&](const Mkv::Head& a, size_t, size_t value) {
                                   if (a.nId == Mkv::kChannels)
                                       s.nChannels = UIntAt(in, value, a.nSize);
                                   else if (a.nId == Mkv::kBitDepth)
                                       s.nBits = UIntAt(in, value, a.nSize);
                                   else if (a.nId == Mkv::kSamplingFrequency && a.nSize == 8) {
                                       const uint64_t nBits = UIntAt(in, value, 8);
                                       memcpy(&s.dRate, &nBits, 8);
                                   } else if (a.nId == Mkv::kSamplingFrequency && a.nSize == 4) {
                                       const uint32_t nBits = uint32_t(UIntAt(in, value, 4));
                                       float fRate = 0;
                                       memcpy(&fRate, &nBits, 4);
                                       s.dRate = fRate;
                                   }
                               });
        });
        if (nNumber == nTrack) {
            *pSound = s;
            bFound = true;
        }
    };
    auto block = [&](const Mkv::Head& b, size_t, size_t data) {
        if (b.nId == Mkv::kSimpleBlock && pSound->nFirstFrame == 0 && b.nSize > 4 &&
            in[data] == (0x80 | nTrack) && (in[data + 3] & 0x06) == 0)
            pSound->nFirstFrame = size_t(b.nSize) - 4;
    };
    const bool bRead = ForEachElement(in, at, end, [&](const Mkv::Head& e, size_t, size_t body) {
        if (e.nId == Mkv::kTracks)
            ForEachElement(in, body, body + e.nSize, entry);
        else if (e.nId == Mkv::kCluster && bFound)
            ForEachElement(in, body, body + e.nSize, block);
        else if (e.nId == Mkv::kInfo)
            ForEachElement(in, body, body + e.nSize, [&](const Mkv::Head& c, size_t, size_t data) {
                if (c.nId == Mkv::kTimecodeScale && UIntAt(in, data, c.nSize) != 0)
                    scale = UIntAt(in, data, c.nSize);
            });
    });
    pSound->nTimecodeScale = scale;
    return bRead && bFound && pSound->dRate > 0 && pSound->nChannels > 0;
}

inline bool IsPcm(const MkvSound& s)
{
    return s.codec == "A_PCM/INT/LIT" && s.nBits >= 8;
}

// The time of a frame of nBytes in nanoseconds (the first frame's size by
// default); 0 for a codec it does not know.
inline uint64_t FrameNs(const MkvSound& s, size_t nBytes = 0)
{
    double dSamples = 0;
    if (IsPcm(s))
        dSamples = double(nBytes ? nBytes : s.nFirstFrame) / double(s.nChannels * (s.nBits / 8));
    else if (s.codec.compare(0, 5, "A_AAC") == 0)
        dSamples = 1024;
    else if (s.codec == "A_MPEG/L3")
        dSamples = s.dRate >= 32000 ? 1152 : 576;
    return uint64_t(dSamples * 1e9 / s.dRate + 0.5);
}

inline void PutLE(Bytes& out, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// The WAVEFORMATEX of the sound: PCM (tag 1) by its width, MP3 (0x55) with
// its MPEGLAYER3WAVEFORMAT tail, AAC (0xFF) with the AudioSpecificConfig as
// the extra bytes. Empty for another codec.
inline Bytes WaveFormatOf(const MkvSound& s)
{
    uint16_t nTag = 0, nBits = 0, nAlign = 1;
    Bytes extra;
    const uint32_t nRate = uint32_t(s.dRate + 0.5);
    uint32_t nBytesPerSecond = 0;
    if (s.codec == "A_PCM/INT/LIT" && (s.nBits == 8 || s.nBits == 16 || s.nBits == 24)) {
        nTag = 1;
        nBits = uint16_t(s.nBits);
        nAlign = uint16_t(s.nChannels * s.nBits / 8);
        nBytesPerSecond = nRate * nAlign;
    } else if (s.codec == "A_MPEG/L3") {
        nTag = 0x55;
        nBytesPerSecond = uint32_t(s.nFirstFrame * 1e9 / double(FrameNs(s)));
        PutLE(extra, 1, 2);             // MPEGLAYER3_ID_MPEG
        PutLE(extra, 2, 4);             // padding off
        PutLE(extra, s.nFirstFrame, 2); // a frame's bytes
        PutLE(extra, 1, 2);             // frames a block
        PutLE(extra, 0, 2);             // codec delay
    } else if (s.codec.compare(0, 5, "A_AAC") == 0 && s.codecPrivate.size() >= 2) {
        nTag = 0xFF;
        nBits = 16;
        nBytesPerSecond = uint32_t(s.nFirstFrame * 1e9 / double(FrameNs(s)));
        extra = s.codecPrivate;
    } else {
        return {};
    }
    Bytes w;
    PutLE(w, nTag, 2);
    PutLE(w, s.nChannels, 2);
    PutLE(w, nRate, 4);
    PutLE(w, nBytesPerSecond, 4);
    PutLE(w, nAlign, 2);
    PutLE(w, nBits, 2);
    PutLE(w, extra.size(), 2);
    w.insert(w.end(), extra.begin(), extra.end());
    return w;
}

// The Tracks element's content [at, end) again, the sound track's entry as
// the shape asks. False when it cannot.
inline bool RewriteTracks(const Bytes& in, size_t at, size_t end, const MkvShape& shape,
                          const MkvSound& sound, Bytes& out)
{
    const Bytes wave = shape.bAcm ? WaveFormatOf(sound) : Bytes();
    const uint64_t nFrameNs = shape.bSoundDefaultDuration ? FrameNs(sound) : 0;
    if ((shape.bAcm && wave.empty()) || (shape.bSoundDefaultDuration && nFrameNs == 0))
        return false;
    const bool bOldId = shape.pszOldAacId != nullptr;
    return ForEachElement(in, at, end, [&](const Mkv::Head& e, size_t from, size_t body) {
        uint64_t nNumber = 0;
        if (e.nId == Mkv::kTrackEntry)
            ForEachElement(in, body, body + e.nSize, [&](const Mkv::Head& c, size_t, size_t data) {
                if (c.nId == Mkv::kTrackNumber)
                    nNumber = UIntAt(in, data, c.nSize);
            });
        if (nNumber != shape.nSoundTrack) {
            out.insert(out.end(), in.begin() + from, in.begin() + body + e.nSize);
            return;
        }
        Bytes entry;
        ForEachElement(
            in, body, body + e.nSize, [&](const Mkv::Head& c, size_t child, size_t data) {
                const bool bReplaced = ((shape.bAcm || bOldId) &&
                                        (c.nId == Mkv::kCodecId || c.nId == Mkv::kCodecPrivate)) ||
                                       (nFrameNs != 0 && c.nId == Mkv::kDefaultDuration);
                if (!bReplaced)
                    entry.insert(entry.end(), in.begin() + child, in.begin() + data + c.nSize);
            });
        if (shape.bAcm) {
            Mkv::PutElement(entry, Mkv::kCodecId, Bytes{'A', '_', 'M', 'S', '/', 'A', 'C', 'M'});
            Mkv::PutElement(entry, Mkv::kCodecPrivate, wave);
        }
        if (bOldId) {
            const std::string id = shape.pszOldAacId;
            Mkv::PutElement(entry, Mkv::kCodecId, Bytes(id.begin(), id.end()));
        }
        if (nFrameNs != 0) {
            const Bytes duration = Mkv::UInt(Mkv::kDefaultDuration, nFrameNs, 4);
            entry.insert(entry.end(), duration.begin(), duration.end());
        }
        Mkv::PutElement(out, Mkv::kTrackEntry, entry, Mkv::Size::kEightBytes);
    });
}

// A laced SimpleBlock of up to four sound frames of one track.
inline void PutLace(Bytes& out, const std::vector<Bytes>& frames, const Bytes& head, int nLacing)
{
    Bytes block(head.begin(), head.end());
    if (frames.size() == 1) {
        block.insert(block.end(), frames[0].begin(), frames[0].end());
        Mkv::PutElement(out, Mkv::kSimpleBlock, block, Mkv::Size::kEightBytes);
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
    Mkv::PutElement(out, Mkv::kSimpleBlock, block, Mkv::Size::kEightBytes);
}

inline bool RewriteCluster(const Bytes& in, size_t at, size_t end, const MkvShape& shape,
                           const MkvSound& sound, Bytes& out)
{
    std::vector<Bytes> lace;
    Bytes laceHead;
    auto flush = [&]() {
        if (!lace.empty())
            PutLace(out, lace, laceHead, shape.nLacing);
        lace.clear();
    };
    const bool bRead =
        ForEachElement(in, at, end, [&](const Mkv::Head& e, size_t from, size_t body) {
            const Bytes content(in.begin() + body, in.begin() + body + e.nSize);
            // A BlockGroup (the last sound frame with its discard padding) goes
            // behind the frames laced before it, so that they keep their order.
            if (e.nId == Mkv::kBlockGroup)
                flush();
            if (e.nId == Mkv::kSimpleBlock && content.size() > 4 && (content[0] & 0x80) &&
                (content[3] & 0x06) == 0) {
                const uint32_t nTrack = content[0] & 0x7F;
                const Bytes frame(content.begin() + 4, content.end());
                if (shape.bSoundDefaultDuration && nTrack == shape.nSoundTrack && IsPcm(sound) &&
                    frame.size() != sound.nFirstFrame) {
                    // A PCM frame shorter than the DefaultDuration says (the
                    // last) goes into a BlockGroup with its own BlockDuration.
                    flush();
                    Bytes group;
                    Bytes block = content;
                    block[3] &= 0x0E;
                    Mkv::PutElement(group, Mkv::kBlock, block, Mkv::Size::kEightBytes);
                    const Bytes duration =
                        Mkv::UInt(Mkv::kBlockDuration,
                                  (FrameNs(sound, frame.size()) + sound.nTimecodeScale / 2) /
                                      sound.nTimecodeScale,
                                  4);
                    group.insert(group.end(), duration.begin(), duration.end());
                    Mkv::PutElement(out, Mkv::kBlockGroup, group, Mkv::Size::kEightBytes);
                } else if (shape.nLacing != 0 && nTrack == shape.nSoundTrack) {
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
                    Mkv::PutElement(group, Mkv::kBlock, block, Mkv::Size::kEightBytes);
                    if (!bKey)
                        group.insert(group.end(), {Mkv::kReferenceBlock, 0x81, 0xD8}); // -40 ms
                    Mkv::PutElement(out, Mkv::kBlockGroup, group, Mkv::Size::kEightBytes);
                } else {
                    out.insert(out.end(), in.begin() + from, in.begin() + body + e.nSize);
                }
            } else {
                out.insert(out.end(), in.begin() + from, in.begin() + body + e.nSize);
            }
        });
    flush();
    return bRead;
}

// The file again in the shape asked for. Its Segment gets the unknown size;
// the SeekHead becomes Void of its size and the Cues are left out, as the
// Clusters move. Empty when it cannot.
inline Bytes RewriteMatroska(const Bytes& in, const MkvShape& shape)
{
    Bytes out;
    Mkv::Head e;
    size_t at = 0;
    if (!ReadElement(in, at, &e) || e.nSize > in.size() - e.nHeadLen)
        return {};
    out.insert(out.begin(), in.begin(), in.begin() + e.nHeadLen + e.nSize);
    at = e.nHeadLen + e.nSize;
    if (!ReadElement(in, at, &e) || e.nId != Mkv::kSegment)
        return {};
    const size_t end =
        e.bUnknown ? in.size() : std::min<size_t>(in.size(), at + e.nHeadLen + e.nSize);
    at += e.nHeadLen;
    MkvSound sound;
    const bool bTracks = shape.bAcm || shape.bSoundDefaultDuration || shape.pszOldAacId;
    if ((shape.bAcm || shape.bSoundDefaultDuration) &&
        !ReadSound(in, at, end, shape.nSoundTrack, &sound))
        return {};
    Mkv::PutHead(out, Mkv::kSegment, 0, Mkv::Size::kUnknown);
    bool bWritten = true;
    const bool bRead =
        ForEachElement(in, at, end, [&](const Mkv::Head& c, size_t from, size_t body) {
            if (c.nId == Mkv::kSeekHead) {
                // Void of the same length: an 8-byte size after its one-byte id.
                const size_t n = c.nHeadLen + c.nSize;
                bWritten = bWritten && n >= 9;
                if (n >= 9)
                    Mkv::PutElement(out, Mkv::kVoid, Bytes(n - 9, 0), Mkv::Size::kEightBytes);
            } else if (c.nId == Mkv::kTracks && bTracks) {
                Bytes tracks;
                bWritten =
                    bWritten && RewriteTracks(in, body, body + c.nSize, shape, sound, tracks);
                Mkv::PutElement(out, Mkv::kTracks, tracks, Mkv::Size::kEightBytes);
            } else if (c.nId == Mkv::kCluster) {
                Bytes cluster;
                bWritten =
                    bWritten && RewriteCluster(in, body, body + c.nSize, shape, sound, cluster);
                Mkv::PutElement(out, Mkv::kCluster, cluster,
                                shape.bUnknownClusters ? Mkv::Size::kUnknown
                                                       : Mkv::Size::kEightBytes);
            } else if (c.nId != Mkv::kCues) {
                out.insert(out.end(), in.begin() + from, in.begin() + body + c.nSize);
            }
        });
    return bRead && bWritten ? out : Bytes();
}

// ---- ASF ----

inline uint64_t ReadLE(const uint8_t* p, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

inline void PatchLE(Bytes& b, size_t at, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The ASF as a writer that cannot go back (a pipe, a live stream) leaves it:
// the broadcast flag set; the file size, packet counts, durations and the
// Data Object's size unwritten; no index behind the packets. Empty when it
// cannot.
inline Bytes AsfAsWrittenLive(const Bytes& in)
{
    static const uint8_t kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    static const uint8_t kData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                      0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    if (in.size() < 30)
        return {};
    const uint64_t nHeader = ReadLE(in.data() + 16, 8);
    if (nHeader < 30 || nHeader + 50 > in.size())
        return {};
    Bytes out = in;
    bool bProperties = false;
    for (size_t at = 30; at + 24 <= nHeader;) {
        const uint64_t nSize = ReadLE(in.data() + at + 16, 8);
        if (nSize < 24 || nSize > nHeader - at)
            return {};
        if (memcmp(in.data() + at, kFileProperties, 16) == 0 && nSize >= 104) {
            PatchLE(out, at + 40, 0, 8); // file size
            PatchLE(out, at + 56, 0, 8); // data packets
            PatchLE(out, at + 64, 0, 8); // play duration
            PatchLE(out, at + 72, 0, 8); // send duration
            PatchLE(out, at + 88, 1, 4); // broadcast, not seekable
            bProperties = true;
        }
        at += nSize;
    }
    const size_t nData = size_t(nHeader);
    if (!bProperties || memcmp(in.data() + nData, kData, 16) != 0)
        return {};
    const uint64_t nDataSize = ReadLE(in.data() + nData + 16, 8);
    if (nDataSize < 50 || nDataSize > in.size() - nData)
        return {};
    out.resize(nData + size_t(nDataSize)); // the index left out
    PatchLE(out, nData + 16, 50, 8);
    PatchLE(out, nData + 40, 0, 8);
    return out;
}

// ---- MP4 track header ----

// The video track's tkhd given the matrix of a clockwise turn (0, 90, 180,
// 270; -1 keeps the matrix) and, where nWidth is not 0, the picture size it
// states. Players read the media as before. False when the file has no
// video track with a tkhd of version 0 or 1.
inline bool RewriteVideoTkhd(Bytes& b, int nTurn, int nWidth = 0, int nHeight = 0)
{
    // The video trak: the one whose hdlr says "vide"; its tkhd comes first.
    for (size_t at = 0; at + 8 <= b.size(); ++at) {
        if (memcmp(&b[at], "trak", 4) != 0 || at < 4)
            continue;
        const size_t nTrak = size_t(ReadBE(&b[at - 4], 4));
        const size_t end = std::min(b.size(), at - 4 + nTrak);
        const auto from = b.begin() + long(at), to = b.begin() + long(end);
        static const char kVide[] = {'h', 'd', 'l', 'r'};
        const auto hdlr = std::search(from, to, kVide, kVide + 4);
        if (hdlr == to || to - hdlr < 16 || memcmp(&*(hdlr + 12), "vide", 4) != 0)
            continue;
        static const char kTkhd[] = {'t', 'k', 'h', 'd'};
        const auto tkhd = std::search(from, to, kTkhd, kTkhd + 4);
        if (tkhd == to || to - tkhd < 88)
            return false;
        const size_t nBox = size_t(tkhd - b.begin()) - 4;
        const size_t nMatrix = nBox + (b[nBox + 8] == 1 ? 60 : 48);
        if (nMatrix + 44 > end)
            return false;
        const uint32_t kOne = 0x10000, kMinus = 0xFFFF0000u;
        uint32_t m[9] = {kOne, 0, 0, 0, kOne, 0, 0, 0, 0x40000000};
        if (nTurn == 90)
            m[0] = 0, m[1] = kOne, m[3] = kMinus, m[4] = 0;
        else if (nTurn == 180)
            m[0] = kMinus, m[4] = kMinus;
        else if (nTurn == 270)
            m[0] = 0, m[1] = kMinus, m[3] = kOne, m[4] = 0;
        for (int i = 0; nTurn >= 0 && i < 9; ++i)
            for (int k = 0; k < 4; ++k)
                b[nMatrix + 4 * i + k] = uint8_t(m[i] >> (24 - 8 * k));
        for (int k = 0; nWidth > 0 && k < 4; ++k) {
            b[nMatrix + 36 + k] = uint8_t((uint32_t(nWidth) << 16) >> (24 - 8 * k));
            b[nMatrix + 40 + k] = uint8_t((uint32_t(nHeight) << 16) >> (24 - 8 * k));
        }
        return true;
    }
    return false;
}

// Each video media object's stamp and where its payloads' replicated
// presentation times are, and each packet's send time, of the ASF's packets.
struct AsfStamps {
    struct Object {
        bool bKey = false;
        uint32_t nStamp = 0;
        std::vector<size_t> at; // of the presentation time in each payload
    };
    std::vector<Object> video;
    struct Packet {
        size_t nSendAt = 0;  // of its send time
        size_t nFirstAt = 0; // of its first payload's presentation time, 0: none
    };
    std::vector<Packet> packets;
    size_t nAudioTagAt = 0; // the sound's format tag, 0: none
};

// A field of ASF's 2-bit length types; false when it does not fit.
inline bool AsfField(const Bytes& b, size_t* pAt, size_t nEnd, int nType, uint64_t* pValue)
{
    static const int kBytes[4] = {0, 1, 2, 4};
    const int n = kBytes[nType & 3];
    if (*pAt + size_t(n) > nEnd)
        return false;
    *pValue = n ? ReadLE(b.data() + *pAt, n) : 0;
    *pAt += size_t(n);
    return true;
}

// The stamps of an ASF whose video is stream nVideo. False on a shape it
// does not read (compressed payloads, a packet that does not fit).
inline bool ReadAsfStamps(const Bytes& in, int nVideo, AsfStamps* pStamps)
{
    static const uint8_t kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    static const uint8_t kStreamProperties[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                                  0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    static const uint8_t kAudioMedia[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                            0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
    if (in.size() < 30)
        return false;
    const uint64_t nHeader = ReadLE(in.data() + 16, 8);
    if (nHeader < 30 || nHeader + 50 > in.size())
        return false;
    uint64_t nPacket = 0;
    for (size_t at = 30; at + 24 <= nHeader;) {
        const uint64_t nSize = ReadLE(in.data() + at + 16, 8);
        if (nSize < 24 || nSize > nHeader - at)
            return false;
        if (memcmp(in.data() + at, kFileProperties, 16) == 0 && nSize >= 104)
            nPacket = ReadLE(in.data() + at + 92, 4);
        if (memcmp(in.data() + at, kStreamProperties, 16) == 0 && nSize >= 80 &&
            memcmp(in.data() + at + 24, kAudioMedia, 16) == 0)
            pStamps->nAudioTagAt = at + 78;
        at += size_t(nSize);
    }
    if (nPacket < 32)
        return false;
    for (size_t nAt = size_t(nHeader) + 50; nAt + nPacket <= in.size(); nAt += size_t(nPacket)) {
        const size_t nEnd = nAt + size_t(nPacket);
        size_t at = nAt;
        if (in[at] & 0x80)
            at += 1 + (in[at] & 0x0F);
        if (at + 2 > nEnd)
            return false;
        const uint8_t nLengthTypes = in[at], nProperties = in[at + 1];
        at += 2;
        uint64_t nLength = 0, nSequence = 0, nPadding = 0;
        if (!AsfField(in, &at, nEnd, nLengthTypes >> 5, &nLength) ||
            !AsfField(in, &at, nEnd, nLengthTypes >> 1, &nSequence) ||
            !AsfField(in, &at, nEnd, nLengthTypes >> 3, &nPadding) || at + 6 > nEnd)
            return false;
        AsfStamps::Packet packet;
        packet.nSendAt = at;
        at += 6;
        const bool bMultiple = (nLengthTypes & 1) != 0;
        int nPayloads = 1, nLengthType = 0;
        if (bMultiple) {
            if (at >= nEnd)
                return false;
            nPayloads = in[at] & 0x3F;
            nLengthType = in[at] >> 6;
            ++at;
        }
        for (int i = 0; i < nPayloads; ++i) {
            if (at >= nEnd)
                return false;
            const uint8_t nStream = in[at++];
            uint64_t nObject = 0, nOffset = 0, nReplicated = 0, nBytes = 0;
            if (!AsfField(in, &at, nEnd, nProperties >> 4, &nObject) ||
                !AsfField(in, &at, nEnd, nProperties >> 2, &nOffset) ||
                !AsfField(in, &at, nEnd, nProperties, &nReplicated) || nReplicated < 8 ||
                at + nReplicated > nEnd)
                return false;
            const size_t nStampAt = at + 4;
            at += size_t(nReplicated);
            if (bMultiple) {
                if (!AsfField(in, &at, nEnd, nLengthType, &nBytes))
                    return false;
            } else {
                if (nEnd < at + nPadding)
                    return false;
                nBytes = nEnd - at - nPadding;
            }
            if (at + nBytes > nEnd)
                return false;
            at += size_t(nBytes);
            if (packet.nFirstAt == 0)
                packet.nFirstAt = nStampAt;
            if ((nStream & 0x7F) != nVideo)
                continue;
            if (nOffset == 0) {
                AsfStamps::Object object;
                object.bKey = (nStream & 0x80) != 0;
                object.nStamp = uint32_t(ReadLE(in.data() + nStampAt, 4));
                pStamps->video.push_back(object);
            }
            if (pStamps->video.empty())
                return false;
            pStamps->video.back().at.push_back(nStampAt);
        }
        pStamps->packets.push_back(packet);
    }
    return !pStamps->video.empty();
}

// The ASF as VLC writes H.264 with B-frames from a source that stores
// presentation times only (Matroska): the stamps are decode times, rising in
// decode order, but for the first pictures of each group: VLC stamps the key
// picture with its presentation time and the next ones a frame apart after
// it, until a picture shown before the one decoded before it gives the
// decode times again. So the key picture and the nDepth pictures after it
// (the reorder depth, 2 for x264's B-pyramid) carry the decode times of the
// pictures nDepth later, and the stamps step back by nDepth frames behind
// them. As VLC writes it, MP3 is tagged as MPEG-1 audio (0x50) and each
// packet's send time is its first payload's stamp. The source is an ASF with
// decode times (ffmpeg's), its video stream 1. Empty when it cannot.
inline Bytes AsfAsVlcWrites(const Bytes& in, int nDepth = 2)
{
    AsfStamps stamps;
    if (!ReadAsfStamps(in, 1, &stamps))
        return {};
    Bytes out = in;
    const std::vector<AsfStamps::Object>& video = stamps.video;
    std::vector<uint32_t> stamp(video.size());
    for (size_t i = 0; i < video.size(); ++i)
        stamp[i] = video[i].nStamp;
    for (size_t k = 0; k < video.size(); ++k) {
        if (!video[k].bKey)
            continue;
        for (size_t j = 0; j <= size_t(nDepth) && k + j + size_t(nDepth) < video.size(); ++j)
            stamp[k + j] = video[k + j + size_t(nDepth)].nStamp;
    }
    for (size_t i = 0; i < video.size(); ++i)
        for (size_t at : video[i].at)
            PatchLE(out, at, stamp[i], 4);
    for (const AsfStamps::Packet& packet : stamps.packets)
        if (packet.nFirstAt != 0)
            PatchLE(out, packet.nSendAt, ReadLE(out.data() + packet.nFirstAt, 4), 4);
    if (stamps.nAudioTagAt != 0 && ReadLE(out.data() + stamps.nAudioTagAt, 2) == 0x55)
        PatchLE(out, stamps.nAudioTagAt, 0x50, 2);
    return out;
}

} // namespace SourceRewrite
