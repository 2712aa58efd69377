// The stream-type detector: every rule on byte-built input, the start-code
// vote, the size it waits for, damaged input, and files made by ffmpeg fed in
// pieces the way the stream analyser feeds it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/QJAV/QJAVFrame.h"
#include "StreamAnalzyer/StreamParser.h"
#include "StreamAnalzyer/StreamTypeDetector.h"
#include "StreamAnalzyer/WXAV/WXAVFrame.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"

using namespace Kavro::StreamParser;

namespace {

const uint8_t FILL = 0xEE; // a byte no rule reacts to

// Little byte writer for the fixtures; positions are absolute.
struct Bytes {
    std::vector<uint8_t> v;

    Bytes& str(const char* s)
    {
        v.insert(v.end(), s, s + strlen(s));
        return *this;
    }
    Bytes& u8(uint8_t b)
    {
        v.push_back(b);
        return *this;
    }
    Bytes& raw(std::initializer_list<uint8_t> l)
    {
        v.insert(v.end(), l);
        return *this;
    }
    Bytes& le16(uint16_t x) { return u8(x & 0xFF).u8(x >> 8); }
    Bytes& le32(uint32_t x) { return le16(x & 0xFFFF).le16(x >> 16); }
    Bytes& be16(uint16_t x) { return u8(x >> 8).u8(x & 0xFF); }
    Bytes& be32(uint32_t x) { return be16(x >> 16).be16(x & 0xFFFF); }
    Bytes& fill(size_t n, uint8_t b = FILL)
    {
        v.insert(v.end(), n, b);
        return *this;
    }
    // Filler up to an absolute position.
    Bytes& to(size_t pos) { return fill(pos > v.size() ? pos - v.size() : 0); }
    // Overwrites bytes at an absolute position (growing as needed).
    Bytes& put(size_t pos, const Bytes& b)
    {
        if (v.size() < pos + b.v.size())
            v.resize(pos + b.v.size(), FILL);
        memcpy(v.data() + pos, b.v.data(), b.v.size());
        return *this;
    }
    Bytes& pad() { return to(4096); }
};

// One detection over all the bytes in a single piece. The bytes are copied
// into a buffer of exactly their size, so any read past them is caught.
int DetectOnce(const std::vector<uint8_t>& bytes, CStreamTypeDetector* pDetector = nullptr)
{
    CStreamTypeDetector local;
    CStreamTypeDetector& det = pDetector ? *pDetector : local;
    CLogicData data;
    EXPECT_EQ(data.Init(), 0);
    std::unique_ptr<uint8_t[]> buf(new uint8_t[bytes.size() + 1]);
    if (!bytes.empty())
        memcpy(buf.get(), bytes.data(), bytes.size());
    EXPECT_EQ(data.SetData(buf.get(), static_cast<int>(bytes.size())), 0);
    return det.Detect(&data);
}

// Feeds the bytes in pieces until a type comes out. Each piece lives in its
// own exact-size buffer until the next piece is given, as the analyser's
// input does. *pnFed receives the bytes given up to the answer.
int DetectFed(const std::vector<uint8_t>& bytes, size_t nPiece, size_t* pnFed = nullptr)
{
    CStreamTypeDetector det;
    CLogicData data;
    EXPECT_EQ(data.Init(), 0);
    std::unique_ptr<uint8_t[]> piece;
    int nType = 0;
    size_t off = 0;
    while (off < bytes.size() && nType == 0) {
        size_t n = std::min(nPiece, bytes.size() - off);
        std::unique_ptr<uint8_t[]> next(new uint8_t[n]);
        memcpy(next.get(), bytes.data() + off, n);
        EXPECT_EQ(data.SetData(next.get(), static_cast<int>(n)), 0);
        piece = std::move(next);
        off += n;
        nType = det.Detect(&data);
    }
    if (pnFed)
        *pnFed = off;
    return nType;
}

// A QJAV-layout header with a correct checksum.
Bytes FrameHeader(const char* magic, uint8_t type = 0xFD, int32_t total = 1000)
{
    Bytes b;
    b.str(magic)
        .u8(type)
        .u8(0)
        .u8(1)
        .u8(0)
        .le32(7)
        .le32(static_cast<uint32_t>(total))
        .le32(0)
        .le16(0)
        .u8(0);
    uint8_t sum = 0;
    for (uint8_t x : b.v)
        sum = static_cast<uint8_t>(sum + x);
    return b.u8(sum);
}

// n copies of a four-byte code, each followed by filler.
Bytes Repeated(uint32_t code, int n, size_t start = 16, size_t gap = 12)
{
    Bytes b;
    b.to(start);
    for (int i = 0; i < n; ++i)
        b.be32(code).fill(gap);
    return b.pad();
}

// Older-format block header at 100 whose body and end are found through the
// given layout offsets.
Bytes OldBlock(uint8_t id, int bodyOff, int lenOff)
{
    Bytes b;
    b.to(100).raw({0, 0, 1, id}).fill(20);
    b.put(100 + lenOff, Bytes().le32(8));
    b.put(100 + bodyOff, Bytes().be32(1));
    b.put(100 + bodyOff + 8, Bytes().be32(0x1FA));
    return b.pad();
}

// A chain of 00 00 01 F0 units, each pointing to the next at 8 + L; the last
// one points nowhere.
Bytes LinkedF0(int linking)
{
    Bytes b;
    b.to(10);
    for (int i = 0; i <= linking; ++i)
        b.raw({0, 0, 1, 0xF0, 0, 0}).le16(i < linking ? 4 : 0xEEEE).fill(4);
    return b.pad();
}

// Pack header, system header and PES packets whose lengths chain them.
Bytes ProgramStream(int pesCount, uint8_t stuffing = 0)
{
    Bytes b;
    b.raw({0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3,
           static_cast<uint8_t>(0xF8 | stuffing)});
    b.fill(stuffing, 0xFF);
    b.raw({0, 0, 1, 0xBB, 0, 12, 0x80, 0x01, 0x01, 0x04, 0xE1, 0xFF, 0xE0, 0xE0, 0x2E, 0xC0, 0xC0,
           0x20});
    for (int i = 0; i < pesCount; ++i)
        b.raw({0, 0, 1, 0xE0}).be16(20).fill(20, 0x11);
    return b.pad();
}

Bytes HikGroup(uint32_t kind, uint32_t resolution, uint16_t blockType, uint32_t blockLen)
{
    Bytes g;
    g.le32(1)
        .le32(0)
        .le32(0)
        .le32(kind)
        .le32(0x1001)
        .le32(resolution)
        .le32(0x1003)
        .le32(0x1019)
        .fill(12, 0)
        .le32(0);
    g.le16(blockType).fill(14, 0).le32(blockLen);
    return g;
}

struct RuleCase {
    const char* name;
    Bytes bytes;
    int expected;
};

std::vector<RuleCase> RuleCases()
{
    std::vector<RuleCase> c;
    auto add = [&](const char* name, const Bytes& b, int expected) {
        c.push_back({name, b, expected});
    };

    add("RIFF AVI", Bytes().str("RIFF").le32(1000).str("AVI LIST").pad(), 14);
    add("RIFF WAVE", Bytes().str("RIFF").le32(1000).str("WAVEfmt ").pad(), 17);
    add("RIFF other form", Bytes().str("RIFF").le32(1000).str("RMIDdata").pad(), 0);
    add("RIFF AVI as the last bytes", Bytes().to(4096 - 10).str("RIFF").le32(1000).str("AV"), 0);

    add("QJII at 0", Bytes().str("QJII").pad(), 8);
    add("QJII later", Bytes().to(50).str("QJII").pad(), 0);

    add("QJAV header", Bytes().to(30).put(30, FrameHeader("QJAV")).pad(), 8);
    add("qjav with a header's bytes", Bytes().to(30).put(30, FrameHeader("qjav", 0xF0)).pad(), 8);
    add("QJAV type 0x80", Bytes().put(30, FrameHeader("QJAV", 0x80)).pad(), 8);
    add("QJAV type 0x55", Bytes().put(30, FrameHeader("QJAV", 0x55)).pad(), 0);
    add("QJAV length 0xA00000", Bytes().put(30, FrameHeader("QJAV", 0xFC, 0xA00000)).pad(), 8);
    add("QJAV length 0xA00001", Bytes().put(30, FrameHeader("QJAV", 0xFC, 0xA00001)).pad(), 0);
    add("QJAV negative length", Bytes().put(30, FrameHeader("QJAV", 0xFC, -1)).pad(), 0);
    {
        Bytes bad = FrameHeader("QJAV");
        bad.v[23]++;
        add("QJAV checksum off by one", Bytes().put(30, bad).pad(), 0);
    }
    {
        Bytes cut = FrameHeader("QJAV");
        cut.v.resize(20);
        add("QJAV header cut by the end", Bytes().to(4076).put(4076, cut), 0);
    }

    add("old format FB, first layout", OldBlock(0xFB, 16, 12), 194);
    add("old format FD, second layout", OldBlock(0xFD, 8, 4).put(112, Bytes().le32(0xEEEEEEEE)),
        194);
    add("old format FB, third layout", OldBlock(0xFB, 20, 12).put(104, Bytes().le32(0xEEEEEEEE)),
        194);
    add("old format FA, first layout", OldBlock(0xFA, 8, 4), 194);
    add("old format FC, second layout", OldBlock(0xFC, 16, 12).put(104, Bytes().le32(0xEEEEEEEE)),
        194);
    add("old format FA, third layout", OldBlock(0xFA, 12, 4), 194);
    add("old format, end not a block", OldBlock(0xFB, 16, 12).put(124, Bytes().be32(0x1B3)), 0);
    add("data beginning 00 00 01 F0", Bytes().raw({0, 0, 1, 0xF0}).pad(), 194);
    add("data beginning 00 00 01 FC", Bytes().raw({0, 0, 1, 0xFC}).pad(), 194);
    add("data beginning 00 00 01 B3", Bytes().raw({0, 0, 1, 0xB3}).pad(), 0);

    add("QJPT linked", Bytes().to(40).str("QJPT").le32(8).fill(8).str("QJPT").pad(), 194);
    add("QJPT third sighting", Repeated(0x514A5054, 3), 194);
    add("QJPT two sightings", Repeated(0x514A5054, 2), 0);

    add("00 00 01 F2 sixth sighting", Repeated(0x1F2, 6), 194);
    add("00 00 01 F2 five sightings", Repeated(0x1F2, 5), 0);
    add("twelve linking F0 units", LinkedF0(12), 194);
    add("eleven linking F0 units", LinkedF0(11), 0);

    add("SSAV", Bytes().to(20).str("SSAV").fill(17).le32(30).fill(30).str("SSAV").pad(), 149);
    add("SSAV unlinked", Bytes().to(20).str("SSAV").fill(17).le32(31).fill(30).str("SSAV").pad(),
        0);

    add("program stream, four links", ProgramStream(3), 7);
    add("program stream with pack stuffing", ProgramStream(3, 5), 7);
    add("program stream, three links", ProgramStream(2), 0);
    add("PES length past the end", Bytes().to(4090).raw({0, 0, 1, 0xE0, 0, 9}), 0);

    const Bytes asf = Bytes().raw({0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E, 0xE4, 0x00,
                                   0xC0, 0x0C, 0x20, 0x53, 0x65});
    add("ASF file properties", Bytes().put(30, asf).pad(), 9);
    {
        Bytes off = asf;
        off.v[15] ^= 1;
        add("ASF GUID one bit off", Bytes().put(30, off).pad(), 0);
    }

    add("ftyp then mdat", Bytes().le32(0).str("ftyp").to(40).str("mdat").pad(), 15);
    add("moov twice", Bytes().to(8).str("moov").to(40).str("moov").pad(), 15);
    add("ftyp alone", Bytes().le32(0).str("ftyp").pad(), 0);

    add("EBML at 0", Bytes().raw({0x1A, 0x45, 0xDF, 0xA3}).pad(), 19);
    add("EBML later", Bytes().to(8).raw({0x1A, 0x45, 0xDF, 0xA3}).pad(), 0);
    add("4HKH at 0", Bytes().str("4HKH").pad(), 144);
    add("4HKH later", Bytes().to(4).str("4HKH").pad(), 0);
    add("HKH4 in stream order is no Hik header", Bytes().str("HKH4").pad(), 0);
    add("FLV at 0", Bytes().str("FLV").u8(1).pad(), 18);
    add("FLV later", Bytes().to(5).str("FLV").u8(1).pad(), 0);

    add("NWJK", Bytes().str("NWJK").le32(20).fill(3).u8(0x40).to(36).str("nwjk").pad(), 147);
    add("NWJK without 0x40", Bytes().str("NWJK").le32(20).fill(3).u8(0x41).to(36).str("nwjk").pad(),
        0);
    add("NWJK with the trailer reversed",
        Bytes().str("NWJK").le32(20).fill(3).u8(0x40).to(36).str("kjwn").pad(), 0);
    add("KJWN in stream order is no Liyuan frame",
        Bytes().str("KJWN").le32(20).fill(3).u8(0x40).to(36).str("nwjk").pad(), 0);

    {
        Bytes ts;
        for (int i = 0; i < 22; ++i)
            ts.u8(0x47).fill(187, 0x00);
        add("transport stream", ts.pad(), 12);
        // The first sync byte needs ten more packets inside the buffered bytes.
        Bytes late, early;
        late.to(4096 - 1880);
        for (int i = 0; i < 10; ++i)
            late.u8(0x47).fill(187, 0x00);
        late.pad();
        early.to(4096 - 1881);
        for (int i = 0; i < 11; ++i)
            early.u8(0x47).fill(187, 0x00);
        early.v.resize(4096);
        add("transport stream, last sync byte not buffered", late, 0);
        add("transport stream, last sync byte is the last byte", early, 12);
        // 192-byte packets: a time code before each; 204: parity behind each.
        Bytes m2ts, parity, odd;
        for (int i = 0; i < 20; ++i) {
            m2ts.raw({0x0E, 0xBF, 0x46, 0x22}).u8(0x47).fill(187, 0x00);
            parity.u8(0x47).fill(187, 0x00).fill(16, 0xAA);
            odd.u8(0x47).fill(189, 0x00);
        }
        add("transport stream of 192-byte packets", m2ts.pad(), 12);
        add("transport stream of 204-byte packets", parity.pad(), 12);
        add("sync bytes 190 bytes apart", odd.pad(), 0);
    }

    add("WXAV header", Bytes().put(30, FrameHeader("WXAV")).pad(), 150);
    add("wxav with a header's bytes", Bytes().put(30, FrameHeader("wxav", 0xF1)).pad(), 150);
    add("WXAV type 0x55", Bytes().put(30, FrameHeader("WXAV", 0x55)).pad(), 0);

    add("57 13 00 00 sixth sighting", Repeated(0x57130000, 6), 135);
    add("57 13 00 00 five sightings", Repeated(0x57130000, 5), 0);
    add("00 00 01 C7 sixth sighting", Repeated(0x1C7, 6), 129);
    add("00 00 01 C7 five sightings", Repeated(0x1C7, 5), 0);

    add("HHDV at 0", Bytes().str("HHDV").pad(), 130);
    add("00 00 01 0B block",
        Bytes().to(8).raw({0, 0, 1, 0x0B}).to(20).le32(0x06070809).to(48).le32(0x0A0B0C0D).pad(),
        130);
    add("00 00 01 0E block",
        Bytes().to(8).raw({0, 0, 1, 0x0E}).to(20).le32(0x06070809).to(48).le32(0x0A0B0C0D).pad(),
        130);
    add("00 00 01 0E wrong marks", Bytes().to(8).raw({0, 0, 1, 0x0E}).to(20).le32(0x06070809).pad(),
        0);

    add("DALI264", Bytes().to(9).str("DALI264").pad(), 133);
    add("DALIMP4", Bytes().to(9).str("DALIMP4").pad(), 133);
    add("DALI other", Bytes().to(9).str("DALIMP3").pad(), 0);
    add("55 AA AA 55 sixth sighting", Repeated(0x55AAAA55, 6), 133);
    add("55 AA AA 55 five sightings", Repeated(0x55AAAA55, 5), 0);

    add("LVFF then lvf", Bytes().to(8).str("LVFF").to(30).str("lvf ").pad(), 134);
    add("LVFF once", Bytes().to(8).str("LVFF").pad(), 0);
    add("pu80 third sighting", Repeated(0x70753830, 3), 138);
    add("pu80 two sightings", Repeated(0x70753830, 2), 0);
    add("01 00 00 00 linked block",
        Bytes().to(8).le32(1).le32(1).fill(8).le32(16).fill(4).fill(16).le32(1).le32(1).pad(), 138);
    add("01 00 00 00 block unlinked",
        Bytes().to(8).le32(1).le32(1).fill(8).le32(16).fill(4).fill(16).le32(1).le32(2).pad(), 0);

    add("STAR third sighting", Repeated(0x53544152, 3), 146);
    add("STAR two sightings", Repeated(0x53544152, 2), 0);
    add("FGGF second sighting", Repeated(0x46474746, 2), 146);
    add("FGGF once", Repeated(0x46474746, 1), 0);
    add("STAR then FGGF share a counter", Bytes().to(8).str("STAR").fill(8).str("FGGF").pad(), 146);

    add("JVS sixth sighting", Repeated(0x4A565300, 6), 142);
    add("JVS five sightings", Repeated(0x4A565301, 5), 0);

    add("MDVRX", Bytes().to(8).str("MDVRX").pad(), 137);
    add("MDVR and another byte", Bytes().to(8).str("MDVRA").pad(), 22);
    add("MDVR as the last bytes", Bytes().to(4092).str("MDVR"), 22);

    add("00 0D 53 54 linked",
        Bytes().to(8).raw({0, 0x0D, 0x53, 0x54}).le32(10).to(50).raw({0, 0x0D, 0x53, 0x54}).pad(),
        143);
    add("LAUNCHDIGITAL", Bytes().to(8).str("LAUNCHDIGITAL").pad(), 131);
    add("LAUNCHDIGITAL without 60 bytes", Bytes().to(4096 - 59).str("LAUNCHDIGITAL").pad(), 0);
    add("IFV GUID",
        Bytes()
            .to(8)
            .raw({0x11, 0xD2, 0xD3, 0xAB, 0xBA, 0xA9, 0xCF, 0x11, 0x8E, 0xE6, 0x00, 0xC0, 0x0C,
                  0x20, 0x53, 0x65})
            .pad(),
        140);

    add("RealMedia .RMF then PROP", Bytes().str(".RMF").be32(18).to(18).str("PROP").pad(), 30);
    add("RealMedia chunk not followed", Bytes().str(".RMF").be32(19).to(18).str("PROP").pad(), 0);
    add("RealMedia next chunk without 10 bytes",
        Bytes().to(4000).str("DATA").be32(87).to(4087).str("INDX").pad(), 0);

    add("10 00 09 02 fifth sighting", Repeated(0x10000902, 5), 139);
    add("10 00 09 02 and 90 00 09 02 mixed",
        Bytes()
            .to(8)
            .be32(0x10000902)
            .fill(8)
            .be32(0x90000902)
            .fill(8)
            .be32(0x10000902)
            .fill(8)
            .be32(0x90000902)
            .fill(8)
            .be32(0x90000902)
            .pad(),
        139);
    add("10 00 09 02 four sightings", Repeated(0x10000902, 4), 0);

    add("00 00 00 02 linked",
        Bytes().to(8).be32(2).fill(16).le32(4).fill(8).fill(4).be32(0x0001A000).pad(), 132);
    add("00 00 00 02 unlinked",
        Bytes().to(8).be32(2).fill(16).le32(4).fill(8).fill(4).be32(0x0001A001).pad(), 0);

    auto imkh = [](uint16_t kind, uint16_t sub) {
        return Bytes().to(8).str("IMKH").le32(0).le16(kind).le16(sub).fill(28, 0).pad();
    };
    add("IMKH kind 1", imkh(1, 0), 144);
    add("IMKH kind 2", imkh(2, 0), 145);
    add("IMKH kind 5", imkh(5, 0), 15);
    add("IMKH kind 6", imkh(6, 0), 9);
    add("IMKH kind 0, sub 3", imkh(0, 3), 21);
    add("IMKH kind 0, sub 0x100", imkh(0, 0x100), 22);
    add("IMKH kind 0, sub 7: scanning goes on", imkh(0, 7).put(100, asf), 9);
    add("IMKH kind 3", imkh(3, 0), 0);
    add("IMKH without 40 bytes", Bytes().to(4096 - 39).str("IMKH").le32(0).le16(1).pad(), 0);

    add("Hik group and picture block",
        Bytes().to(8).put(8, HikGroup(0x1000, 352 | (288u << 16), 0x1003, 152064)).pad(), 144);
    add("Hik picture block larger than the picture",
        Bytes().to(8).put(8, HikGroup(0x1000, 352 | (288u << 16), 0x1003, 152065)).pad(), 0);
    // Without a file header a resolution code leaves the size 0: audio blocks
    // pass, non-empty pictures do not.
    add("Hik resolution code, audio block",
        Bytes().to(8).put(8, HikGroup(0x1000, 0x1001, 0x1001, 10)).pad(), 144);
    add("Hik resolution code, picture block",
        Bytes().to(8).put(8, HikGroup(0x1000, 0x1001, 0x1003, 10)).pad(), 0);
    add("Hik group kind 0x1001, audio block",
        Bytes().to(8).put(8, HikGroup(0x1001, 0x1001, 0x1001, 1024)).pad(), 144);
    {
        // Passes the Pu8000 test as well: that rule comes first.
        Bytes g = HikGroup(0x1000, 352 | (288u << 16), 0x1003, 1000);
        Bytes both = Bytes().to(8).put(8, g);
        both.put(12, Bytes().le32(1));
        both.put(8 + 24 + 0x1001, Bytes().le32(1).le32(1));
        add("Pu8000 block before a Hik group", both.pad(), 138);
    }
    add("KAER at 0", Bytes().str("KAER").pad(), 148);
    add("KAER later", Bytes().to(4).str("KAER").pad(), 0);

    add("4095 bytes of AVI", Bytes().str("RIFF").le32(1000).str("AVI LIST").to(4095), 0);
    add("4096 bytes of AVI", Bytes().str("RIFF").le32(1000).str("AVI LIST").to(4096), 14);
    add("filler only", Bytes().pad(), 0);
    return c;
}

// Start codes 00 00 01 xx with filler between them.
Bytes StartCodes(const std::vector<uint8_t>& ids)
{
    Bytes b;
    b.to(16);
    for (uint8_t id : ids)
        b.raw({0, 0, 1, id}).fill(8);
    return b.pad();
}

// The start codes of one MPEG-2 picture of nRows slice rows (01 to nRows),
// with the sequence header, extension and GOP in front when bSequence.
std::vector<uint8_t> Mpeg2Picture(int nRows, bool bSequence)
{
    std::vector<uint8_t> ids;
    if (bSequence)
        ids = {0xB3, 0xB5, 0xB8};
    ids.push_back(0x00);
    ids.push_back(0xB5);
    for (int i = 1; i <= nRows; ++i)
        ids.push_back(static_cast<uint8_t>(i));
    return ids;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Fast start-code-rich noise that no rule and no vote takes: random bytes
// with a 00 00 01 0D code every 64 bytes (behind a fixed byte, so no random
// pair in front makes a rule's code such as 57 13 00 00).
class CNoise {
public:
    // n is a multiple of 64.
    void Fill(uint8_t* p, size_t n)
    {
        static const uint8_t kCode[5] = {0xAA, 0, 0, 1, 0x0D};
        for (size_t i = 0; i + 8 <= n; i += 8) {
            m_nState ^= m_nState << 13;
            m_nState ^= m_nState >> 7;
            m_nState ^= m_nState << 17;
            memcpy(p + i, &m_nState, 8);
        }
        for (size_t i = 0; i + 64 <= n; i += 64)
            memcpy(p + i, kCode, sizeof(kCode));
    }

private:
    uint64_t m_nState = 0x9E3779B97F4A7C15ull;
};

} // namespace

TEST(StreamTypeDetectorTest, RulesOnBuiltBytes)
{
    for (const RuleCase& c : RuleCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DetectOnce(c.bytes.v), c.expected) << c.name;
    }
}

