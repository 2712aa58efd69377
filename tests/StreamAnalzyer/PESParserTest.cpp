// CPESParser: PTS, payload location with the maker's private flags, packet
// lengths and the start-code tests, on byte-built PES packets.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "StreamAnalzyer/MPEG-2/PESParser.h"

using namespace Kavro::StreamParser;

namespace {

// A PES packet: header flags byte 7, the optional header bytes and the
// payload; PES_packet_length counts them unless lengthField >= 0.
std::vector<uint8_t> makePes(uint8_t flags7, const std::vector<uint8_t>& header,
                             const std::vector<uint8_t>& payload, int lengthField = -1,
                             uint8_t flags6 = 0x80, uint8_t streamId = 0xE0)
{
    // The length counts what follows its own two bytes: 3 for both flag bytes and the
    // header-length byte, then header data and payload. Five header bytes and five payload bytes
    // give 13, in a packet of 19 bytes.
    const int nLen =
        lengthField >= 0 ? lengthField : static_cast<int>(3 + header.size() + payload.size());
    // Nine fixed bytes, with the length high byte first. Byte 8 always states the real header
    // size, even when lengthField overrides the packet length, so the payload begins at 9 +
    // header.size().
    std::vector<uint8_t> v = {0x00,
                              0x00,
                              0x01,
                              streamId,
                              static_cast<uint8_t>(nLen >> 8),
                              static_cast<uint8_t>(nLen),
                              flags6,
                              flags7,
                              static_cast<uint8_t>(header.size())};
    v.insert(v.end(), header.begin(), header.end());
    v.insert(v.end(), payload.begin(), payload.end());
    return v;
}

// Holds no 00 00 01, so a search for start codes cannot stop inside it.
const std::vector<uint8_t> kPayload = {0x11, 0x22, 0x33, 0x44, 0x55};

} // namespace

TEST(PESParser, GetPTS)
{
    struct Case {
        uint8_t flags7;
        std::vector<uint8_t> header;
        int len; // bytes given; -1 = the whole packet
        bool ok;
        uint64_t pts;
    };
    // A PTS is 33 bits in five bytes, split 3, 15 and 15 with a marker bit after each part. For 21
    // 00 05 BF 21 the parts give 2 << 15 = 65536, 0xBF << 7 = 24448 and 0x21 >> 1 = 16, together
    // 90000. The row cut to 12 bytes has only three of the five PTS bytes, which end at 14.
    const Case cases[] = {
        {0x80, {0x21, 0x00, 0x01, 0x00, 0x01}, -1, true, 0},
        {0x80, {0x2F, 0xFF, 0xFF, 0xFF, 0xFF}, -1, true, 0x1FFFFFFFFull},
        {0x80, {0x21, 0x00, 0x05, 0xBF, 0x21}, -1, true, 90000},
        // PTS and DTS: the PTS comes first.
        {0xC0, {0x31, 0x00, 0x05, 0xBF, 0x21, 0x11, 0x00, 0x01, 0x00, 0x01}, -1, true, 90000},
        {0x40, {0x21, 0x00, 0x05, 0xBF, 0x21}, -1, false, 0}, // flags 1: forbidden, no PTS
        {0x00, {0x21, 0x00, 0x05, 0xBF, 0x21}, -1, false, 0},
        {0x80, {0x21, 0x00, 0x05, 0xBF}, -1, false, 0},       // header area below 5 bytes
        {0x80, {0x21, 0x00, 0x05, 0xBF, 0x21}, 12, false, 0}, // header cut
        {0x80, {0x21, 0x00, 0x05, 0xBF, 0x21}, 8, false, 0},  // below 9 bytes
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> p = makePes(c.flags7, c.header, kPayload);
        // Starts at a value no row expects, so the row whose PTS is 0 passes only if GetPTS really
        // wrote it.
        uint64_t pts = 12345;
        const int len = c.len < 0 ? static_cast<int>(p.size()) : c.len;
        // The cast makes a failure print the flags as a number; a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(c.ok, CPESParser::GetPTS(p.data(), len, &pts)) << int(c.flags7) << " " << len;
        // On failure the output is left unchecked; the 0 in those rows is only a filler.
        if (c.ok) {
            EXPECT_EQ(c.pts, pts);
        }
    }
    uint64_t pts = 0;
    EXPECT_FALSE(CPESParser::GetPTS(nullptr, 20, &pts));
}

