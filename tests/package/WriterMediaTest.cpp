// FLV, AVI, ASF and WAV files made from ffmpeg-made H.264, AAC, PCM and
// G.711, read back and decoded by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "MediaUtil.h"
#include "PackageTestUtil.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"
#include "package/AviPacket.h"

using namespace PackageTest;

namespace {

// One sound track cut into frames, with what Feed tells the packer about each. The defaults
// describe 16-bit mono PCM at 8000 Hz in 20 ms frames: 160 / 8000 = 0.02 s.
struct AudioTrack {
    std::vector<std::vector<uint8_t>> frames;
    int nEncodeType = 16;
    int nRate = 8000;
    int nBits = 16;
    int nChannels = 1;
    // Feed turns a frame's index into a time with this and does not hand it to the packer, so a
    // wrong value spoils the interleaving and not the frame's own description.
    int nSamplesPerFrame = 160; // for interleaving
};

// What the packer put out, and the first result other than 0 from opening, a frame or the finish.
// It is -1 when no packer could be made. The bytes are filled in after a failure too, so check
// nResult first.
struct Fed {
    std::vector<uint8_t> bytes;
    int nResult = 0;
};

// Video at 25 fps with its time stamps; audio without time stamps, as the
// converters hand it over; the two interleaved by time.
Fed Feed(int nType, const std::vector<EsFrame>& video, const AudioTrack& audio,
         const std::function<void(PackageHandle)>& prepare = {})
{
    Sink sink;
    PackageCreateParam param = sink.Param();
    PackageHandle h = PackageCreate(nType, &param);
    Fed out;
    if (!h) {
        out.nResult = -1;
        return out;
    }
    // Runs between creation and opening, so a test can change a packer's settings before it is
    // given its first frame.
    if (prepare)
        prepare(h);
    out.nResult = PackageOpen(h, nullptr);
    size_t v = 0, a = 0;
    // The first refused frame ends the loop, and its code stays in nResult for the test to see.
    while (out.nResult == 0 && (v < video.size() || a < audio.frames.size())) {
        uint64_t tv = v * 40;
        // Multiplies before it divides, so rounding does not add up from frame to frame. AAC frame
        // 3 at 48000 Hz falls at 3 * 1024 * 1000 / 48000 = 64 ms, where three steps of 21 ms would
        // give 63.
        uint64_t ta = uint64_t(a) * audio.nSamplesPerFrame * 1000 / uint64_t(audio.nRate);
        // Video wins a tie, so at time 0 the key picture goes in before any sound; the packers
        // that refuse audio without video depend on that. Once one track has run out, the rest of
        // the other follows. With no video at all, as for WAV, every turn takes the audio branch.
        if (v < video.size() && (a >= audio.frames.size() || tv <= ta)) {
            PackageFrame f =
                VideoFrame(video[v].data, video[v].bKey ? 0 : 1, static_cast<uint32_t>(tv));
            f.nWidth = 320;
            f.nHeight = 240;
            out.nResult = PackageInputFrame(h, &f);
            ++v;
        } else {
            PackageFrame f = AudioFrame(audio.frames[a], 0, audio.nEncodeType, audio.nRate);
            f.nBitsPerSample = audio.nBits;
            f.nChannels = audio.nChannels;
            out.nResult = PackageInputFrame(h, &f);
            ++a;
        }
    }
    // A finish makes sense only after every frame was taken, and its result would otherwise hide
    // the earlier failure. The packer is destroyed either way.
    if (out.nResult == 0)
        out.nResult = PackageFinish(h, 0);
    PackageDestroy(h);
    out.bytes = sink.bytes;
    return out;
}

// Cuts raw audio into equal frames and drops a remainder shorter than nLen: 1000 bytes at 320 give
// three frames and lose the last 40. nLen must be above 0, or the loop would not advance.
std::vector<std::vector<uint8_t>> Chunks(const std::vector<uint8_t>& raw, size_t nLen)
{
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 0; i + nLen <= raw.size(); i += nLen)
        out.emplace_back(raw.begin() + long(i), raw.begin() + long(i + nLen));
    return out;
}

