// The PES, ADTS and MPEG audio helpers against files and answers of ffmpeg.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "StreamAnalzyer/MediaHelper.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"

using namespace Kavro::StreamParser;

namespace {

// Encodes short clips with ffmpeg, runs the PES, ADTS and MPEG audio helpers over their bytes, and
// compares the results with what ffprobe reports or ffmpeg writes. Each test first skips if a tool
// is absent, then makes its own input, so the tests can run in any order. The PES and ADTS tests
// walk the file by an offset that has to land exactly on the next header, so one wrong length
// breaks the rest of the walk.
bool haveTools()
{
    return KavroTest::haveProgram("ffmpeg") && KavroTest::haveProgram("ffprobe");
}

// Splits "a,b,c" lines of ffprobe's csv output.
std::vector<std::string> fields(const std::string& line)
{
    // An empty line gives no fields and a trailing comma adds none, so callers check the count
    // before indexing.
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string f;
    while (std::getline(ss, f, ','))
        out.push_back(f);
    return out;
}

std::string makeVob()
{
    return KavroTest::makeMedia("phelp_pes.vob",
                                {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25", "-f", "lavfi",
                                 "-i", "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:v",
                                 "mpeg2video", "-c:a", "mp2", "-f", "vob"});
}

} // namespace

// Every PES of the program stream: the PTS read from its header equals the
// PTS of the packet ffprobe sees starting in it; PES packets whose header has
// no PTS start no packet.
TEST(MediaHelperToolsTest, PesPtsMatchesFfprobe)
{
    if (!haveTools())
        GTEST_SKIP() << "ffmpeg/ffprobe not found";
    std::string path = makeVob();
    ASSERT_FALSE(path.empty());
    bool ok = false;
    auto data = KavroTest::readFile(path, &ok);
    ASSERT_TRUE(ok);

    // pos -> pts of the packets that begin a PES.
    std::map<long, std::string> packetPts;
    // ffprobe prints the fields in its own order, not the requested one: f[0] is the PTS and f[1]
    // the position.
    for (const auto& line : KavroTest::ffprobeLines(path, {"-show_entries", "packet=pos,pts"})) {
        auto f = fields(line);
        ASSERT_EQ(f.size(), 2u) << line;
        // A packet without a position cannot be keyed, and std::stol would throw on "N/A". The PTS
        // stays text and is later compared with std::to_string.
        if (f[1] != "N/A")
            packetPts[std::stol(f[1])] = f[0];
    }
    ASSERT_GT(packetPts.size(), 20u);

    size_t nWithPts = 0, nPes = 0;
    const int nSize = static_cast<int>(data.size());
    int nOff = 0;
    // Four bytes cover the start code prefix and the id. Asking for six would miss a closing 0xB9
    // code, which has no length field.
    while (nOff + 4 <= nSize) {
        const uint8_t* p = data.data() + nOff;
        ASSERT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 1) << "offset " << nOff;
        uint8_t id = p[3];
        if (id == 0xB9)
            break;
        if (id == 0xBA) {
            ASSERT_LE(nOff + 14, nSize);
            // An MPEG-2 pack header is 14 bytes plus the stuffing counted in the low three bits of
            // byte 13: 0xF8 gives 14, 0xFB gives 17.
            nOff += 14 + (p[13] & 7);
            continue;
        }
        ASSERT_LE(nOff + 6, nSize);
        if (id == 0xE0 || id == 0xC0) {
            PESHeaderInfo info;
            ASSERT_EQ(ParsePESHeader(p, nSize - nOff, &info), 0);
            // The length field counts only the bytes after itself, so the six before them are
            // added: 0x07EC is 2028, and the whole PES is 2034.
            EXPECT_EQ(info.nPESLen, (p[4] << 8 | p[5]) + 6);
            ++nPes;
            auto it = packetPts.find(nOff);
            // The top two bits of byte 7 are 2 for a PTS alone and 3 for PTS and DTS. They are
            // read from the raw bytes so that the expectation does not depend on the helper under
            // test.
            if ((p[7] >> 6) >= 2) {
                ++nWithPts;
                ASSERT_NE(it, packetPts.end()) << "no packet starts in the PES at " << nOff;
                EXPECT_EQ(std::to_string(info.nPTS), it->second) << "PES at " << nOff;
            } else {
                EXPECT_EQ(info.nPTS, 0u);
                EXPECT_EQ(it, packetPts.end()) << "PES at " << nOff;
            }
            nOff += info.nPESLen;
        } else {
            nOff += (p[4] << 8 | p[5]) + 6;
        }
    }
    EXPECT_GT(nPes, nWithPts); // some PES carry only the rest of a frame
    // Each stamped PES matched an entry at its own offset, so equal counts prove that no ffprobe
    // packet was left over.
    EXPECT_EQ(nWithPts, packetPts.size());
}

