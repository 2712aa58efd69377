// Sources whose output is many times their size: one H.264 stream at 25
// pictures a second whose decoder configuration record holds an SPS padded
// to the size asked, then tiny IDR pictures, one length-prefixed slice each.
// The sets go in front of every IDR, so each picture of a few bytes comes
// out as large as the sets. Shared by the tests and the benchmarks.
#pragma once
#include <cstdint>
#include <vector>

namespace PaddedSets {

typedef std::vector<uint8_t> Bytes;

inline void Put(Bytes* p, const Bytes& more)
{
    p->insert(p->end(), more.begin(), more.end());
}

inline Bytes LE(uint32_t v, int n)
{
    Bytes out;
    for (int i = 0; i < n; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
    return out;
}

inline Bytes Chunk(const char* pszCode, const Bytes& data)
{
    Bytes out(pszCode, pszCode + 4);
    Put(&out, LE(uint32_t(data.size()), 4));
    Put(&out, data);
    if (data.size() & 1)
        out.push_back(0);
    return out;
}

inline Bytes List(const char* pszType, const Bytes& content)
{
    Bytes data(pszType, pszType + 4);
    Put(&data, content);
    return Chunk("LIST", data);
}

// A High-profile SPS of 176x144 followed by nPairs pairs of padding bytes
// (21 + 2 * nPairs bytes; at most 32,757 pairs, as the record's length
// field holds 16 bits).
inline Bytes PaddedSps(int nPairs)
{
    Bytes sps = {0x67, 0x64, 0x00, 0x28, 0xAC, 0xE5, 0x8B, 0x13, 0xA1, 0x00, 0x00,
                 0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x32, 0x84, 0x80};
    for (int i = 0; i < nPairs; ++i)
        Put(&sps, {0x00, 0x11});
    return sps;
}
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x0A, 0xA0, 0x42, 0xBE, 0x5C, 0x80}; // 9 bytes

inline Bytes AvcRecord(int nPairs)
{
    const Bytes sps = PaddedSps(nPairs);
    Bytes rec;
    rec.reserve(8 + sps.size() + 3 + kPps.size());
    Put(&rec, {1, 0x64, 0x00, 0x28, 0xFF, 0xE1, uint8_t(sps.size() >> 8), uint8_t(sps.size())});
    Put(&rec, sps);
    Put(&rec, {1, 0, uint8_t(kPps.size())});
    Put(&rec, kPps);
    return rec;
}

// The AVI of nPictures IDR pictures with the SPS padded by nPairs pairs: a
// chunk each, and their index.
inline Bytes Avi(int nPictures, int nPairs)
{
    const uint32_t nWidth = 176, nHeight = 144;
    Bytes avih = LE(40000, 4);
    Put(&avih, Bytes(8, 0));
    Put(&avih, LE(0x10, 4)); // has an index
    Put(&avih, LE(uint32_t(nPictures), 4));
    Put(&avih, LE(0, 4));
    Put(&avih, LE(1, 4));
    Put(&avih, LE(1 << 20, 4));
    Put(&avih, LE(nWidth, 4));
    Put(&avih, LE(nHeight, 4));
    Put(&avih, Bytes(16, 0));
    Bytes strh = {'v', 'i', 'd', 's', 'H', '2', '6', '4'};
    Put(&strh, Bytes(12, 0));
    Put(&strh, LE(1, 4));  // scale
    Put(&strh, LE(25, 4)); // rate
    Put(&strh, LE(0, 4));
    Put(&strh, LE(uint32_t(nPictures), 4));
    Put(&strh, LE(1 << 20, 4));
    Put(&strh, LE(0xFFFFFFFF, 4));
    Put(&strh, Bytes(12, 0));
    const Bytes rec = AvcRecord(nPairs);
    Bytes strf = LE(uint32_t(40 + rec.size()), 4);
    Put(&strf, LE(nWidth, 4));
    Put(&strf, LE(nHeight, 4));
    Put(&strf, LE(1, 2));
    Put(&strf, LE(24, 2));
    Put(&strf, {'H', '2', '6', '4'});
    Put(&strf, LE(nWidth * nHeight * 3, 4));
    Put(&strf, Bytes(16, 0));
    Put(&strf, rec);
    Bytes strl = Chunk("strh", strh);
    Put(&strl, Chunk("strf", strf));
    Bytes hdrl = Chunk("avih", avih);
    Put(&hdrl, List("strl", strl));

    Bytes unit = LE(0, 4);
    unit[3] = uint8_t(kIdr.size());
    Put(&unit, kIdr);
    const Bytes chunk = Chunk("00dc", unit);
    Bytes movi;
    Bytes idx1;
    for (int i = 0; i < nPictures; ++i) {
        Put(&idx1, {'0', '0', 'd', 'c'});
        Put(&idx1, LE(0x10, 4));
        Put(&idx1, LE(uint32_t(4 + movi.size()), 4));
        Put(&idx1, LE(uint32_t(unit.size()), 4));
        Put(&movi, chunk);
    }
    Bytes riff = {'A', 'V', 'I', ' '};
    Put(&riff, List("hdrl", hdrl));
    Put(&riff, List("movi", movi));
    Put(&riff, Chunk("idx1", idx1));
    return Chunk("RIFF", riff);
}

// One FLV tag with its PreviousTagSize.
inline Bytes FlvTag(uint8_t byType, uint32_t nTimeMs, const Bytes& data)
{
    const uint32_t n = uint32_t(data.size());
    Bytes t = {byType,
               uint8_t(n >> 16),
               uint8_t(n >> 8),
               uint8_t(n),
               uint8_t(nTimeMs >> 16),
               uint8_t(nTimeMs >> 8),
               uint8_t(nTimeMs),
               uint8_t(nTimeMs >> 24),
               0,
               0,
               0};
    Put(&t, data);
    const uint32_t nPrev = n + 11;
    Put(&t, {uint8_t(nPrev >> 24), uint8_t(nPrev >> 16), uint8_t(nPrev >> 8), uint8_t(nPrev)});
    return t;
}

// The same pictures in FLV: the record in a sequence header, then a video
// tag a picture.
inline Bytes Flv(int nPictures, int nPairs)
{
    Bytes flv = {'F', 'L', 'V', 1, 1, 0, 0, 0, 9, 0, 0, 0, 0};
    Bytes header = {0x17, 0, 0, 0, 0};
    Put(&header, AvcRecord(nPairs));
    Put(&flv, FlvTag(9, 0, header));
    Bytes picture = {0x17, 1, 0, 0, 0};
    Put(&picture, LE(0, 3));
    picture.push_back(uint8_t(kIdr.size()));
    Put(&picture, kIdr);
    for (int i = 0; i < nPictures; ++i)
        Put(&flv, FlvTag(9, uint32_t(i * 40), picture));
    return flv;
}

// The same pictures as a raw H.264 stream: the sets once at the start, then
// one start-code IDR a picture. Nothing holds the sets apart from the stream,
// so no reader has cause to repeat them.
inline Bytes RawH264(int nPictures, int nPairs)
{
    const Bytes kStartCode = {0, 0, 0, 1};
    Bytes raw = kStartCode;
    Put(&raw, PaddedSps(nPairs));
    Put(&raw, kStartCode);
    Put(&raw, kPps);
    for (int i = 0; i < nPictures; ++i) {
        Put(&raw, kStartCode);
        Put(&raw, kIdr);
    }
    return raw;
}

} // namespace PaddedSets
