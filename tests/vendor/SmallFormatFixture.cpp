/*
 * Builds small synthetic recordings byte by byte from given access units and audio chunks. Most
 * builders fill two lists side by side: the bytes a parser is fed, and the records (type, sequence
 * number, body) a test expects back, in the order the frames are completed. Data that should come
 * out as no frame is written without a record. The helpers only append, so a field's offset
 * follows from the order of the calls, and moving or resizing one shifts all behind it. BuildIfv
 * returns bytes alone and pads to absolute offsets instead.
 */
#include "SmallFormatFixture.h"

#include <algorithm>
#include <cstring>

using namespace Kavro::StreamParser;

namespace KavroTest {
namespace Vendor {

namespace {

// Appends the characters without the terminating zero, so a four-letter tag takes exactly 4 bytes.
void PutText(Bytes* p, const char* s)
{
    p->insert(p->end(), s, s + std::strlen(s));
}

void Zeros(Bytes* p, size_t n)
{
    p->insert(p->end(), n, 0);
}

} // namespace

// Each picture gets a 32-byte header (4 + 4 + 7 + 1 + 16) with the value 1 at offset 15. The
// length field counts the picture alone, not the header.
SmallFixture BuildSanli(const std::vector<AccessUnit>& video)
{
    SmallFixture f;
    int nSeq = 1;
    for (const AccessUnit& au : video) {
        Bytes h;
        PutBE32(&h, 0x000D5354);
        PutLE32(&h, static_cast<uint32_t>(au.bytes.size()));
        Zeros(&h, 7);
        h.push_back(1);
        Zeros(&h, 16);
        Append(&f.bytes, h);
        Append(&f.bytes, au.bytes);
        f.records.push_back({FRAME_TYPE_VIDEO, nSeq++, au.bytes});
    }
    return f;
}

// The 8-byte header holds no length, so a picture's end shows only by the next header or the end
// of the data. The byte after the tag is the low 8 bits of the sequence number and wraps from 255
// to 0.
SmallFixture BuildZwsj(const std::vector<AccessUnit>& video)
{
    SmallFixture f;
    int nSeq = 1;
    for (const AccessUnit& au : video) {
        PutText(&f.bytes, "JVS");
        f.bytes.push_back(static_cast<uint8_t>(nSeq));
        Zeros(&f.bytes, 4);
        Append(&f.bytes, au.bytes);
        f.records.push_back({FRAME_TYPE_VIDEO, nSeq++, au.bytes});
    }
    return f;
}

SmallFixture BuildDvr(const std::vector<AccessUnit>& video)
{
    SmallFixture f;
    int nSeq = 1;
    for (const AccessUnit& au : video) {
        PutBE32(&f.bytes, au.bKey ? 0x10000902 : 0x90000902);
        PutLE32(&f.bytes, static_cast<uint32_t>(au.bytes.size()));
        Zeros(&f.bytes, 8);
        Append(&f.bytes, au.bytes);
        f.records.push_back({FRAME_TYPE_VIDEO, nSeq, au.bytes});
        // The comparison sees the number before the increment, so a 32-byte block without a record
        // follows the second picture, while the count moves on for every picture.
        if (nSeq++ == 2) {
            PutBE32(&f.bytes, 0x11000902);
            Zeros(&f.bytes, 28);
        }
    }
    return f;
}

SmallFixture BuildPu8000(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio)
{
    SmallFixture f;
    // Writes a 24-byte header and the payload; the kind sits at offset 21 and the length at 16.
    auto block = [&](uint8_t byKind, const Bytes& payload) {
        PutLE32(&f.bytes, 1);
        PutLE32(&f.bytes, 1);
        Zeros(&f.bytes, 8);
        PutLE32(&f.bytes, static_cast<uint32_t>(payload.size()));
        f.bytes.push_back(0);
        f.bytes.push_back(byKind);
        Zeros(&f.bytes, 2);
        Append(&f.bytes, payload);
    };
    int nSeq = 1;
    for (size_t i = 0; i < video.size(); ++i) {
        // The two video kinds alternate by position, not by bKey, and both are expected as video.
        block(i % 3 == 0 ? 5 : 23, video[i].bytes);
        f.records.push_back({FRAME_TYPE_VIDEO, nSeq++, video[i].bytes});
        // Audio follows every second picture: i = 1 takes audio[0], i = 3 takes audio[1]. Chunks
        // beyond the pictures are not written and get no record, so both lists stay in step.
        if (i % 2 == 1 && i / 2 < audio.size()) {
            block(0, audio[i / 2]);
            f.records.push_back({FRAME_TYPE_AUDIO, 0, audio[i / 2]});
        }
    }
    return f;
}

SmallFixture BuildMdvrx(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio)
{
    SmallFixture f;
    PutText(&f.bytes, "MDVRX");
    Zeros(&f.bytes, 11);
    int nSeq = 1;
    for (size_t i = 0; i < video.size(); ++i) {
        PutText(&f.bytes, video[i].bKey ? "00dc" : "01dc");
        PutText(&f.bytes, "H264");
        // With its two tags a key picture has 168 bytes of header and any other 64. Neither stores
        // a length.
        Zeros(&f.bytes, video[i].bKey ? 160 : 56);
        Append(&f.bytes, video[i].bytes);
        f.records.push_back({FRAME_TYPE_VIDEO, nSeq++, video[i].bytes});
        if (i % 2 == 1 && i / 2 < audio.size()) {
            // Audio is put into the stream but gets no record: the expected frames are the
            // pictures alone, numbered without a gap.
            PutText(&f.bytes, "03wb");
            Append(&f.bytes, audio[i / 2]);
        }
    }
    return f;
}

// One piece has a 24-byte header: the last-piece flag at 12, the kind at 17 and the payload length
// at 18. That length has 16 bits, so a payload may hold at most 65535 bytes.
Bytes H3cPiece(uint8_t byKind, bool bLast, const Bytes& payload)
{
    Bytes b;
    PutBE32(&b, 0x57130000);
    Zeros(&b, 8);
    b.push_back(bLast ? 0x80 : 0x00);
    Zeros(&b, 4);
    b.push_back(byKind);
    PutLE16(&b, static_cast<uint32_t>(payload.size()));
    Zeros(&b, 4);
    Append(&b, payload);
    return b;
}

// Cuts each picture into three pieces, the last taking the remainder: 100 bytes become 33, 33 and
// 34. Audio goes between the first and second piece, and its record comes before the picture's
// because it is complete earlier. A parser thus has to collect the two kinds apart.
SmallFixture BuildH3c(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio)
{
    SmallFixture f;
    int nSeq = 1;
    int nAudioSeq = 1;
    for (size_t i = 0; i < video.size(); ++i) {
        const Bytes& au = video[i].bytes;
        const size_t nThird = au.size() / 3;
        Append(&f.bytes, H3cPiece(6, false, Bytes(au.begin(), au.begin() + nThird)));
        if (i % 2 == 1 && i / 2 < audio.size()) {
            Append(&f.bytes, H3cPiece(0, true, audio[i / 2]));
            f.records.push_back({FRAME_TYPE_AUDIO, nAudioSeq++, audio[i / 2]});
        }
        Append(&f.bytes, H3cPiece(6, false, Bytes(au.begin() + nThird, au.begin() + 2 * nThird)));
        Append(&f.bytes, H3cPiece(6, true, Bytes(au.begin() + 2 * nThird, au.end())));
        f.records.push_back({FRAME_TYPE_VIDEO, nSeq++, au});
    }
    return f;
}

SmallFixture BuildLvff(const std::vector<AccessUnit>& video)
{
    SmallFixture f;
    PutText(&f.bytes, "LVFF");
    Zeros(&f.bytes, 4);
    PutText(&f.bytes, "lvf ");
    Zeros(&f.bytes, 4);
    int nSeq = 1;
    for (const AccessUnit& au : video) {
        PutText(&f.bytes, "00dc");
        // The length also covers the 8 header bytes behind it: time, two zeros and the 16-bit
        // value 25. A picture of 100 bytes stores 108.
        PutLE32(&f.bytes, static_cast<uint32_t>(au.bytes.size() + 8));
        PutLE32(&f.bytes, static_cast<uint32_t>(40 * nSeq));
        Zeros(&f.bytes, 2);
        PutLE16(&f.bytes, 25);
        Append(&f.bytes, au.bytes);
        f.records.push_back({FRAME_TYPE_VIDEO, nSeq++, au.bytes});
    }
    return f;
}

// A 24-byte header whose numbers are big-endian, with the flag at 14 and a 32-bit length at 20.
Bytes DaliH264Header(uint8_t byFlag, uint8_t byFraction, uint32_t nSeconds, uint32_t nLen)
{
    Bytes b;
    PutBE32(&b, 0x55AAAA55);
    Zeros(&b, 10);
    b.push_back(byFlag);
    b.push_back(byFraction);
    PutBE32(&b, nSeconds);
    PutBE32(&b, nLen);
    return b;
}

// Shares the leading four bytes with the H264 header but is only 16 bytes long: the flag sits at
// 13 and the length has 16 bits. BuildDali does not use it.
Bytes DaliMpeg4Header(uint8_t byFlag, uint16_t wLen)
{
    Bytes b;
    PutBE32(&b, 0x55AAAA55);
    Zeros(&b, 9);
    b.push_back(byFlag);
    PutBE16(&b, wLen);
    return b;
}

SmallFixture BuildDali(const std::vector<AccessUnit>& video)
{
    SmallFixture f;
    PutText(&f.bytes, "DALI264");
    int nSeq = 1;
    for (size_t i = 0; i < video.size(); ++i) {
        Append(&f.bytes, DaliH264Header(video[i].bKey ? 1 : 0, static_cast<uint8_t>(i),
                                        1623752430u + static_cast<uint32_t>(i),
                                        static_cast<uint32_t>(video[i].bytes.size())));
        Append(&f.bytes, video[i].bytes);
        f.records.push_back({FRAME_TYPE_VIDEO, nSeq++, video[i].bytes});
    }
    return f;
}

SmallFixture BuildTdwy(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio)
{
    SmallFixture f;
    // This 48-byte block does get a record, of type FRAME_TYPE_NONE, with the 44 bytes behind its
    // tag as the body.
    auto skip = [&]() {
        PutBE32(&f.bytes, 0x00011600);
        Zeros(&f.bytes, 44);
        f.records.push_back({FRAME_TYPE_NONE, 0, Bytes(44, 0)});
    };
    for (size_t i = 0; i < video.size(); ++i) {
        PutBE32(&f.bytes, 0x00000002);
        Zeros(&f.bytes, 8);
        // The sequence number is stored in the file, so the records expect 100, 101 and so on
        // instead of a count from 1.
        PutLE32(&f.bytes, static_cast<uint32_t>(100 + i));
        PutLE32(&f.bytes, static_cast<uint32_t>(40 * i));
        PutLE32(&f.bytes, static_cast<uint32_t>(video[i].bytes.size()));
        Zeros(&f.bytes, 8);
        Append(&f.bytes, video[i].bytes);
        f.records.push_back({FRAME_TYPE_VIDEO, static_cast<int>(100 + i), video[i].bytes});
        // The audio block carries no length, so only chunks of exactly 320 bytes can be
        // represented; others are left out together with their record.
        if (i % 2 == 1 && i / 2 < audio.size() && audio[i / 2].size() == 320) {
            PutBE32(&f.bytes, 0x0001A000);
            Append(&f.bytes, audio[i / 2]);
            f.records.push_back({FRAME_TYPE_AUDIO, 0, audio[i / 2]});
        }
        skip();
    }
    return f;
}

SmallFixture BuildLangChi(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio)
{
    SmallFixture f;
    int nSeq = 1;
    int nAudioSeq = 1;
    for (size_t i = 0; i < video.size(); ++i) {
        const Bytes& au = video[i].bytes;
        PutBE32(&f.bytes, 0x000001B3);
        PutLE32(&f.bytes, static_cast<uint32_t>(40 * i));
        Zeros(&f.bytes, 4);
        PutLE32(&f.bytes, 0);
        Zeros(&f.bytes, 4);
        PutLE32(&f.bytes, static_cast<uint32_t>(au.size()));
        PutLE32(&f.bytes, 0);
        // A key picture has 60 more bytes (13 + 7 + 4 + 4 + 2 + 2 + 28) between the 28-byte header
        // and its data. The stored length does not count them.
        if (video[i].bKey) {
            PutText(&f.bytes, "LAUNCHDIGITAL");
            Zeros(&f.bytes, 7);
            PutText(&f.bytes, "H264");
            Zeros(&f.bytes, 4);
            PutLE16(&f.bytes, 320);
            PutLE16(&f.bytes, 240);
            Zeros(&f.bytes, 28);
        }
        Append(&f.bytes, au);
        f.records.push_back({FRAME_TYPE_VIDEO, nSeq++, au});
        // Audio follows each odd picture and also the last one. With five pictures, i = 1, 3 and 4
        // take audio[0], [1] and [2]. Its header stores the size at 24, where a picture has it at
        // 20, and 16 instead of 0 at offset 12.
        if (i / 2 < audio.size() && (i % 2 == 1 || i + 1 == video.size())) {
            PutBE32(&f.bytes, 0x000001B3);
            PutLE32(&f.bytes, static_cast<uint32_t>(40 * i));
            Zeros(&f.bytes, 4);
            PutLE32(&f.bytes, 16);
            Zeros(&f.bytes, 4);
            PutLE32(&f.bytes, 0);
            PutLE32(&f.bytes, static_cast<uint32_t>(audio[i / 2].size()));
            Append(&f.bytes, audio[i / 2]);
            f.records.push_back({FRAME_TYPE_AUDIO, nAudioSeq++, audio[i / 2]});
        }
    }
    return f;
}

SmallFixture BuildHuangHe(const std::vector<AccessUnit>& video)
{
    SmallFixture f;
    int nSeq = 1;
    for (size_t i = 0; i < video.size(); ++i) {
        const Bytes& au = video[i].bytes;
        PutBE32(&f.bytes, i % 2 == 0 ? 0x0000010B : 0x0000010E);
        // The header is 44 bytes long and the length counts from offset 12 on, hence the 32 added
        // to the picture's size.
        PutLE32(&f.bytes, static_cast<uint32_t>(au.size() + 32));
        Zeros(&f.bytes, 4);
        PutLE32(&f.bytes, 0x06070809);
        Zeros(&f.bytes, 6);
        PutLE16(&f.bytes, 352);
        PutLE16(&f.bytes, 288);
        Zeros(&f.bytes, 2);
        PutLE16(&f.bytes, 12);
        Zeros(&f.bytes, 6);
        PutLE32(&f.bytes, static_cast<uint32_t>(40 * i));
        PutLE32(&f.bytes, 0x0A0B0C0D);
        Append(&f.bytes, au);
        f.records.push_back({FRAME_TYPE_VIDEO, nSeq++, au});
    }
    return f;
}

SmallFixture BuildHengYi(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio,
                         bool bFileHeader)
{
    SmallFixture f;
    // The file header is optional and 19 bytes long; the records are the same with and without it.
    if (bFileHeader) {
        PutBE32(&f.bytes, 0x000001C6);
        Zeros(&f.bytes, 6);
        PutLE16(&f.bytes, 30);
        PutLE16(&f.bytes, 8000);
        Zeros(&f.bytes, 5);
    }
    auto frame = [&](uint8_t byKind, const Bytes& payload) {
        PutBE32(&f.bytes, 0x000001C7);
        f.bytes.push_back(byKind);
        Zeros(&f.bytes, 9);
        // The length includes the four zero bytes that follow it, so the payload starts 22 bytes
        // into the frame.
        PutLE32(&f.bytes, static_cast<uint32_t>(payload.size() + 4));
        Zeros(&f.bytes, 4);
        Append(&f.bytes, payload);
    };
    int nSeq = 1;
    int nAudioSeq = 1;
    for (size_t i = 0; i < video.size(); ++i) {
        frame(video[i].bKey ? 1 : 2, video[i].bytes);
        f.records.push_back({FRAME_TYPE_VIDEO, nSeq++, video[i].bytes});
        if (i % 2 == 1 && i / 2 < audio.size()) {
            frame(8, audio[i / 2]);
            f.records.push_back({FRAME_TYPE_AUDIO, nAudioSeq++, audio[i / 2]});
        }
    }
    return f;
}

// A 12-byte header: frame id at 0, tick at 8, kind at 9 and a 16-bit payload length at 10, so a
// payload may hold at most 65535 bytes.
Bytes KaerPacket(uint16_t wFrameId, uint8_t byTick, uint8_t byKind, const Bytes& payload)
{
    Bytes b;
    PutLE16(&b, wFrameId);
    Zeros(&b, 6);
    b.push_back(byTick);
    b.push_back(byKind);
    PutLE16(&b, static_cast<uint32_t>(payload.size()));
    Append(&b, payload);
    return b;
}

SmallFixture BuildKaer(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio)
{
    SmallFixture f;
    PutText(&f.bytes, "KAER");
    Zeros(&f.bytes, 12);
    uint16_t wId = 1;
    int nSeq = 1;
    int nAudioSeq = 1;
    for (size_t i = 0; i < video.size(); ++i) {
        const Bytes& au = video[i].bytes;
        // Ticks run modulo 100: 90, 95, 0, 5. The wrap thus comes at the third picture.
        const uint8_t byTick = static_cast<uint8_t>((90 + 5 * i) % 100);
        const size_t nHalf = au.size() / 2;
        // The access unit starts with 00 00 00 01: the first packet's payload is it.
        Append(&f.bytes, KaerPacket(wId, byTick, 0x60, Bytes(au.begin(), au.begin() + nHalf)));
        // The second half needs a start code of its own in front. The record holds the plain
        // access unit, so a parser has to drop these four bytes when it joins the packets.
        Bytes second = {0, 0, 0, 1};
        second.insert(second.end(), au.begin() + nHalf, au.end());
        Append(&f.bytes, KaerPacket(wId, byTick, 0xE0, second));
        f.records.push_back({FRAME_TYPE_VIDEO, nSeq++, au});
        // Both packets of a picture share one id. Audio takes the next id for itself, which keeps
        // neighbouring frames distinct.
        ++wId;
        if (i % 2 == 1 && i / 2 < audio.size()) {
            Bytes payload = {0, 0, 0, 1};
            Append(&payload, audio[i / 2]);
            Append(&f.bytes, KaerPacket(wId++, byTick, 0x50, payload));
            f.records.push_back({FRAME_TYPE_AUDIO, nAudioSeq++, audio[i / 2]});
        }
    }
    return f;
}

namespace {

void PutGuid(Bytes* p, const uint8_t (&guid)[16])
{
    p->insert(p->end(), guid, guid + 16);
}

const uint8_t kIfvFile[16] = {0x11, 0xD2, 0xD3, 0xAB, 0xBA, 0xA9, 0xCF, 0x11,
                              0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kIfvVideo[16] = {0x41, 0x52, 0xD1, 0x86, 0x1D, 0x31, 0xD0, 0x11,
                               0xA3, 0xA4, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6};
const uint8_t kIfvAudio[16] = {0xE3, 0xCB, 0x1A, 0x4B, 0x0B, 0x10, 0xD0, 0x11,
                               0xA3, 0x9B, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6};
const uint8_t kIfvFourth[16] = {0x20, 0xDB, 0xFE, 0x4C, 0xF6, 0x75, 0xCF, 0x11,
                                0x9C, 0x0F, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
const uint8_t kIfvData[16] = {0x74, 0xD4, 0x06, 0x18, 0xDF, 0xCA, 0x09, 0x45,
                              0xA4, 0xBA, 0x9A, 0xAB, 0xCB, 0x96, 0xAA, 0xE8};

} // namespace

// Lays out four leading objects at 0, 68, 124 and 172, then the data objects. Each resize pads up
// to an absolute offset, so what was written before it must not be longer, or its tail would be
// cut off.
Bytes BuildIfv(const std::vector<AccessUnit>& video, const IfvOptions& options)
{
    Bytes b;
    PutGuid(&b, kIfvFile);
    PutLE32(&b, 68);
    b.resize(68, 0); // total size patched below
    PutGuid(&b, kIfvVideo);
    PutLE32(&b, 56);
    PutLE32(&b, 90);
    b.resize(68 + 36, 0);
    PutText(&b, options.fourCC);
    b.resize(68 + 56, 0);
    PutGuid(&b, kIfvAudio);
    PutLE32(&b, 48);
    b.resize(68 + 56 + 48, 0);
    PutGuid(&b, kIfvFourth);
    PutLE32(&b, 28);
    b.resize(kIfvFirstDataAt, 0);
    // Each data object holds its table and then its pictures.
    for (size_t nFirst = 0; nFirst < video.size(); nFirst += options.nPerObject) {
        const size_t nCount = std::min(options.nPerObject, video.size() - nFirst);
        size_t nBytes = 0;
        for (size_t i = nFirst; i < nFirst + nCount; ++i)
            nBytes += video[i].bytes.size();
        // An absolute file offset, taken before the object's header is appended since b.size() is
        // still the object's start. With four pictures the first lies 48 + 112 = 160 bytes behind
        // it.
        size_t nFrameAt = b.size() + 48 + 28 * nCount;
        PutGuid(&b, kIfvData);
        PutLE32(&b, static_cast<uint32_t>(48 + 28 * nCount + nBytes));
        Zeros(&b, 8);
        PutLE32(&b, static_cast<uint32_t>(nCount));
        Zeros(&b, 16);
        for (size_t i = nFirst; i < nFirst + nCount; ++i) {
            PutLE32(&b, static_cast<uint32_t>(nFrameAt));
            PutLE32(&b, static_cast<uint32_t>(video[i].bytes.size()));
            // Times are stored in units that the divisor 90 in the video object turns into
            // milliseconds: 3600 / 90 = 40 per picture.
            PutLE32(&b, static_cast<uint32_t>(3600 * i));
            Zeros(&b, 8);
            PutLE32(&b, video[i].bKey ? 3 : 1);
            Zeros(&b, 4);
            nFrameAt += video[i].bytes.size();
        }
        for (size_t i = nFirst; i < nFirst + nCount; ++i)
            Append(&b, video[i].bytes);
    }
    // The total is known only now, so it goes over the zeros left at offset 60, low byte first.
    const uint32_t nTotal = static_cast<uint32_t>(b.size());
    for (int k = 0; k < 4; ++k)
        b[60 + k] = static_cast<uint8_t>(nTotal >> (8 * k));
    return b;
}

} // namespace Vendor
} // namespace KavroTest
