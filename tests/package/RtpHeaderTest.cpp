// The RTP header field routines: layout and byte order of every field, the
// bits each setter leaves alone, bounds, and reading the RTP packer's output.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "PackageTestUtil.h"
#include "package/RtpHeader.h"
#include "package/RtpPacket.h"

using namespace Kavro::StreamPackage;
namespace Rtp = Kavro::StreamPackage::RtpHeaderAccessors;

namespace {

typedef std::vector<uint8_t> Bytes;

} // namespace

// The setters run in order of dependence. SetVersion resets the rest of byte 0, so it comes first;
// the CSRC count must be set before SetCsrc accepts an index; and the places of the extension and
// payload follow from the count and the extension bit.
TEST(RtpHeaderTest, EveryFieldRoundTrips)
{
    Bytes buf(64, 0xEE);
    uint8_t* p = buf.data();
    const size_t n = buf.size();
    ASSERT_TRUE(Rtp::SetVersion(p, n, 2));
    ASSERT_TRUE(Rtp::SetPadding(p, n, true));
    ASSERT_TRUE(Rtp::SetExtension(p, n, true));
    ASSERT_TRUE(Rtp::SetCsrcCount(p, n, 2));
    ASSERT_TRUE(Rtp::SetMarker(p, n, true));
    ASSERT_TRUE(Rtp::SetPayloadType(p, n, 96));
    ASSERT_TRUE(Rtp::SetSequence(p, n, 0xBEEF));
    ASSERT_TRUE(Rtp::SetTimeStamp(p, n, 0x01020304));
    ASSERT_TRUE(Rtp::SetSsrc(p, n, 0xA1B2C3D4));
    ASSERT_TRUE(Rtp::SetCsrc(p, n, 0, 0x11223344));
    ASSERT_TRUE(Rtp::SetCsrc(p, n, 1, 0x55667788));
    ASSERT_TRUE(Rtp::SetExtensionProfile(p, n, 0xABCD));
    const Bytes ext = {1, 2, 3, 4, 5};
    // Five bytes are padded with zeros to two 32-bit words, so the length field becomes 2 and the
    // data takes bytes 24 to 31.
    ASSERT_TRUE(Rtp::SetExtensionData(p, n, ext.data(), ext.size()));
    const Bytes payload = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x00};
    size_t nPacket = 0;
    ASSERT_TRUE(Rtp::SetPayload(p, n, payload.data(), payload.size(), &nPacket));
    // 12 fixed bytes + 2 * 4 of CSRCs + 4 of extension header + 8 of extension data + 6 of payload
    // = 38.
    ASSERT_EQ(nPacket, 38u);
    // The count goes into the last byte of the length passed in, so this call needs nPacket and
    // not the buffer size. The two zeros that end the payload serve as the padding and become 00
    // 02.
    ASSERT_TRUE(Rtp::SetPaddingCount(p, nPacket, 2));

    // Byte 0 is version 2 (0x80), padding (0x20), extension (0x10) and count 2, together 0xB2.
    // Byte 1 is the marker (0x80) with type 96 (0x60), together 0xE0.
    const Bytes expect = {0xB2, 0xE0, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04, 0xA1, 0xB2,
                          0xC3, 0xD4, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                          0xAB, 0xCD, 0x00, 0x02, 1,    2,    3,    4,    5,    0,
                          0,    0,    0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x02};
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 38), expect);
    EXPECT_EQ(buf[38], 0xEE); // nothing past the packet

    EXPECT_EQ(Rtp::GetVersion(p, nPacket), 2);
    EXPECT_TRUE(Rtp::GetPadding(p, nPacket));
    EXPECT_TRUE(Rtp::GetExtension(p, nPacket));
    EXPECT_EQ(Rtp::GetCsrcCount(p, nPacket), 2);
    EXPECT_TRUE(Rtp::GetMarker(p, nPacket));
    EXPECT_EQ(Rtp::GetPayloadType(p, nPacket), 96);
    EXPECT_EQ(Rtp::GetSequence(p, nPacket), 0xBEEF);
    EXPECT_EQ(Rtp::GetTimeStamp(p, nPacket), 0x01020304u);
    EXPECT_EQ(Rtp::GetSsrc(p, nPacket), 0xA1B2C3D4u);
    EXPECT_EQ(Rtp::GetCsrc(p, nPacket, 0), 0x11223344u);
    EXPECT_EQ(Rtp::GetCsrc(p, nPacket, 1), 0x55667788u);
    EXPECT_EQ(Rtp::GetCsrc(p, nPacket, 2), 0u); // beyond the count
    EXPECT_EQ(Rtp::GetExtensionProfile(p, nPacket), 0xABCD);
    EXPECT_EQ(Rtp::GetExtensionLength(p, nPacket), 2);
    size_t nExt = 0;
    EXPECT_EQ(Rtp::GetExtensionData(p, nPacket, &nExt), p + 24);
    EXPECT_EQ(nExt, 8u);
    EXPECT_EQ(Rtp::GetHeaderLength(p, nPacket), 32u);
    size_t nPayload = 0;
    EXPECT_EQ(Rtp::GetPayload(p, nPacket, &nPayload), p + 32);
    // The size still includes the padding: 38 - 32 = 6, of which two bytes are 00 02. A reader who
    // wants the data alone has to take the count off.
    EXPECT_EQ(nPayload, 6u);

    // Without the extension bit the extension is not there.
    ASSERT_TRUE(Rtp::SetExtension(p, nPacket, false));
    // The result -1 keeps a missing extension apart from a profile of 0.
    EXPECT_EQ(Rtp::GetExtensionProfile(p, nPacket), -1);
    EXPECT_EQ(Rtp::GetExtensionLength(p, nPacket), 0);
    EXPECT_EQ(Rtp::GetExtensionData(p, nPacket, &nExt), nullptr);
    // With the bit off the header ends after the two CSRCs, 12 + 8 = 20, although the extension
    // bytes are still in the buffer.
    EXPECT_EQ(Rtp::GetHeaderLength(p, nPacket), 20u);
}

