// Frames written by the packager's JQV packer read back by the QJAV parser:
// real H.264 and A-law, in the clear and with AES-encrypted regions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QJAVFixture.h"
#include "StreamAnalzyer/FrameInfo.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"
#include "package/StreamPackage.h"

using namespace Kavro::StreamParser;
using namespace KavroTest;

namespace {

uint32_t Le32(const uint8_t* p)
{
    // Built byte by byte, so host byte order and alignment do not matter: 78 56 34 12 gives
    // 0x12345678. The top byte is cast first because a promoted int shifted by 24 could run into
    // its sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// The packager's output callback. It copies the bytes at once and appends them, so output
// delivered in several calls ends up as one stream.
void Append(PackageOutputData* pData, void* pUser)
{
    Bytes* pOut = static_cast<Bytes*>(pUser);
    pOut->insert(pOut->end(), pData->pData, pData->pData + pData->nDataLen);
}

// Entries with the same index belong together: Pack gives video[i] and audio[i] the same time
// stamp, 40 * i ms.
struct Source {
    std::vector<AccessUnit> video;
    std::vector<Bytes> audio;
};

// Video at 25 fps with one 40 ms A-law block behind each picture.
Bytes Pack(const Source& src, const uint8_t* pKey, int nKeyLen, uint16_t wOffset,
           uint32_t nEncryptLen)
{
    Bytes out;
    PackageCreateParam param = {};
    // The callback writes through this address while the packager runs, so out has to outlive the
    // handle.
    param.pUserData = &out;
    param.pfnOutput = &Append;
    PackageHandle h = PackageCreate(PACKAGE_TYPE_JQV, &param);
    EXPECT_NE(h, nullptr);
    // ASSERT works only in functions returning void, so a failed create is reported by EXPECT and
    // left by hand.
    if (!h)
        return out;
    EXPECT_EQ(PackageOpen(h, nullptr), 0);
    if (pKey)
        EXPECT_EQ(PackageSetEncrypt(h, 0, pKey, nKeyLen), 0);
    for (size_t i = 0; i < src.video.size(); ++i) {
        PackageFrame v = {};
        v.nStructSize = PACKAGE_FRAME_SIZE;
        v.pData = src.video[i].bytes.data();
        v.nDataLen = static_cast<uint32_t>(src.video[i].bytes.size());
        v.nFrameType = PACKAGE_FRAME_VIDEO;
        // 0 and 1 are the numbers of FRAME_SUBTYPE_I and FRAME_SUBTYPE_P, which ExpectSameFrames
        // looks for after parsing.
        v.nFrameSubType = src.video[i].bKey ? 0 : 1;
        // The same number as ENCODE_VIDEO_H264 on the parser's side; the 14 given to audio below
        // is ENCODE_AUDIO_G711A.
        v.nEncodeType = 4;
        v.nTimeStamp = static_cast<uint32_t>(40 * i);
        v.nWidth = 320;
        v.nHeight = 240;
        v.nFrameRate = 25;
        v.nEncryptOffset = wOffset;
        v.nEncryptLen = nEncryptLen;
        EXPECT_EQ(PackageInputFrame(h, &v), 0);
        // With fewer blocks than pictures, the remaining pictures go in without sound.
        if (i >= src.audio.size())
            continue;
        PackageFrame a = {};
        a.nStructSize = PACKAGE_FRAME_SIZE;
        a.pData = src.audio[i].data();
        a.nDataLen = static_cast<uint32_t>(src.audio[i].size());
        a.nFrameType = PACKAGE_FRAME_AUDIO;
        a.nEncodeType = 14;
        a.nTimeStamp = static_cast<uint32_t>(40 * i);
        a.nSamplesPerSec = 8000;
        a.nBitsPerSample = 16;
        a.nChannels = 1;
        a.nEncryptOffset = wOffset;
        a.nEncryptLen = nEncryptLen;
        EXPECT_EQ(PackageInputFrame(h, &a), 0);
    }
    EXPECT_EQ(PackageFinish(h, 0), 0);
    PackageDestroy(h);
    return out;
}

// Payloads of the written frames, with the header sum, trailer and CRC-32
// item of every frame checked.
std::vector<Bytes> StoredPayloads(const Bytes& out)
{
    std::vector<Bytes> payloads;
    size_t pos = 0;
    // 32 bytes is the smallest frame: a 24-byte header and an 8-byte trailer, with no items and no
    // payload.
    while (pos + 32 <= out.size()) {
        const uint8_t* h = out.data() + pos;
        const uint32_t nTotal = Le32(h + 12);
        EXPECT_EQ(0, memcmp(h, "QJAV", 4));
        // A length that is too small or runs past the end stops the walk before any read based on
        // it. It also keeps pos moving, since a length of 0 would loop forever. The check of pos
        // after the loop then reports the early stop.
        if (nTotal < 32u + h[22] || nTotal > out.size() - pos)
            break;
        uint8_t sum = 0;
        // The sum covers bytes 0 to 22, so the item length in byte 22 is included, and wraps at
        // 256 to fit byte 23.
        for (int i = 0; i < 23; ++i)
            sum = static_cast<uint8_t>(sum + h[i]);
        EXPECT_EQ(sum, h[23]);
        EXPECT_EQ(0, memcmp(h + nTotal - 8, "qjav", 4));
        EXPECT_EQ(nTotal, Le32(h + nTotal - 4));
        Bytes payload(h + 24 + h[22], h + nTotal - 8);
        bool bChecked = false;
        // Items follow the header for h[22] bytes. Their first byte gives the size: 4 bytes for
        // 0x80, 0x81 and 0x83, otherwise 8. The continue below still runs this step.
        for (size_t i = 24; i < 24u + h[22];
             i += (h[i] == 0x80 || h[i] == 0x81 || h[i] == 0x83) ? 4 : 8) {
            if (h[i] != 0x88)
                continue;
            // The CRC sits right behind the item's type byte and covers the payload as stored, so
            // for encrypted frames it is taken over the encrypted bytes.
            EXPECT_EQ(Le32(h + i + 1), RefCrc32(payload.data(), payload.size()));
            bChecked = true;
        }
        EXPECT_TRUE(bChecked);
        payloads.push_back(payload);
        pos += nTotal;
    }
    EXPECT_EQ(pos, out.size());
    return payloads;
}

void ExpectSameFrames(const std::vector<ParsedFrame>& parsed, const Source& src)
{
    const std::vector<const ParsedFrame*> video = SelectFrames(parsed, FRAME_TYPE_VIDEO);
    const std::vector<const ParsedFrame*> audio = SelectFrames(parsed, FRAME_TYPE_AUDIO);
    // The loops below index both lists together, so a differing count has to end the check here.
    ASSERT_EQ(video.size(), src.video.size());
    ASSERT_EQ(audio.size(), src.audio.size());
    for (size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE(i);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole frame bodies.
        EXPECT_TRUE(video[i]->body == src.video[i].bytes);
        // Video and audio are numbered separately, both from 1: the audio loop expects i + 1 too,
        // although the frames alternate in the stream.
        EXPECT_EQ(video[i]->info.nSequence, static_cast<int>(i + 1));
        EXPECT_EQ(video[i]->info.nFrameSubType,
                  src.video[i].bKey ? FRAME_SUBTYPE_I : FRAME_SUBTYPE_P);
        EXPECT_EQ(video[i]->info.nWidth, 320);
        EXPECT_EQ(video[i]->info.nHeight, 240);
        EXPECT_EQ(video[i]->info.nFrameRate, 25);
        EXPECT_EQ(video[i]->info.nEncodeType, ENCODE_VIDEO_H264);
    }
    for (size_t i = 0; i < audio.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(audio[i]->body == src.audio[i]);
        EXPECT_EQ(audio[i]->info.nSequence, static_cast<int>(i + 1));
        EXPECT_EQ(audio[i]->info.nSampleRate, 8000);
    }
    // This goes over the full list, so a damaged frame that is neither video nor audio is noticed
    // as well.
    for (const ParsedFrame& f : parsed)
        EXPECT_EQ(f.info.nParseState, PARSE_STATE_OK);
}

std::string ToHex(const uint8_t* p, size_t n)
{
    std::string s;
    // Two digits and the terminating zero. The %02x keeps leading zeros, so 0x0a becomes "0a" and
    // the digits of a key stay in step.
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(buf, sizeof buf, "%02x", p[i]);
        s += buf;
    }
    return s;
}

class JqvRoundTripTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the tests can rely on src
        // being filled.
        if (!haveProgram("ffmpeg"))
            GTEST_SKIP() << "no ffmpeg";
        const std::string h264 = MakeH264Source(), alaw = MakeAlawSource();
        ASSERT_FALSE(h264.empty());
        ASSERT_FALSE(alaw.empty());
        src.video = SplitH264AccessUnits(readFile(h264));
        src.audio = SplitAudioBlocks(readFile(alaw));
        // 100 pictures and 100 blocks are what make the 200 payloads expected by the tests.
        ASSERT_EQ(src.video.size(), 100u);
        ASSERT_TRUE(src.video[0].bKey);
        ASSERT_EQ(src.audio.size(), 100u);
    }
    Source src;
};

} // namespace