// The video PES payloads joined are the elementary stream ffmpeg copies out.
TEST(MediaHelperToolsTest, PesPayloadsJoinToElementaryStream)
{
    if (!haveTools())
        GTEST_SKIP() << "ffmpeg/ffprobe not found";
    std::string vob = makeVob();
    ASSERT_FALSE(vob.empty());
    // Stream copy avoids a second encode, which is what makes a byte-for-byte comparison possible.
    std::string es = KavroTest::makeMedia(
        "phelp_pes_video.m2v", {"-i", vob, "-map", "0:v", "-c", "copy", "-f", "mpeg2video"});
    ASSERT_FALSE(es.empty());
    auto data = KavroTest::readFile(vob);
    auto expect = KavroTest::readFile(es);
    ASSERT_FALSE(expect.empty());

    std::vector<uint8_t> joined;
    const int nSize = static_cast<int>(data.size());
    int nOff = 0;
    while (nOff + 6 <= nSize) {
        const uint8_t* p = data.data() + nOff;
        if (p[3] == 0xB9)
            break;
        if (p[3] == 0xBA) {
            nOff += 14 + (p[13] & 7);
            continue;
        }
        PESPayload pl;
        int nWhole = GetPESPayload(p, nSize - nOff, &pl);
        // The return value is the step to the next packet, needed for skipped streams too; at
        // least 6 also guarantees that the loop advances.
        ASSERT_GE(nWhole, 6);
        if (p[3] == 0xE0)
            joined.insert(joined.end(), pl.pData, pl.pData + pl.nLen);
        nOff += nWhole;
    }
    EXPECT_EQ(joined.size(), expect.size());
    EXPECT_TRUE(joined == expect);
}

