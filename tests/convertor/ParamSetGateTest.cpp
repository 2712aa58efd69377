// A conversion that ends well gives an output players decode: H.264 and
// H.265 pictures reach the packer only from a key frame on at which the
// stream's parameter sets are known (a source that never brings them leaves
// its video out, reported, and with nothing else the conversion fails and its
// output goes); a TS of a short sound is read as a TS.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

#include "ConvertRun.h"
#include "common/TempDir.h"
#include "convertor/FileComponentOps.h"
#include "convertor/StreamConvBase.h"
#include "package/Package.h"

using namespace Kavro::StreamConvertor;

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps the payload of every frame it is given.
class KeepingPacker : public Kavro::StreamPackage::CPackage {
public:
    KeepingPacker(const PackageCreateParam& param, std::vector<Bytes>* pFrames)
        : CPackage(99, &param), m_pFrames(pFrames)
    {
    }
    int Open() override { return 0; }
    int Close() override { return 0; }
    int Start(const PackageStreamInfo*, int) override { return 0; }
    int InputFrame(const PackageFrame* pFrame, int) override
    {
        m_pFrames->emplace_back(pFrame->pData, pFrame->pData + pFrame->nDataLen);
        return 0;
    }
    int Finish(int, int) override { return 0; }
    bool IsFrameSupported(const PackageFrame*) override { return true; }
    int GetCodecList(int, const PackageCodecEntry**, int*) override { return 0; }
    int GetEncodeTypeList(int, const PackageCodecEntry**, int*) override { return 0; }

private:
    std::vector<Bytes>* m_pFrames;
};

class GateConv : public CStreamConvBase {
public:
    explicit GateConv(std::vector<Bytes>* pFrames) : CStreamConvBase(SC_TYPE_TS, OutputNone, false)
    {
        AdoptPacker(new KeepingPacker(MakeCreateParam(false), pFrames));
    }
    int Convert(uint8_t*, int*, FrameInfo* pFrame) override
    {
        PackageFrame package;
        if (FillPackageFrame(*pFrame, &package))
            InputFrame(package);
        return SC_CONVERT_OK;
    }
};