TEST(PESParser, PayloadAndPrivateFlags)
{
    struct Case {
        uint8_t flags7;
        std::vector<uint8_t> header;
        // Bit 0x08 of this byte is what comes back as the priority: 0x88 gives 1, 0x80 gives 0.
        uint8_t flags6;
        uint8_t privateFlags;
        uint8_t priority;
    };
    const std::vector<uint8_t> pts = {0x21, 0x00, 0x01, 0x00, 0x01};
    std::vector<uint8_t> ptsPlus = pts;
    ptsPlus.push_back(0x06); // low bits 10: continues the previous frame
    std::vector<uint8_t> ptsDts = {0x31, 0, 1, 0, 1, 0x11, 0, 1, 0, 1};
    std::vector<uint8_t> ptsDtsPlus = ptsDts;
    ptsDtsPlus.push_back(0xFD); // low bits 01: more packets follow
    // The private byte is the header byte right after the timestamps: at 0 without any, 5 after a
    // PTS, 10 after PTS and DTS. The result is 0x80 plus its low two bits, so 0x06 gives 0x82 and
    // 0xFD gives 0x81. A header that ends with its timestamps gives 0, which the 0x80 bit tells
    // apart from a byte that is there with low bits 00.
    const Case cases[] = {
        {0x00, {}, 0x80, 0x00, 0},      {0x00, {0x03}, 0x88, 0x83, 1},
        {0x80, pts, 0x80, 0x00, 0},     {0x80, ptsPlus, 0x88, 0x82, 1},
        {0xC0, ptsDts, 0x80, 0x00, 0},  {0xC0, ptsDtsPlus, 0x80, 0x81, 0},
        {0x40, ptsPlus, 0x80, 0x00, 0}, // flags 1 never carries them
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> p = makePes(c.flags7, c.header, kPayload, -1, c.flags6);
        PESPayloadInfo info = {};
        EXPECT_EQ(static_cast<int>(p.size()),
                  CPESParser::GetPayloadWithParse(p.data(), static_cast<int>(p.size()), &info));
        // The payload pointer points into the caller's buffer, so it is valid only as long as that
        // buffer is.
        ASSERT_EQ(p.data() + 9 + c.header.size(), info.pPayload);
        EXPECT_EQ(5, info.nPayloadLen);
        EXPECT_EQ(c.privateFlags, info.byPrivateFlags) << int(c.flags7) << " " << c.header.size();
        EXPECT_EQ(c.priority, info.byPriority);
    }
}

TEST(PESParser, PayloadLengthChecks)
{
    // A packet followed by more bytes: only its own payload.
    std::vector<uint8_t> p = makePes(0x00, {}, kPayload);
    const size_t whole = p.size();
    // The start of an audio packet; the return value must stay at 14, where the next parse would
    // begin.
    p.insert(p.end(), {0x00, 0x00, 0x01, 0xC0, 0x00, 0x00});
    PESPayloadInfo info = {};
    EXPECT_EQ(static_cast<int>(whole),
              CPESParser::GetPayloadWithParse(p.data(), static_cast<int>(p.size()), &info));
    EXPECT_EQ(5, info.nPayloadLen);

    // PES_packet_length beyond the input: the payload ends at the next PES
    // start code (0x1BC..0x1FF; a pack start does not count), or at the end.
    std::vector<uint8_t> longer = makePes(0x00, {}, {0x11, 0x00, 0x00, 0x01, 0xBA, 0x22}, 300);
    // 15 bytes, though the length field claims 306. The pack start code inside the payload must be
    // passed over, and the video packet added next ends the search.
    const size_t firstLen = longer.size();
    longer.insert(longer.end(), {0x00, 0x00, 0x01, 0xE0, 0x00, 0x03, 0x80, 0x00, 0x00});
    // Cleared before each call so that a result of the call before cannot satisfy the checks.
    info = {};
    EXPECT_EQ(
        static_cast<int>(firstLen),
        CPESParser::GetPayloadWithParse(longer.data(), static_cast<int>(longer.size()), &info));
    EXPECT_EQ(6, info.nPayloadLen);
    std::vector<uint8_t> alone = makePes(0x00, {}, kPayload, 300);
    info = {};
    EXPECT_EQ(static_cast<int>(alone.size()),
              CPESParser::GetPayloadWithParse(alone.data(), static_cast<int>(alone.size()), &info));
    EXPECT_EQ(5, info.nPayloadLen);

    struct Bad {
        const char* what;
        std::vector<uint8_t> bytes;
        int len;
    };
    // Each row fails with 4 and no payload. In the second, a length of 4 leaves one byte for
    // header data while byte 8 claims eight. In the third the header ends at 14, the size of the
    // input, and an empty payload counts as failure.
    const Bad bad[] = {
        {"unbounded video packet", makePes(0x00, {}, kPayload, 0), -1},
        {"header data beyond the packet", makePes(0x80, {0x21, 0, 1, 0, 1, 0, 0, 0}, {}, 4), -1},
        {"header data reaches the end of the input", makePes(0x80, {0x21, 0, 1, 0, 1}, {}), -1},
        {"below 9 bytes", makePes(0x00, {}, kPayload), 8},
    };
    for (const Bad& b : bad) {
        std::vector<uint8_t> bytes = b.bytes;
        info = {};
        const int len = b.len < 0 ? static_cast<int>(bytes.size()) : b.len;
        EXPECT_EQ(4, CPESParser::GetPayloadWithParse(bytes.data(), len, &info)) << b.what;
        EXPECT_EQ(nullptr, info.pPayload) << b.what;
    }
    info = {};
    EXPECT_EQ(4, CPESParser::GetPayloadWithParse(nullptr, 20, &info));
}