// The QJAV header test (and its WXAV twin) on its own: type byte, length
// range and checksum; the magic is the caller's business.
TEST(StreamTypeDetectorTest, FrameHeaderTest)
{
    for (int type = 0; type < 256; ++type) {
        const bool known =
            type == 0x80 || type == 0xF0 || type == 0xF1 || (type >= 0xFB && type <= 0xFE);
        Bytes h = FrameHeader("ABCD", static_cast<uint8_t>(type));
        EXPECT_EQ(IsValidHeader(h.v.data()), known) << type;
        EXPECT_EQ(IsValidWXAVHeader(h.v.data()), known) << type;
    }
    for (int32_t len : {0, 32, 0xA00000})
        EXPECT_TRUE(IsValidHeader(FrameHeader("QJAV", 0xFD, len).v.data())) << len;
    for (int32_t len : {-1, 0xA00001, 0x7FFFFFFF})
        EXPECT_FALSE(IsValidHeader(FrameHeader("QJAV", 0xFD, len).v.data())) << len;
    Bytes h = FrameHeader("WXAV");
    h.v[23] = static_cast<uint8_t>(h.v[23] - 1);
    EXPECT_FALSE(IsValidWXAVHeader(h.v.data()));
    EXPECT_FALSE(IsValidHeader(nullptr));
    EXPECT_FALSE(IsValidWXAVHeader(nullptr));
}