// Returns the first line ffprobe prints for the entries, or an empty text when it prints none, so
// a file that can't be read fails the caller's comparison instead of an index. Give select to pick
// one kind of stream where the file has several.
std::string Probe1(const std::string& path, const std::string& entries,
                   const std::string& select = "")
{
    std::vector<std::string> args;
    if (!select.empty())
        args = {"-select_streams", select};
    args.push_back("-show_entries");
    args.push_back(entries);
    std::vector<std::string> lines = KavroTest::ffprobeLines(path, args);
    return lines.empty() ? "" : lines[0];
}

class WriterMediaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!KavroTest::haveProgram("ffmpeg") || !KavroTest::haveProgram("ffprobe"))
            GTEST_SKIP() << "no ffmpeg";
        // Four seconds at 25 a second make the 100 pictures asserted below. B-frames are off
        // because Feed stamps pictures by their index, which is right only while stored order and
        // display order are the same.
        std::string h264 = KavroTest::makeMedia(
            "pkg_4s.h264",
            {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "4", "-c:v", "libx264",
             "-bf", "0", "-g", "25", "-pix_fmt", "yuv420p", "-f", "h264"});
        ASSERT_FALSE(h264.empty());
        video = SplitH264(KavroTest::readFile(h264));
        ASSERT_EQ(video.size(), 100u);
        // The stream has to open with a key picture, as Feed hands the pictures over from the
        // first one on.
        ASSERT_TRUE(video[0].bKey);
    }

    AudioTrack Aac()
    {
        std::string aac = KavroTest::makeMedia(
            "pkg_4s.aac", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "4",
                           "-c:a", "aac", "-f", "adts"});
        AudioTrack t;
        t.frames = SplitAdts(KavroTest::readFile(aac));
        t.nEncodeType = 26;
        t.nRate = 48000;
        // An AAC frame holds 1024 samples whatever the rate, about 21.3 ms at 48000 Hz.
        t.nSamplesPerFrame = 1024;
        return t;
    }

    // 20 ms frames of 16-bit PCM (encode type 16) or A-law (14).
    AudioTrack Raw(int nEncodeType, int nRate)
    {
        bool bAlaw = nEncodeType == 14;
        // Rate and format are both in the name, so tracks that differ in either do not share a
        // media file.
        std::string name =
            std::string("pkg_4s_") + std::to_string(nRate) + (bAlaw ? ".alaw" : ".s16");
        std::string path = KavroTest::makeMedia(
            name, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=" + std::to_string(nRate),
                   "-t", "4", "-f", bAlaw ? "alaw" : "s16le"});
        AudioTrack t;
        t.nEncodeType = nEncodeType;
        t.nRate = nRate;
        t.nBits = 16; // what a source reports; G.711 is still 8 bits a sample
        // A fiftieth of a second: 160 samples at 8000 Hz, 320 at 16000 Hz.
        t.nSamplesPerFrame = nRate / 50;
        // A-law takes one byte a sample and PCM two, so a frame at 8000 Hz is 160 or 320 bytes.
        t.frames = Chunks(KavroTest::readFile(path), size_t(t.nSamplesPerFrame) * (bAlaw ? 1 : 2));
        return t;
    }

    std::vector<EsFrame> video;
    KavroTest::TempDir dir{"pkgwriters"};
};

} // namespace

TEST_F(WriterMediaTest, FlvFileWithH264AndAac)
{
    AudioTrack aac = Aac();
    // Four seconds hold 187.5 AAC frames, so more than 180 shows that the encoder ran to the end.
    ASSERT_GT(aac.frames.size(), 180u);
    Fed fed = Feed(PACKAGE_TYPE_FLV, video, aac);
    ASSERT_EQ(fed.nResult, 0);
    std::string path = dir.file("out.flv");
    ASSERT_TRUE(WriteFile(path, fed.bytes));

    // The duration is onMetaData's: to the end of the sound, which runs a
    // little past the last picture (the encoder's priming).
    EXPECT_NEAR(std::atof(Probe1(path, "format=duration").c_str()),
                std::max(4.0, double(aac.frames.size()) * 1024 / 48000), 0.01);
    std::vector<ProbePacket> all = ProbePackets(path);
    std::vector<ProbePacket> vp = OfType(all, "video");
    std::vector<ProbePacket> ap = OfType(all, "audio");
    ASSERT_EQ(vp.size(), video.size());
    ASSERT_EQ(ap.size(), aac.frames.size());
    for (size_t i = 0; i < vp.size(); ++i)
        EXPECT_EQ(vp[i].nPts, static_cast<long long>(i * 40)) << i;
    // AAC times follow the sample count: no drift from whole-millisecond steps.
    for (size_t i = 0; i < ap.size(); ++i)
        EXPECT_NEAR(double(ap[i].nPts), double(i) * 1024000.0 / 48000.0, 1.0) << i;
    EXPECT_EQ(DecodeMessages(path), "");
}