// NAL units with 4-byte start codes; each unit is its header byte(s) and a
// few bytes of body.
Bytes Nals(std::initializer_list<Bytes> units)
{
    Bytes out;
    for (const Bytes& u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// H.264 units (first byte is the header) and H.265 ones (two header bytes).
const Bytes kSps = {0x67, 0x42, 0xC0, 0x0D}, kPps = {0x68, 0xCE, 0x3C, 0x80},
            kIdr = {0x65, 0x88, 0x84}, kP = {0x41, 0x9A, 0x02}, kAud = {0x09, 0xF0};
const Bytes kVps5 = {0x40, 0x01, 0x0C}, kSps5 = {0x42, 0x01, 0x01}, kPps5 = {0x44, 0x01, 0xC1},
            kIdr5 = {0x26, 0x01, 0xAF}, kTrail5 = {0x02, 0x01, 0xD0};

struct In {
    Bytes payload;
    int nSubType; // 0 key frame, 1 P
};
struct GateCase {
    const char* name;
    int nEncodeType;
    std::vector<In> frames;
    std::vector<Bytes> written; // what the packer must get, in order
    Bytes codecData = {};       // beside every frame, as a container gives it
};

// Decoder configuration records as containers carry them.
Bytes AvcRecord(const Bytes& sps, const Bytes& pps)
{
    Bytes r = {1, 0x42, 0xC0, 0x0D, 0xFF, 0xE1, 0, uint8_t(sps.size())};
    r.insert(r.end(), sps.begin(), sps.end());
    r.insert(r.end(), {1, 0, uint8_t(pps.size())});
    r.insert(r.end(), pps.begin(), pps.end());
    return r;
}
Bytes HvcRecord(std::initializer_list<Bytes> units)
{
    Bytes r(22, 0);
    r[0] = 1;
    r.push_back(uint8_t(units.size()));
    for (const Bytes& u : units) {
        r.insert(r.end(), {uint8_t((u[0] >> 1) & 0x3F), 0, 1, 0, uint8_t(u.size())});
        r.insert(r.end(), u.begin(), u.end());
    }
    return r;
}
Bytes Cut(Bytes b, size_t nDrop)
{
    b.resize(b.size() - nDrop);
    return b;
}

void PrintTo(const GateCase& c, std::ostream* pOut)
{
    *pOut << c.name;
}

const int kH264 = Kavro::StreamParser::ENCODE_VIDEO_H264;
const int kH265 = Kavro::StreamParser::ENCODE_VIDEO_H265;

class VideoGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(VideoGate, WritesFromTheFirstDecodableKeyFrame)
{
    const GateCase& c = GetParam();
    std::vector<Bytes> written;
    GateConv conv(&written);
    for (const In& in : c.frames) {
        Bytes body = in.payload;
        FrameInfo f;
        memset(&f, 0, sizeof(f));
        f.nFrameType = Kavro::StreamParser::FRAME_TYPE_VIDEO;
        f.nFrameSubType = in.nSubType;
        f.nEncodeType = c.nEncodeType;
        f.pFrameBody = body.data();
        f.nFrameBodyLen = int32_t(body.size());
        Bytes codec = c.codecData;
        f.pCodecData = codec.empty() ? nullptr : codec.data();
        f.nCodecDataLen = int32_t(codec.size());
        conv.LearnParamSets(f); // as the manager does before each conversion
        conv.Convert(nullptr, nullptr, &f);
    }
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(conv.WrittenFrames(PACKAGE_FRAME_VIDEO), int64_t(c.written.size()));
    if (c.nEncodeType == kH264 || c.nEncodeType == kH265) {
        EXPECT_EQ(conv.VideoGateOpen(), !c.written.empty());
    }
}

const GateCase kGateCases[] = {
    {"H264SetsInTheKeyFrame",
     kH264,
     {{Nals({kSps, kPps, kIdr}), 0}, {Nals({kP}), 1}},
     {Nals({kSps, kPps, kIdr}), Nals({kP})}},
    {"H264PicturesBeforeTheSetsAreDropped",
     kH264,
     {{Nals({kP}), 1}, {Nals({kIdr}), 0}, {Nals({kSps, kPps, kIdr}), 0}, {Nals({kP}), 1}},
     {Nals({kSps, kPps, kIdr}), Nals({kP})}},
    {"H264SetsSeenEarlierGoInFrontOfTheKeyFrame",
     kH264,
     {{Nals({kSps, kPps, kP}), 1}, {Nals({kP}), 1}, {Nals({kIdr}), 0}},
     {Nals({kSps, kPps, kIdr})}},
    // Each set goes where a decoder needs it: after the ones it refers to.
    {"H264MissingPpsGoesAfterTheSps",
     kH264,
     {{Nals({kPps}), 1}, {Nals({kSps, kIdr}), 0}},
     {Nals({kSps, kPps, kIdr})}},
    {"H264MissingSpsGoesBeforeThePps",
     kH264,
     {{Nals({kSps}), 1}, {Nals({kPps, kIdr}), 0}},
     {Nals({kSps, kPps, kIdr})}},
    {"H264DelimiterStaysFirst",
     kH264,
     {{Nals({kSps, kPps}), 1}, {Nals({kAud, kIdr}), 0}},
     {Nals({kAud, kSps, kPps, kIdr})}},
    {"H264WithoutPpsNeverOpens",
     kH264,
     {{Nals({kSps, kIdr}), 0}, {Nals({kP}), 1}, {Nals({kSps, kIdr}), 0}},
     {}},
    {"H265WithoutPpsNeverOpens",
     kH265,
     {{Nals({kVps5, kSps5, kIdr5}), 0}, {Nals({kTrail5}), 1}, {Nals({kVps5, kSps5, kIdr5}), 0}},
     {}},
    {"H265NeedsItsVps",
     kH265,
     {{Nals({kSps5, kPps5, kIdr5}), 0}, {Nals({kVps5, kSps5, kPps5, kIdr5}), 0}},
     {Nals({kVps5, kSps5, kPps5, kIdr5})}},
    {"H265SetsSeenEarlierGoInFront",
     kH265,
     {{Nals({kVps5, kSps5, kPps5, kTrail5}), 1}, {Nals({kIdr5}), 0}, {Nals({kTrail5}), 1}},
     {Nals({kVps5, kSps5, kPps5, kIdr5}), Nals({kTrail5})}},
    {"H264SetsFromAnAvcRecord",
     kH264,
     {{Nals({kIdr}), 0}, {Nals({kP}), 1}},
     {Nals({kSps, kPps, kIdr}), Nals({kP})},
     AvcRecord(kSps, kPps)},
    {"H264SetsFromAnnexBCodecData",
     kH264,
     {{Nals({kIdr}), 0}},
     {Nals({kSps, kPps, kIdr})},
     Nals({kSps, kPps})},
    {"H264RecordCutShortGivesOnlyWhatIsWhole",
     kH264,
     {{Nals({kIdr}), 0}, {Nals({kIdr}), 0}},
     {},
     Cut(AvcRecord(kSps, kPps), 1)},
    {"H265SetsFromAnHvcRecord",
     kH265,
     {{Nals({kTrail5}), 1}, {Nals({kIdr5}), 0}},
     {Nals({kVps5, kSps5, kPps5, kIdr5})},
     HvcRecord({kVps5, kSps5, kPps5})},
    {"H265RecordCutShortGivesOnlyWhatIsWhole",
     kH265,
     {{Nals({kIdr5}), 0}},
     {},
     Cut(HvcRecord({kVps5, kSps5, kPps5}), 2)},
    {"OtherCodecsPassAsTheyCome",
     Kavro::StreamParser::ENCODE_VIDEO_MPEG4,
     {{Bytes{1, 2, 3}, 1}, {Bytes{4, 5}, 0}},
     {Bytes{1, 2, 3}, Bytes{4, 5}}},
};

INSTANTIATE_TEST_SUITE_P(Frames, VideoGate, ::testing::ValuesIn(kGateCases),
                         [](const ::testing::TestParamInfo<GateCase>& i) {
                             return std::string(i.param.name);
                         });

// Whole conversions of sources whose video never brings every parameter set.
struct SourceCase {
    const char* name;
    const char* file;
    std::vector<std::string> args; // ffmpeg arguments of the source
    int nResult;                   // of the conversion
    bool bOutputStays;
};

const std::vector<std::string> kPictures = {"-f", "lavfi", "-i",
                                            "testsrc=size=160x120:rate=25:duration=1"};
const std::vector<std::string> kTone = {"-f", "lavfi", "-i",
                                        "sine=frequency=1000:sample_rate=8000:duration=1"};
// H.265 with its PPS units taken out.
const std::vector<std::string> kH265NoPps = {
    "-c:v", "libx265", "-x265-params", "log-level=error", "-bsf:v", "filter_units=remove_types=34"};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const SourceCase kSourceCases[] = {
    {"H265NoPpsWithSound", "gate_h265_nopps_aac.ts",
     Join({kPictures, kTone, kH265NoPps, {"-c:a", "aac", "-f", "mpegts"}}), SC_OK, true},
    {"H265NoPpsAlone", "gate_h265_nopps.ts", Join({kPictures, kH265NoPps, {"-f", "mpegts"}}),
     SC_ERR_NO_FRAME, false},
    // H.264 without its SPS and PPS units.
    {"H264NoSetsAlone", "gate_h264_nosets.ts",
     Join({kPictures,
           {"-c:v", "libx264", "-bsf:v", "filter_units=remove_types=7|8", "-f", "mpegts"}}),
     SC_ERR_NO_FRAME, false},
};

void PrintTo(const SourceCase& c, std::ostream* pOut)
{
    *pOut << c.name;
}

class UndecodableVideo : public ::testing::TestWithParam<SourceCase> {};

TEST_P(UndecodableVideo, IsLeftOutAndNeverPassesForAConversion)
{
    const SourceCase& c = GetParam();
    const std::string source = KavroTest::makeMedia(c.file, c.args);
    ASSERT_FALSE(source.empty());
    KavroTest::TempDir dir("gate");
    const std::string out = dir.file("out.ts");
    CStreamConvManager& m = CStreamConvManager::Instance();
    int32_t h = 0;
    ASSERT_EQ(m.CreateFileHandle(SC_TYPE_TS, out.c_str(), &h, 0), 0);
    ASSERT_EQ(ConvTest::Pump(h, source), 0);
    ConvertPropertyMap props;
    EXPECT_EQ(FileComponentOps::Finish(h, props), c.nResult);
    EXPECT_EQ(int64_t(props[Kavro::Infra::flex_string("leftout")]) & 1, 1);
    EXPECT_EQ(int64_t(props[Kavro::Infra::flex_string("videoframes")]), 0);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st) == 0, c.bOutputStays);
    if (c.bOutputStays) {
        // The sound is all there is, and it plays.
        EXPECT_EQ(ConvTest::DecodeErrors(out), "");
        EXPECT_TRUE(
            KavroTest::ffprobeLines(out, {"-select_streams", "v", "-show_entries", "stream=index"})
                .empty());
        EXPECT_FALSE(ConvTest::FrameTimes(out, "a").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, UndecodableVideo, ::testing::ValuesIn(kSourceCases),
                         [](const ::testing::TestParamInfo<SourceCase>& i) {
                             return std::string(i.param.name);
                         });

// A-law WAV cut to 4,173 bytes: a few AAC frames, a TS of a few packets. Sent
// one frame per PES it was taken for a program stream by ffmpeg's probe.
TEST(ShortSoundTs, IsReadAsATransportStream)
{
    const std::string wav = KavroTest::makeMedia("short_alaw_16k_stereo.wav",
                                                 {"-f", "lavfi", "-i",
                                                  "sine=frequency=440:sample_rate=16000:duration=1",
                                                  "-ac", "2", "-bitexact", "-c:a", "pcm_alaw"});
    ASSERT_FALSE(wav.empty());
    KavroTest::TempDir dir("shortts");
    Bytes data = KavroTest::readFile(wav);
    ASSERT_GT(data.size(), 4173u);
    data.resize(4173);
    const std::string source = dir.file("cut.wav");
    ASSERT_TRUE(ConvTest::WriteFile(source, data));
    const std::string out = dir.file("cut.ts");
    ASSERT_EQ(ConvTest::Convert(ConvTest::kFormats[0], source, out), 0);
    EXPECT_EQ(ConvTest::DecodeErrors(out), "");
    EXPECT_EQ(KavroTest::ffprobeLines(out, {"-show_entries", "format=format_name"}),
              std::vector<std::string>{"mpegts"});
    const std::vector<std::string> audio = KavroTest::ffprobeLines(
        out, {"-select_streams", "a:0", "-show_entries", "stream=codec_name,sample_rate,channels"});
    ASSERT_FALSE(audio.empty()); // listed under its program too
    EXPECT_EQ(audio[0], "aac,16000,2");
}

} // namespace