// The vote over the start codes when no rule answered.
TEST(StreamTypeDetectorTest, StartCodeVote)
{
    struct VoteCase {
        const char* name;
        Bytes bytes;
        int expected;
    };
    const VoteCase cases[] = {
        {"three VOPs", StartCodes({0xB0, 0xB5, 0x00, 0x20, 0xB6, 0xB6, 0xB6}), 21},
        {"two VOPs", StartCodes({0xB0, 0xB5, 0x00, 0x20, 0xB6, 0xB6}), 0},
        // Pairs: B3 B5, B3 B8, B8 00, 00 B5, then 00 01 six times.
        {"ten MPEG-2 pairs",
         StartCodes({0xB3, 0xB5, 0xB3, 0xB8, 0x00, 0xB5, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00,
                     0x01, 0x00, 0x01, 0x00, 0x01}),
         25},
        {"nine MPEG-2 pairs",
         StartCodes({0xB3, 0xB5, 0xB3, 0xB8, 0x00, 0xB5, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00,
                     0x01, 0x00, 0x01}),
         0},
        // The byte before the first one counts as 00.
        {"ten pairs counting an implied 00",
         StartCodes({0x01, 0xB3, 0xB5, 0xB3, 0xB8, 0x00, 0xB5, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01,
                     0x00, 0x01, 0x00, 0x01}),
         25},
        {"the same without the first byte",
         StartCodes({0xB3, 0xB5, 0xB3, 0xB8, 0x00, 0xB5, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00,
                     0x01, 0x00, 0x01}),
         0},
        {"H.264 parameter sets and slices", StartCodes({0x67, 0x68, 0x65, 0x41, 0x41, 0x41, 0x41}),
         22},
        {"H.264 five counted", StartCodes({0x67, 0x68, 0x65, 0x41, 0x41, 0x41}), 0},
        {"H.264 slices before the parameter sets", StartCodes({0x41, 0x41, 0x41, 0x67, 0x68, 0x41}),
         0},
        {"H.264 slices before the parameter sets, one more",
         StartCodes({0x41, 0x41, 0x41, 0x67, 0x68, 0x41, 0x41}), 22},
        {"H.264 slices without parameter sets",
         StartCodes({0x65, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41}), 0},
        {"H.265 VPS SPS PPS", StartCodes({0x40, 0x42, 0x44}), 23},
        {"H.265 parameter sets interrupted", StartCodes({0x40, 0x42, 0x4E, 0x44}), 0},
        {"SVAC parameter sets and slices", StartCodes({0x1C, 0x20, 0x04, 0x08, 0x0C, 0x10, 0x04}),
         26},
        {"SVAC without parameter sets", StartCodes({0x04, 0x08, 0x0C, 0x10, 0x04, 0x04, 0x04}), 0},
        {"MPEG-4 before MPEG-2",
         StartCodes({0xB3, 0xB5, 0xB3, 0xB8, 0x00, 0xB5, 0x00, 0x01, 0x00, 0x01, 0x00,
                     0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0xB6, 0xB6, 0xB6}),
         21},
        {"MPEG-2 before H.264",
         StartCodes({0xB3, 0xB5, 0xB3, 0xB8, 0x00, 0xB5, 0x00, 0x01, 0x00, 0x01, 0x00,
                     0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x67, 0x68, 0x65}),
         25},
    };
    for (const VoteCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DetectOnce(c.bytes.v), c.expected);
    }
}