TEST_F(WriterMediaTest, AviWithH264AndAlawOrAac)
{
    const struct {
        const char* pName;
        AudioTrack track;
        const char* pCodec;
        long long nPtsStep; // audio time base: a sample for G.711, an AAC frame for AAC
    } cases[] = {{"alaw.avi", Raw(14, 8000), "pcm_alaw", 160}, {"aac.avi", Aac(), "aac", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pName);
        Fed fed = Feed(PACKAGE_TYPE_AVI, video, c.track);
        ASSERT_EQ(fed.nResult, 0);
        std::string path = dir.file(c.pName);
        ASSERT_TRUE(WriteFile(path, fed.bytes));
        EXPECT_EQ(Probe1(path, "stream=codec_name", "a"), c.pCodec);
        std::vector<ProbePacket> all = ProbePackets(path);
        EXPECT_EQ(OfType(all, "video").size(), video.size());
        std::vector<ProbePacket> ap = OfType(all, "audio");
        ASSERT_EQ(ap.size(), c.track.frames.size());
        // Packet 10 is expected at 1600 for A-law, counted in samples, and at 10 for AAC, counted
        // in frames.
        for (size_t i = 0; i < ap.size(); ++i)
            EXPECT_EQ(ap[i].nPts, static_cast<long long>(i) * c.nPtsStep) << i;
        EXPECT_EQ(DecodeMessages(path), "");
    }
}

TEST_F(WriterMediaTest, AviContinuationRiffsKeepEveryFrame)
{
    AudioTrack alaw = Raw(14, 8000);
    // The limit has to be set before opening, hence the prepare hook. The sound alone is about
    // 32000 bytes, so 30000 a RIFF forces the file to go on in further ones.
    Fed fed = Feed(PACKAGE_TYPE_AVI, video, alaw, [](PackageHandle h) {
        static_cast<Kavro::StreamPackage::CAviPacket*>(h)->SetRiffLimitForTest(30000);
    });
    ASSERT_EQ(fed.nResult, 0);
    std::string text(fed.bytes.begin(), fed.bytes.end());
    size_t nAvix = 0;
    for (size_t p = text.find("AVIX"); p != std::string::npos; p = text.find("AVIX", p + 4))
        ++nAvix;
    ASSERT_GE(nAvix, 3u);
    EXPECT_NE(text.find("odml"), std::string::npos);
    EXPECT_NE(text.find("indx"), std::string::npos);
    std::string path = dir.file("avix.avi");
    ASSERT_TRUE(WriteFile(path, fed.bytes));
    std::vector<ProbePacket> all = ProbePackets(path);
    std::vector<ProbePacket> vp = OfType(all, "video");
    ASSERT_EQ(vp.size(), video.size());
    // Comparing sizes as well as the count shows that no picture was cut or joined to another
    // where one RIFF ends and the next begins.
    for (size_t i = 0; i < vp.size(); ++i)
        EXPECT_EQ(vp[i].nSize, video[i].data.size()) << i;
    EXPECT_EQ(OfType(all, "audio").size(), alaw.frames.size());
    EXPECT_EQ(DecodeMessages(path), "");
}