TEST_F(JqvRoundTripTest, ClearFramesParseBackUnchanged)
{
    const Bytes out = Pack(src, nullptr, 0, 0, 0);
    const std::vector<Bytes> payloads = StoredPayloads(out);
    ASSERT_EQ(payloads.size(), 200u);
    // The same stream in large and in small pieces must give the same frames. With 1000 bytes at a
    // time, any frame longer than that has to be put together from several pieces.
    for (int nPiece : {100000, 1000}) {
        SCOPED_TRACE(nPiece);
        ExpectSameFrames(ParseThroughApi(out, nPiece), src);
    }
}

// The stored regions are what the command-line tool's ECB without padding
// makes of the clear bytes, and the parser with the key gets the clear frames.
TEST_F(JqvRoundTripTest, EncryptedRegionsMatchOpensslAndDecryptBack)
{
    uint8_t key[16];
    // The bytes run from 0x91 to 0xFA without wrapping, so all 16 differ and a key with swapped or
    // missing bytes would not pass.
    for (int i = 0; i < 16; ++i)
        key[i] = static_cast<uint8_t>(0x91 + 7 * i);
    const uint16_t wOffset = 4;
    const uint32_t nLen = 200;
    const Bytes out = Pack(src, key, 16, wOffset, nLen);
    const std::vector<Bytes> payloads = StoredPayloads(out);
    ASSERT_EQ(payloads.size(), 200u);

    // ECB works block by block: the regions of all frames go through the tool at once.
    Bytes clearRegions, storedRegions;
    for (size_t k = 0; k < payloads.size(); ++k) {
        // Pack writes picture and block in turn, so even k is video and odd k is audio: payload 5
        // is audio[2].
        const Bytes& clear = k % 2 == 0 ? src.video[k / 2].bytes : src.audio[k / 2];
        ASSERT_EQ(payloads[k].size(), clear.size());
        // Only whole 16-byte blocks are encrypted. A 320-byte frame has 316 bytes behind the
        // offset, the limit cuts them to 200, and rounding down leaves 192. A frame no longer than
        // the offset gives 0 rather than an unsigned underflow.
        size_t n = clear.size() > wOffset
                       ? std::min<size_t>(nLen, clear.size() - wOffset) & ~size_t(15)
                       : 0;
        // A frame with an empty region would pass the comparison without testing anything.
        ASSERT_GT(n, 0u);
        clearRegions.insert(clearRegions.end(), clear.begin() + wOffset,
                            clear.begin() + long(wOffset + n));
        storedRegions.insert(storedRegions.end(), payloads[k].begin() + wOffset,
                             payloads[k].begin() + long(wOffset + n));
        // Outside the region the bytes stay plain.
        EXPECT_TRUE(std::equal(clear.begin(), clear.begin() + wOffset, payloads[k].begin()));
        EXPECT_TRUE(std::equal(clear.begin() + long(wOffset + n), clear.end(),
                               payloads[k].begin() + long(wOffset + n)));
    }
    // Without the tool only this comparison is left out; decrypting through the parser is still
    // checked.
    if (haveProgram("openssl")) {
        const std::string in = WriteTempFile("jqv_clear.bin", clearRegions);
        const std::string enc = in + ".enc";
        // Without -nopad the tool would add a padding block and the output would be 16 bytes
        // longer than the stored regions. The input always fits, being made of whole blocks.
        ProcessResult r = runProcess({"openssl", "enc", "-aes-128-ecb", "-nopad", "-K",
                                      ToHex(key, 16), "-in", in, "-out", enc});
        ASSERT_EQ(r.exitCode, 0);
        EXPECT_TRUE(readFile(enc) == storedRegions);
        unlink(in.c_str());
        unlink(enc.c_str());
    }

    ExpectSameFrames(ParseThroughApi(out, 4096, key, 16), src);
    // Without the key the regions stay encrypted.
    const std::vector<ParsedFrame> lockedFrames = ParseThroughApi(out, 4096);
    // SelectFrames returns pointers into the list it is given, so lockedFrames has to be a named
    // variable that lives as long as they are used.
    const std::vector<const ParsedFrame*> locked = SelectFrames(lockedFrames, FRAME_TYPE_VIDEO);
    // The frames are still found without the key, as only payload bytes are encrypted. An empty
    // list would make the access to locked[0] invalid.
    ASSERT_FALSE(locked.empty());
    EXPECT_FALSE(locked[0]->body == src.video[0].bytes);
}