// MPEG-2 slice codes 01 to AF pass for H.264 and SVAC units, and one picture
// of 576 or 720 lines makes those tests hold. The vote used to decide on them
// at once, so small pieces gave H.264 or SVAC and large ones MPEG-2.
TEST(StreamTypeDetectorTest, MpegTwoSlicesDoNotPassForNalUnits)
{
    struct VoteCase {
        const char* name;
        std::vector<uint8_t> ids;
        int expected;
    };
    const std::vector<uint8_t> picture576 = Mpeg2Picture(36, true);
    const std::vector<uint8_t> picture720 = Mpeg2Picture(45, true);
    const VoteCase cases[] = {
        {"one picture of 576 lines waits", picture576, 0},
        {"one picture of 720 lines waits", picture720, 0},
        // Pairs: three for a picture behind a sequence header, one for any other.
        {"seven pictures of 576 lines",
         picture576 + Mpeg2Picture(36, false) + Mpeg2Picture(36, false) + Mpeg2Picture(36, false) +
             picture576 + Mpeg2Picture(36, false) + Mpeg2Picture(36, false),
         25},
        {"the first picture cut before its sequence header",
         Mpeg2Picture(45, false) + picture720 + Mpeg2Picture(45, false) + picture720 +
             Mpeg2Picture(45, false) + Mpeg2Picture(45, false),
         25},
    };
    for (const VoteCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DetectOnce(StartCodes(c.ids).v), c.expected);
        // In pieces of one code each the answer is the same.
        const Bytes bytes = StartCodes(c.ids);
        EXPECT_EQ(DetectFed(bytes.v, 12), c.expected);
    }
}