TEST(RtpHeaderTest, SettersTouchOnlyTheirBits)
{
    // The expected bytes start from 0xFF. Writing CSRC count 1 must give 0xF1, where an OR would
    // leave 0xFF; payload type 8 next to a set marker gives 0x88.
    const struct {
        const char* pName;
        std::function<bool(uint8_t*, size_t)> set;
        uint8_t byte0, byte1;
    } cases[] = {
        {"version clears the flags and count",
         [](uint8_t* p, size_t n) { return Rtp::SetVersion(p, n, 2); }, 0x80, 0xFF},
        {"csrc count replaced, not ORed",
         [](uint8_t* p, size_t n) { return Rtp::SetCsrcCount(p, n, 1); }, 0xF1, 0xFF},
        {"padding cleared", [](uint8_t* p, size_t n) { return Rtp::SetPadding(p, n, false); }, 0xDF,
         0xFF},
        {"extension cleared", [](uint8_t* p, size_t n) { return Rtp::SetExtension(p, n, false); },
         0xEF, 0xFF},
        {"marker cleared, payload type kept",
         [](uint8_t* p, size_t n) { return Rtp::SetMarker(p, n, false); }, 0xFF, 0x7F},
        {"payload type, marker kept",
         [](uint8_t* p, size_t n) { return Rtp::SetPayloadType(p, n, 8); }, 0xFF, 0x88},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pName);
        // With all bits set, one cleared by mistake shows, also in the ten bytes after the flags.
        Bytes buf(12, 0xFF);
        ASSERT_TRUE(c.set(buf.data(), buf.size()));
        EXPECT_EQ(buf[0], c.byte0);
        EXPECT_EQ(buf[1], c.byte1);
        EXPECT_EQ(Bytes(buf.begin() + 2, buf.end()), Bytes(10, 0xFF));
    }
}