// Headers rebuilt from the encoder's audio configuration bytes equal those of the
// ADTS files ffmpeg writes, and the frame counter agrees with ffprobe.
TEST(MediaHelperToolsTest, AdtsAgainstFfmpeg)
{
    if (!haveTools())
        GTEST_SKIP() << "ffmpeg/ffprobe not found";
    struct Case {
        const char* rate;
        const char* channels;
    };
    const Case cases[] = {{"44100", "2"}, {"48000", "1"}, {"16000", "6"}};
    for (const Case& c : cases) {
        std::string tag = std::string(c.rate) + "_" + c.channels;
        SCOPED_TRACE(tag);
        std::vector<std::string> encode = {
            "-f",   "lavfi", "-i",  std::string("sine=frequency=440:sample_rate=") + c.rate,
            "-t",   "1",     "-ac", c.channels,
            "-c:a", "aac"};
        auto adtsArgs = encode;
        // Both files come from the same encoder arguments, so the configuration stored in the m4a
        // also describes the ADTS frames.
        adtsArgs.insert(adtsArgs.end(), {"-f", "adts"});
        std::string adts = KavroTest::makeMedia("phelp_" + tag + ".aac", adtsArgs);
        std::string m4a = KavroTest::makeMedia("phelp_" + tag + ".m4a", encode);
        ASSERT_FALSE(adts.empty());
        ASSERT_FALSE(m4a.empty());

        // The audio configuration as ffprobe dumps the stream's extradata.
        auto r = KavroTest::runProcess({"ffprobe", "-v", "error", "-select_streams", "a:0",
                                        "-show_streams", "-show_data", m4a});
        ASSERT_EQ(r.exitCode, 0);
        size_t at = r.out.find("extradata=\n00000000: ");
        ASSERT_NE(at, std::string::npos);
        std::string hex;
        // 21 is the length of the searched text, so i starts at the first hex digit. Single spaces
        // separate groups, while two spaces begin the ASCII column and end the scan: "1210 56e5 00
        // " becomes "121056e500".
        for (size_t i = at + 21;
             i < r.out.size() && r.out[i] != '\n' && r.out.compare(i, 2, "  ") != 0; ++i) {
            if (r.out[i] != ' ')
                hex += r.out[i];
        }
        std::vector<uint8_t> asc;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            asc.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        ASSERT_GE(asc.size(), 2u) << hex;

        auto data = KavroTest::readFile(adts);
        const int nSize = static_cast<int>(data.size());
        int nOff = 0, nFrames = 0;
        while (nOff + 7 <= nSize) {
            const uint8_t* h = data.data() + nOff;
            // The 13-bit length is spread over three bytes: 0x80, 0x2E, 0x7F give 0 + 368 + 3 =
            // 371. It includes the 7-byte header, hence the subtraction when the header is
            // rebuilt.
            int nFrameLen = (h[3] & 3) << 11 | h[4] << 3 | h[5] >> 5;
            ASSERT_GE(nFrameLen, 7);
            uint8_t built[7];
            ASSERT_EQ(
                BuildAdtsHeader(asc.data(), static_cast<int>(asc.size()), nFrameLen - 7, built), 0);
            ASSERT_EQ(memcmp(built, h, 7), 0) << "frame " << nFrames;
            ++nFrames;
            nOff += nFrameLen;
        }
        // The loop also stops when fewer than 7 bytes remain, so this rules out a cut-off tail.
        EXPECT_EQ(nOff, nSize);
        auto packets = KavroTest::ffprobeLines(adts, {"-show_entries", "packet=size"});
        EXPECT_EQ(nFrames, static_cast<int>(packets.size()));
        EXPECT_EQ(CountAdtsFrames(data.data(), nSize), static_cast<int>(packets.size()));
    }
}

// Layer II files of MPEG-1 (with and without padding) and of MPEG-2.
TEST(MediaHelperToolsTest, MpegAudioCountMatchesFfprobe)
{
    if (!haveTools())
        GTEST_SKIP() << "ffmpeg/ffprobe not found";
    // At 44100 Hz a Layer II frame is not a whole number of bytes (144 * 384000 / 44100 is about
    // 1253.9), so some frames carry a padding byte; at 48000 Hz it comes out even.
    for (int nRate : {48000, 44100, 22050}) {
        SCOPED_TRACE(nRate);
        std::string path = KavroTest::makeMedia(
            "phelp_" + std::to_string(nRate) + ".mp2",
            {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=" + std::to_string(nRate), "-t",
             "1", "-c:a", "mp2", "-f", "mp2"});
        ASSERT_FALSE(path.empty());
        auto data = KavroTest::readFile(path);
        auto packets = KavroTest::ffprobeLines(path, {"-show_entries", "packet=size"});
        ASSERT_GT(packets.size(), 10u);
        EXPECT_EQ(CountMpegAudioFrames(data.data(), static_cast<int>(data.size()), nRate),
                  static_cast<int>(packets.size()));

        // Duration of the first two frames as one frame record would carry them.
        int nFrame0 = std::stoi(packets[0]), nFrame1 = std::stoi(packets[1]);
        FrameInfo f;
        // Fields not set below are zero, so the duration can rest only on the type, body and rate
        // given here.
        memset(&f, 0, sizeof f);
        f.nEncodeType = ENCODE_AUDIO_MPEG;
        // The record borrows the file buffer, so data must outlive f.
        f.pFrameBody = data.data();
        f.nFrameBodyLen = nFrame0 + nFrame1;
        f.nSampleRate = nRate;
        const int nSamples = 1152; // Layer II, MPEG-1 and MPEG-2 alike
        // Multiplying before the integer division gives 48 ms at 48000 Hz, 52 at 44100 and 104 at
        // 22050, with the fraction dropped.
        EXPECT_EQ(GetAudioFrameDuration(&f), 2 * nSamples * 1000 / nRate);
    }
}
