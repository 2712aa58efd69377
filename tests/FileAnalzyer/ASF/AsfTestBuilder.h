// A small writer of ASF files for the parser tests: a Header Object with
// file properties and video/audio stream properties, and a Data Object whose
// packets hold the given payloads (single- or multi-payload packets).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FileAnalzyer/ASFGuids.h"

namespace AsfTest {

using Bytes = std::vector<uint8_t>;

inline void Put(Bytes& b, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(i < 8 ? static_cast<uint8_t>(v >> (8 * i)) : 0);
}
inline void PutGuid(Bytes& b, const Kavro::StreamParser::AsfGuid& g)
{
    b.insert(b.end(), g, g + 16);
}
inline void Append(Bytes& b, const Bytes& more)
{
    b.insert(b.end(), more.begin(), more.end());
}

struct Payload {
    int nStream;
    bool bKey;
    uint8_t nObject;
    uint32_t nOffset; // into the media object
    uint32_t nPts;
    Bytes data;
    int nReplicated = 8;      // replicated data length (object size and time in its first 8 bytes)
    uint32_t nObjectSize = 0; // stated in the replicated data; 0: the payload's size
};

struct Stream {
    bool bVideo;
    int nNumber;
    std::string fourCC;        // video
    Bytes extra;               // video: behind the BITMAPINFOHEADER
    int nFormatTag = 6;        // audio
    int nTypeSpecificLen = -1; // -1: the full record
};

inline Bytes StreamProperties(const Stream& s)
{
    Bytes type;
    if (s.bVideo) {
        Put(type, 320, 4);
        Put(type, 240, 4);
        Put(type, 2, 1);
        Put(type, 40 + s.extra.size(), 2);
        Put(type, 40 + s.extra.size(), 4);
        Put(type, 320, 4);
        Put(type, 240, 4);
        Put(type, 1, 2);
        Put(type, 24, 2);
        for (int i = 0; i < 4; ++i)
            type.push_back(
                static_cast<uint8_t>(i < static_cast<int>(s.fourCC.size()) ? s.fourCC[i] : ' '));
        for (int i = 0; i < 5; ++i)
            Put(type, 0, 4);
        Append(type, s.extra);
    } else {
        Put(type, s.nFormatTag, 2);
        Put(type, 1, 2);
        Put(type, 8000, 4);
        Put(type, 8000, 4);
        Put(type, 1, 2);
        Put(type, 8, 2);
        Put(type, 0, 2);
    }
    if (s.nTypeSpecificLen >= 0)
        type.resize(static_cast<size_t>(s.nTypeSpecificLen));
    Bytes o;
    PutGuid(o, Kavro::StreamParser::kAsfStreamProperties);
    Put(o, 78 + type.size(), 8);
    PutGuid(o,
            s.bVideo ? Kavro::StreamParser::kAsfVideoMedia : Kavro::StreamParser::kAsfAudioMedia);
    Put(o, 0, 16); // error correction type
    Put(o, 0, 8);
    Put(o, type.size(), 4);
    Put(o, 0, 4);
    Put(o, s.nNumber, 2);
    Put(o, 0, 4);
    Append(o, type);
    return o;
}

inline Bytes HeaderObject(const std::vector<Stream>& streams, uint32_t nPacketSize,
                          uint64_t nPackets)
{
    Bytes props;
    PutGuid(props, Kavro::StreamParser::kAsfFileProperties);
    Put(props, 104, 8);
    Put(props, 0, 16);
    Put(props, 0, 8);
    Put(props, 0, 8);
    Put(props, nPackets, 8);
    Put(props, 0, 8 * 3); // play and send duration, preroll
    Put(props, 2, 4);
    Put(props, nPacketSize, 4);
    Put(props, nPacketSize, 4);
    Put(props, 0, 4);
    Bytes children = props;
    for (const Stream& s : streams)
        Append(children, StreamProperties(s));
    Bytes h;
    PutGuid(h, Kavro::StreamParser::kAsfHeaderObject);
    Put(h, 30 + children.size(), 8);
    Put(h, 1 + streams.size(), 4);
    Put(h, 0x0201, 2);
    Append(h, children);
    return h;
}

inline void PutPayloadHead(Bytes& b, const Payload& p)
{
    Put(b, static_cast<uint64_t>(p.nStream | (p.bKey ? 0x80 : 0)), 1);
    Put(b, p.nObject, 1);
    Put(b, p.nOffset, 4);
    Put(b, static_cast<uint64_t>(p.nReplicated), 1);
    Bytes rep;
    Put(rep, p.nObjectSize != 0 ? p.nObjectSize : p.data.size(), 4);
    Put(rep, p.nPts, 4);
    rep.resize(static_cast<size_t>(p.nReplicated), 0);
    Append(b, rep);
}

// One packet of nPacketSize bytes: no error correction (or the two-byte
// kind with bErrorCorrection), padding length in 16 bits, property flags
// 0x5D (one-byte object number and replicated length, 32-bit offset).
inline Bytes Packet(const std::vector<Payload>& payloads, uint32_t nPacketSize, bool bMulti,
                    bool bErrorCorrection = false)
{
    Bytes body;
    if (bMulti) {
        Put(body, payloads.size() | 0x80, 1); // 16-bit payload lengths
        for (const Payload& p : payloads) {
            PutPayloadHead(body, p);
            Put(body, p.data.size(), 2);
            Append(body, p.data);
        }
    } else {
        PutPayloadHead(body, payloads.at(0));
        Append(body, payloads[0].data);
    }
    Bytes b;
    if (bErrorCorrection) {
        Put(b, 0x82, 1);
        Put(b, 0, 2);
    }
    const size_t nFixed = b.size() + 10;
    const size_t nPadding = nPacketSize - nFixed - body.size();
    Put(b, 0x10 | (bMulti ? 1 : 0), 1);
    Put(b, 0x5D, 1);
    Put(b, nPadding, 2);
    Put(b, 0, 4);
    Put(b, 0, 2);
    Append(b, body);
    b.resize(nPacketSize, 0);
    return b;
}

inline Bytes File(const std::vector<Stream>& streams, uint32_t nPacketSize,
                  const std::vector<Bytes>& packets)
{
    Bytes f = HeaderObject(streams, nPacketSize, packets.size());
    PutGuid(f, Kavro::StreamParser::kAsfDataObject);
    Put(f, 50 + nPacketSize * packets.size(), 8);
    Put(f, 0, 16);
    Put(f, packets.size(), 8);
    Put(f, 0x0101, 2);
    for (const Bytes& p : packets)
        Append(f, p);
    return f;
}

// Every payload in a multi-payload packet of its own.
inline Bytes FileOfPayloads(const std::vector<Stream>& streams,
                            const std::vector<Payload>& payloads, uint32_t nPacketSize = 1024)
{
    std::vector<Bytes> packets;
    for (const Payload& p : payloads)
        packets.push_back(Packet({p}, nPacketSize, true));
    return File(streams, nPacketSize, packets);
}

} // namespace AsfTest