// The wait for MPEG-2 is bounded: a stream with a stray MPEG-2 pair is still
// taken for H.264 once enough other codes have been seen.
TEST(StreamTypeDetectorTest, WaitForMpegTwoIsBounded)
{
    const std::vector<uint8_t> h264 = {0x00, 0xB5, 0x67, 0x68, 0x65};
    const size_t nShort = CStreamTypeDetector::kMpeg2Patience - 100;
    EXPECT_EQ(DetectOnce(StartCodes(h264 + std::vector<uint8_t>(nShort, 0x41)).v), 0);
    EXPECT_EQ(
        DetectOnce(
            StartCodes(h264 + std::vector<uint8_t>(CStreamTypeDetector::kMpeg2Patience, 0x41)).v),
        22);
    // Without the stray pair nothing waits.
    EXPECT_EQ(DetectOnce(StartCodes({0x67, 0x68, 0x65, 0x41, 0x41, 0x41, 0x41}).v), 22);
}

// Detection used to keep every start code it met and to scan for ever. It
// now keeps a fixed window of codes and gives up after a fixed amount of data.
TEST(StreamTypeDetectorTest, GivesUpAfterTheLimitWithBoundedHistory)
{
    CStreamTypeDetector det;
    CLogicData data;
    ASSERT_EQ(data.Init(), 0);
    CNoise noise;
    std::vector<uint8_t> piece(64 * 1024);
    int64_t nFed = 0;
    while (!det.HasGivenUp() && nFed < 2 * CStreamTypeDetector::kGiveUpBytes) {
        noise.Fill(piece.data(), piece.size());
        ASSERT_EQ(data.SetData(piece.data(), static_cast<int>(piece.size())), 0);
        ASSERT_EQ(det.Detect(&data), 0) << "after " << nFed;
        nFed += static_cast<int64_t>(piece.size());
        EXPECT_LE(det.GetStartCodes().size(),
                  static_cast<size_t>(CStreamTypeDetector::kStartCodeWindow));
    }
    EXPECT_TRUE(det.HasGivenUp());
    EXPECT_LE(nFed, CStreamTypeDetector::kGiveUpBytes + static_cast<int64_t>(piece.size()));
    EXPECT_EQ(det.GetStartCodes().size(),
              static_cast<size_t>(CStreamTypeDetector::kStartCodeWindow));
    EXPECT_EQ(det.GetStartCodes().back(), 0x0D);

    // Given up for good: even a plain transport stream is no longer looked at,
    // and nothing is kept.
    Bytes ts;
    for (int i = 0; i < 40; ++i)
        ts.u8(0x47).fill(187, 0x00);
    ASSERT_EQ(data.SetData(ts.v.data(), static_cast<int>(ts.v.size())), 0);
    const int64_t nScanned = det.GetScannedBytes();
    EXPECT_EQ(det.Detect(&data), 0);
    EXPECT_EQ(det.GetScannedBytes(), nScanned);
    uint8_t* pRemain = nullptr;
    int nRemain = -1;
    ASSERT_EQ(data.GetRemainData(&pRemain, &nRemain), 0);
    EXPECT_EQ(nRemain, 0);
}