TEST(RtpHeaderTest, FieldsOutsideTheBufferAreNeitherReadNorWritten)
{
    const Bytes nine = {9, 9, 9, 9, 9, 9, 9, 9, 9};
    // The lengths fall just short of the field. The sequence ends at byte 3 and gets 3 bytes, the
    // second CSRC fills bytes 16 to 19 and gets 19, nine extension bytes start at 16 and get 24 in
    // all, and a payload of 9 after 12 header bytes needs 21 and gets 20.
    const struct {
        const char* pName;
        uint8_t byte0; // flags and CSRC count of the header
        size_t nLen;   // the length the routine is given
        std::function<bool(uint8_t*, size_t)> set;
    } cases[] = {
        {"sequence", 0x80, 3, [](uint8_t* p, size_t n) { return Rtp::SetSequence(p, n, 1); }},
        {"ssrc", 0x80, 11, [](uint8_t* p, size_t n) { return Rtp::SetSsrc(p, n, 1); }},
        {"csrc beyond the count", 0x81, 40,
         [](uint8_t* p, size_t n) { return Rtp::SetCsrc(p, n, 1, 1); }},
        {"csrc past the end", 0x82, 19,
         [](uint8_t* p, size_t n) { return Rtp::SetCsrc(p, n, 1, 1); }},
        {"extension length past the end", 0x90, 15,
         [](uint8_t* p, size_t n) { return Rtp::SetExtensionLength(p, n, 4); }},
        {"extension data past the end", 0x90, 24,
         [&](uint8_t* p, size_t n) {
             return Rtp::SetExtensionData(p, n, nine.data(), nine.size());
         }},
        {"payload past the capacity", 0x80, 20,
         [&](uint8_t* p, size_t n) {
             return Rtp::SetPayload(p, n, nine.data(), nine.size(), nullptr);
         }},
        {"padding count without the padding bit", 0x80, 40,
         [](uint8_t* p, size_t n) { return Rtp::SetPaddingCount(p, n, 3); }},
        {"null buffer", 0x80, 40,
         [](uint8_t*, size_t n) { return Rtp::SetVersion(nullptr, n, 2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pName);
        // The buffer is longer than the largest length passed, 40, so a write past that length
        // lands in the test's own memory and shows up in the comparison.
        Bytes buf(48, 0);
        buf[0] = c.byte0;
        const Bytes before = buf;
        EXPECT_FALSE(c.set(buf.data(), c.nLen));
        EXPECT_EQ(buf, before);
    }

    Bytes buf(48, 0);
    uint8_t* p = buf.data();
    p[0] = 0x90;
    p[15] = 3; // three extension words: the header needs 28 bytes
    // The SSRC takes bytes 8 to 11 and the time stamp bytes 4 to 7, so both lengths here are one
    // byte short.
    EXPECT_EQ(Rtp::GetSsrc(p, 11), 0u);
    EXPECT_EQ(Rtp::GetTimeStamp(p, 7), 0u);
    EXPECT_EQ(Rtp::GetPayloadType(p, 1), 0);
    EXPECT_EQ(Rtp::GetHeaderLength(p, 14), 0u); // the extension header is cut
    // The declared length comes back even when it exceeds the 20 bytes given. Compare it with the
    // buffer size before using it as an offset; 0 means the length could not be worked out.
    EXPECT_EQ(Rtp::GetHeaderLength(p, 20), 28u);
    // The preset 99 proves that a failing getter writes 0 to the size and does not leave it alone.
    size_t nOut = 99;
    EXPECT_EQ(Rtp::GetExtensionData(p, 20, &nOut), nullptr);
    EXPECT_EQ(nOut, 0u);
    nOut = 99;
    EXPECT_EQ(Rtp::GetPayload(p, 20, &nOut), nullptr);
    EXPECT_EQ(nOut, 0u);
    EXPECT_EQ(Rtp::GetVersion(nullptr, 12), 0);
    EXPECT_EQ(Rtp::GetSequence(nullptr, 12), 0);
    EXPECT_EQ(Rtp::GetHeaderLength(nullptr, 12), 0u);
    EXPECT_EQ(Rtp::GetPayload(nullptr, 12, &nOut), nullptr);
}

TEST(RtpHeaderTest, ReadsThePackersOutput)
{
    // Each output call replaces the bytes of the one before, so what remains is the last packet.
    struct Last {
        Bytes bytes;
        static void Callback(PackageOutputData* pData, void* pUser)
        {
            static_cast<Last*>(pUser)->bytes.assign(pData->pData, pData->pData + pData->nDataLen);
        }
    } last;
    PackageCreateParam param = {};
    param.pUserData = &last;
    param.pfnOutput = &Last::Callback;
    CRtpPacket packer(PACKAGE_TYPE_RTP, &param);
    PackageRtpParam rtp = {};
    // The defaults are read first, so SetParam gets a complete struct in which just the fields
    // below differ.
    packer.GetParam(&rtp);
    rtp.nSequence = 41;
    rtp.nSsrc = 0x0BADF00D;
    rtp.nPayloadType = 96;
    rtp.nTimeStamp = 9000;
    const Bytes ext = {0xE1, 0xE2, 0xE3, 0xE4, 0xE5};
    rtp.pExtensionData = ext.data();
    rtp.nExtensionLen = int32_t(ext.size());
    packer.SetParam(rtp);
    Bytes unit = {0, 0, 0, 1, 0x41};
    unit.resize(104, 0x77);
    PackageFrame f = PackageTest::VideoFrame(unit, 1, 40);
    ASSERT_EQ(packer.InputFrame(&f, 0), 0);
    // Without this check the subtraction of the 2-byte prefix below could wrap around.
    ASSERT_GT(last.bytes.size(), 2u);
    const uint8_t* p = last.bytes.data() + 2; // after the length prefix
    const size_t n = last.bytes.size() - 2;
    EXPECT_EQ(Rtp::GetVersion(p, n), 2);
    EXPECT_FALSE(Rtp::GetPadding(p, n));
    EXPECT_EQ(Rtp::GetCsrcCount(p, n), 0);
    EXPECT_TRUE(Rtp::GetMarker(p, n));
    EXPECT_EQ(Rtp::GetPayloadType(p, n), 96);
    // The number is stepped before it is used, so a parameter of 41 gives 42 in the first packet.
    EXPECT_EQ(Rtp::GetSequence(p, n), 42);
    EXPECT_EQ(Rtp::GetTimeStamp(p, n), 9000u);
    EXPECT_EQ(Rtp::GetSsrc(p, n), 0x0BADF00Du);
    EXPECT_EQ(Rtp::GetExtensionLength(p, n), 2);
    size_t nExt = 0;
    const uint8_t* pExt = Rtp::GetExtensionData(p, n, &nExt);
    ASSERT_NE(pExt, nullptr);
    // The padding is part of what the getter returns. The header counts whole words, so the
    // original length of 5 cannot be recovered from it.
    EXPECT_EQ(Bytes(pExt, pExt + nExt), (Bytes{0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0, 0, 0}));
    EXPECT_EQ(Rtp::GetHeaderLength(p, n), 24u);
    size_t nPayload = 0;
    const uint8_t* pPayload = Rtp::GetPayload(p, n, &nPayload);
    ASSERT_NE(pPayload, nullptr);
    // The 4-byte start code is not sent: the payload begins at the NAL header 0x41.
    EXPECT_EQ(Bytes(pPayload, pPayload + nPayload), Bytes(unit.begin() + 4, unit.end()));
}