TEST(PESParser, OnePESAndPacketLength)
{
    std::vector<uint8_t> p = makePes(0x80, {0x21, 0, 1, 0, 1}, kPayload);
    uint8_t* payload = nullptr;
    int len = 0;
    ASSERT_TRUE(
        CPESParser::GetPayloadForOnePES(p.data(), static_cast<int>(p.size()), &payload, &len));
    EXPECT_EQ(p.data() + 14, payload);
    EXPECT_EQ(5, len);
    // A length field that disagrees only warns: the input decides.
    std::vector<uint8_t> q = makePes(0x00, {}, kPayload, 100);
    ASSERT_TRUE(
        CPESParser::GetPayloadForOnePES(q.data(), static_cast<int>(q.size()), &payload, &len));
    EXPECT_EQ(5, len);
    // 14 bytes end with the header and leave no payload; 8 bytes lack the header-length byte.
    EXPECT_FALSE(CPESParser::GetPayloadForOnePES(p.data(), 14, &payload, &len));
    EXPECT_FALSE(CPESParser::GetPayloadForOnePES(p.data(), 8, &payload, &len));

    EXPECT_EQ(static_cast<int>(p.size()),
              CPESParser::GetPESPacketLength(p.data(), static_cast<int>(p.size())));
    // The whole packet must be in the input: 18 of 19 bytes give 4, where GetPayloadWithParse
    // accepts a length beyond the end.
    EXPECT_EQ(4, CPESParser::GetPESPacketLength(p.data(), static_cast<int>(p.size()) - 1));
    // Five bytes hold only the first half of the length field.
    EXPECT_EQ(4, CPESParser::GetPESPacketLength(p.data(), 5));
    EXPECT_EQ(4, CPESParser::GetPESPacketLength(nullptr, 100));
}

TEST(PESParser, StartCodes)
{
    // Codes stand at 0, 4, 8, 12 and 16; the first three (BA, BB, 00) lie below the PES range.
    const std::vector<uint8_t> d = {0x00, 0x00, 0x01, 0xBA, 0x00, 0x00, 0x01, 0xBB, 0x00, 0x00,
                                    0x01, 0x00, 0x00, 0x00, 0x01, 0xBC, 0x00, 0x00, 0x01, 0xFF};
    const int n = static_cast<int>(d.size());
    EXPECT_EQ(12, CPESParser::FindNextPESStartCode(d.data(), n, 0));
    // The search includes its start position, so a caller looking for the following packet must
    // start past the current code.
    EXPECT_EQ(12, CPESParser::FindNextPESStartCode(d.data(), n, 12));
    EXPECT_EQ(16, CPESParser::FindNextPESStartCode(d.data(), n, 13));
    // Nothing found returns the length given, which serves directly as the end of the data.
    EXPECT_EQ(n, CPESParser::FindNextPESStartCode(d.data(), n, 17));
    EXPECT_EQ(n - 1, CPESParser::FindNextPESStartCode(d.data(), n - 1, 13)); // code cut by the end

    struct Code {
        uint32_t code;
        bool pes, audio, video, private1;
    };
    // Values on both sides of each range's limits. 0x2E0 shows that the whole code is compared: a
    // test of the low byte alone would take it for video.
    const Code codes[] = {
        {0x1BA, false, false, false, false}, {0x1BB, false, false, false, false},
        {0x1BC, true, false, false, false},  {0x1BD, true, false, false, true},
        {0x1BF, true, false, false, false},  {0x1C0, true, true, false, false},
        {0x1DF, true, true, false, false},   {0x1E0, true, false, true, false},
        {0x1EF, true, false, true, false},   {0x1F0, true, false, false, false},
        {0x1FF, true, false, false, false},  {0x200, false, false, false, false},
        {0x2E0, false, false, false, false},
    };
    for (const Code& c : codes) {
        EXPECT_EQ(c.pes, CPESParser::IsPESStartCode(c.code)) << std::hex << c.code;
        EXPECT_EQ(c.audio, CPESParser::IsAudioStartCode(c.code)) << std::hex << c.code;
        EXPECT_EQ(c.video, CPESParser::IsVideoStartCode(c.code)) << std::hex << c.code;
        EXPECT_EQ(c.private1, CPESParser::IsPrivateStream1Code(c.code)) << std::hex << c.code;
    }
}