// Through a stream handle: 512 MB of such noise used to be scanned to the end
// while every start code piled up. Now each input gets 15, nothing beyond the
// undetected-input limit is kept, and after the detector's limit the input
// is dropped unscanned (later good data included).
TEST(StreamTypeDetectorTest, StreamHandleGivesUpOnNoise)
{
    const int h = ParserCreateStream(1 << 20);
    ASSERT_GT(h, 0);
    CNoise noise;
    std::vector<uint8_t> piece(1 << 20);
    for (int i = 0; i < 512; ++i) {
        noise.Fill(piece.data(), piece.size());
        ASSERT_EQ(15, ParserInputData(h, piece.data(), static_cast<int>(piece.size())))
            << "piece " << i;
        const uint8_t* pRemain = nullptr;
        int nRemain = -1;
        ASSERT_EQ(0, ParserGetRemainData(h, &pRemain, &nRemain));
        ASSERT_LE(nRemain, 2 << 20);
        if (i * piece.size() > static_cast<size_t>(CStreamTypeDetector::kGiveUpBytes)) {
            ASSERT_EQ(0, nRemain) << "piece " << i;
        }
    }
    Bytes ts;
    for (int i = 0; i < 40; ++i)
        ts.u8(0x47).fill(187, 0x00);
    EXPECT_EQ(15, ParserInputData(h, ts.v.data(), static_cast<int>(ts.v.size())));
    int nType = -1;
    EXPECT_EQ(0, ParserGetStreamType(h, &nType));
    EXPECT_EQ(0, nType);
    EXPECT_EQ(15, ParserGetLastError(h));
    EXPECT_EQ(0, ParserDestroy(h));
}