TEST_F(WriterMediaTest, AsfFileWithH264AndPcmOrAlaw)
{
    const struct {
        const char* pName;
        AudioTrack track;
        const char* pCodec;
        const char* pRate;
    } cases[] = {{"pcm.asf", Raw(16, 16000), "pcm_s16le", "16000"},
                 {"alaw.asf", Raw(14, 8000), "pcm_alaw", "8000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pName);
        Fed fed = Feed(PACKAGE_TYPE_ASF, video, c.track);
        ASSERT_EQ(fed.nResult, 0);
        std::string path = dir.file(c.pName);
        ASSERT_TRUE(WriteFile(path, fed.bytes));
        // The final 1 is the channel count, which the track leaves at its mono default.
        EXPECT_EQ(Probe1(path, "stream=codec_name,sample_rate,channels", "a"),
                  std::string(c.pCodec) + "," + c.pRate + ",1");
        EXPECT_NEAR(std::atof(Probe1(path, "format=duration").c_str()), 4.0, 0.005);
        // The demuxer gives video no pts: the send times are the dts.
        std::vector<std::string> lines =
            KavroTest::ffprobeLines(path, {"-show_entries", "packet=codec_type,dts"});
        std::vector<long long> vd, ad;
        for (const auto& line : lines) {
            // Each line is the packet's type, a comma and its time. Whatever is not video goes to
            // the audio list.
            size_t nComma = line.find(',');
            ASSERT_NE(nComma, std::string::npos);
            (line.substr(0, nComma) == "video" ? vd : ad)
                .push_back(std::atoll(line.c_str() + nComma + 1));
        }
        ASSERT_EQ(vd.size(), video.size());
        ASSERT_EQ(ad.size(), c.track.frames.size());
        for (size_t i = 0; i < vd.size(); ++i)
            EXPECT_EQ(vd[i], static_cast<long long>(i * 40)) << i;
        // Raw makes 20 ms frames at either rate, so one expectation serves the PCM and the A-law
        // case.
        for (size_t i = 0; i < ad.size(); ++i)
            EXPECT_EQ(ad[i], static_cast<long long>(i * 20)) << i;
        EXPECT_EQ(DecodeMessages(path), "");
    }
}

// The stream flavour declares the audio that follows, not a fixed PCM format.
TEST_F(WriterMediaTest, AsfStreamDeclaresItsRealAudio)
{
    AudioTrack alaw = Raw(14, 8000);
    Fed fed = Feed(PACKAGE_TYPE_ASF_STREAM, video, alaw);
    ASSERT_EQ(fed.nResult, 0);
    std::string path = dir.file("stream.asf");
    ASSERT_TRUE(WriteFile(path, fed.bytes));
    EXPECT_EQ(Probe1(path, "stream=codec_name,sample_rate,channels", "a"), "pcm_alaw,8000,1");
    std::vector<ProbePacket> all = ProbePackets(path);
    EXPECT_EQ(OfType(all, "video").size(), video.size());
    EXPECT_EQ(OfType(all, "audio").size(), alaw.frames.size());
    EXPECT_EQ(DecodeMessages(path), "");
}

TEST_F(WriterMediaTest, WavKeepsEveryPcmSample)
{
    AudioTrack pcm = Raw(16, 8000);
    Fed fed = Feed(PACKAGE_TYPE_WAV, {}, pcm);
    ASSERT_EQ(fed.nResult, 0);
    std::string path = dir.file("out.wav");
    ASSERT_TRUE(WriteFile(path, fed.bytes));
    // Chunks made every frame the same length, so count times length is the whole sound: 200
    // frames of 320 bytes are 64000, and 64044 with the header.
    size_t nBytes = pcm.frames.size() * pcm.frames[0].size();
    ASSERT_EQ(fed.bytes.size(), 44 + nBytes);
    // The first frame follows the header.
    EXPECT_TRUE(std::equal(pcm.frames[0].begin(), pcm.frames[0].end(), fed.bytes.begin() + 44));
    // The duration is counted in samples here, hence half the bytes for 16-bit mono.
    EXPECT_EQ(Probe1(path, "stream=codec_name,sample_rate,channels,duration_ts"),
              "pcm_s16le,8000,1," + std::to_string(nBytes / 2));
    EXPECT_EQ(DecodeMessages(path), "");
}