// The detector keeps its start codes and counters across calls: codes seen in
// one call count in the next.
TEST(StreamTypeDetectorTest, StateLastsAcrossCalls)
{
    CStreamTypeDetector det;
    EXPECT_EQ(DetectOnce(StartCodes({0xB6, 0xB6}).v, &det), 0);
    EXPECT_EQ(det.GetStartCodes(), (std::vector<uint8_t>{0xB6, 0xB6}));
    EXPECT_EQ(DetectOnce(StartCodes({0xB6}).v, &det), 21);

    CStreamTypeDetector sightings;
    EXPECT_EQ(DetectOnce(Repeated(0x57130000, 3).v, &sightings), 0);
    EXPECT_EQ(sightings.GetCounter(DETECT_COUNTER_H3C), 3);
    EXPECT_EQ(DetectOnce(Repeated(0x57130000, 3).v, &sightings), 135);
}

// Below 4096 buffered bytes nothing is scanned and everything is kept; the
// next piece completes the size. A code split across two pieces is seen.
TEST(StreamTypeDetectorTest, WaitsForEnoughBytesAndKeepsTheTail)
{
    Bytes ts;
    for (int i = 0; i < 22; ++i)
        ts.u8(0x47).fill(187, 0x00);
    ts.v.resize(4096);

    CStreamTypeDetector det;
    CLogicData data;
    ASSERT_EQ(data.Init(), 0);
    std::vector<uint8_t> first(ts.v.begin(), ts.v.end() - 1);
    ASSERT_EQ(data.SetData(first.data(), static_cast<int>(first.size())), 0);
    EXPECT_EQ(det.Detect(&data), 0);
    uint8_t* pRemain = nullptr;
    int nRemain = 0;
    ASSERT_EQ(data.GetRemainData(&pRemain, &nRemain), 0);
    EXPECT_EQ(nRemain, 4095);
    std::vector<uint8_t> second(ts.v.end() - 1, ts.v.end());
    ASSERT_EQ(data.SetData(second.data(), 1), 0);
    EXPECT_EQ(det.Detect(&data), 12);

    // Nothing conclusive: all but the last three scanned bytes are consumed.
    CStreamTypeDetector det2;
    CLogicData data2;
    ASSERT_EQ(data2.Init(), 0);
    std::vector<uint8_t> filler = Bytes().to(5000).v;
    filler[4997] = 'M';
    filler[4998] = 'D';
    filler[4999] = 'V';
    ASSERT_EQ(data2.SetData(filler.data(), 5000), 0);
    EXPECT_EQ(det2.Detect(&data2), 0);
    ASSERT_EQ(data2.GetRemainData(&pRemain, &nRemain), 0);
    EXPECT_EQ(nRemain, 3);
    std::vector<uint8_t> rest = Bytes().str("RX").to(4096).v;
    ASSERT_EQ(data2.SetData(rest.data(), static_cast<int>(rest.size())), 0);
    EXPECT_EQ(det2.Detect(&data2), 137); // "MDVRX" across the seam

    EXPECT_EQ(det2.Detect(nullptr), 0);
}

// Random bytes and every truncation of the built structures: no crash, no
// read past the buffer (the buffers are exact-size heap blocks under ASan).
TEST(StreamTypeDetectorTest, RandomAndTruncatedInputIsSafe)
{
    std::mt19937 rng(1234);
    for (int round = 0; round < 40; ++round) {
        std::vector<uint8_t> bytes(rng() % 20000);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 3 : rng()); // many 00/01/02
        size_t piece = 1 + rng() % 5000;
        int type = DetectFed(bytes, piece);
        EXPECT_GE(type, 0);
    }
    // Each structure placed at the very end of the buffered bytes, cut short.
    for (const RuleCase& c : RuleCases()) {
        std::vector<uint8_t> body(c.bytes.v.begin(), c.bytes.v.end());
        while (!body.empty() && body.back() == FILL)
            body.pop_back();
        while (!body.empty() && body.front() == FILL)
            body.erase(body.begin());
        // Headers the rules read are at most 68 bytes long.
        for (size_t cut = 1; cut <= body.size() && cut <= 72; ++cut) {
            std::vector<uint8_t> bytes(4096, FILL);
            bytes.insert(bytes.end(), body.begin(), body.begin() + cut);
            DetectOnce(bytes);
        }
    }
    for (size_t n : {0, 1, 3, 4, 4095})
        EXPECT_EQ(DetectOnce(std::vector<uint8_t>(n, 0x47)), 0);
}

namespace {

struct MediaCase {
    const char* file;
    std::vector<std::string> args;
    int expected;
};

std::vector<std::string> Video(const char* size, const char* seconds)
{
    return {"-f", "lavfi", "-i", std::string("testsrc=size=") + size + ":rate=25", "-t", seconds};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// Files made by ffmpeg, fed 1000 bytes at a time as the stream analyser
// would, until a type is known.
TEST(StreamTypeDetectorTest, FilesMadeByFfmpeg)
{
    if (!KavroTest::haveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not found";
    const std::vector<std::string> audio = {
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "1"};
    const MediaCase cases[] = {
        {"detect.ts",
         Video("176x144", "1") + std::vector<std::string>{"-c:v", "mpeg2video", "-f", "mpegts"},
         12},
        {"detect.vob",
         Video("176x144", "1") + std::vector<std::string>{"-c:v", "mpeg2video", "-f", "vob"}, 7},
        {"detect.avi",
         Video("176x144", "1") + std::vector<std::string>{"-c:v", "mpeg4", "-f", "avi"}, 14},
        {"detect.wav", audio + std::vector<std::string>{"-f", "wav"}, 17},
        {"detect.flv",
         Video("176x144", "1") + std::vector<std::string>{"-c:v", "flv1", "-f", "flv"}, 18},
        {"detect.mp4",
         Video("176x144", "1") + std::vector<std::string>{"-c:v", "mpeg4", "-f", "mp4"}, 15},
        {"detect.mkv",
         Video("176x144", "1") + std::vector<std::string>{"-c:v", "mpeg4", "-f", "matroska"}, 19},
        {"detect.asf",
         Video("176x144", "1") + std::vector<std::string>{"-c:v", "msmpeg4", "-f", "asf"}, 9},
        {"detect.rm",
         Video("176x144", "1") + audio +
             std::vector<std::string>{"-c:v", "rv10", "-c:a", "ac3", "-ar", "44100", "-f", "rm"},
         30},
        {"detect.h264",
         Video("176x144", "2") + std::vector<std::string>{"-c:v", "libx264", "-f", "h264"}, 22},
        {"detect.h265",
         Video("176x144", "2") + std::vector<std::string>{"-c:v", "libx265", "-x265-params",
                                                          "log-level=error", "-f", "hevc"},
         23},
        {"detect.m2v",
         Video("176x112", "2") + std::vector<std::string>{"-c:v", "mpeg2video", "-f", "mpeg2video"},
         25},
        {"detect.m4v",
         Video("176x144", "2") + std::vector<std::string>{"-c:v", "mpeg4", "-f", "m4v"}, 21},
    };
    for (const MediaCase& c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = KavroTest::makeMedia(c.file, c.args);
        ASSERT_FALSE(path.empty());
        bool ok = false;
        std::vector<uint8_t> bytes = KavroTest::readFile(path, &ok);
        ASSERT_TRUE(ok);
        size_t fed = 0;
        EXPECT_EQ(DetectFed(bytes, 1000, &fed), c.expected)
            << "after " << fed << " of " << bytes.size() << " bytes";
    }
}
