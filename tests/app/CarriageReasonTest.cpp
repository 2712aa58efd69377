// A source whose video (or sound without video) the chosen format cannot
// take: the task either writes frames or fails with a reason that names what
// cannot be carried and the formats that can carry it.
#include "app/CarriageReason.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <set>
#include <string>
#include <vector>

#include "ConvertTestSupport.h"
#include "convertor/SourceRewrite.h"
#include "StreamAnalzyer/FrameInfo.h"
#include "app/LangString.h"
#include "app/MainFrameEventImp.h"

using namespace ConvertTest;

namespace {

struct Source {
    const char* name;
    std::string (*make)();
    const char* codec;            // the video's name in a reason; null without video
    std::set<std::string> writes; // the formats that take it
};

const std::vector<std::string> kVideoArgs = {
    "-f", "lavfi", "-i",   "testsrc2=size=320x240:rate=25",
    "-f", "lavfi", "-i",   "sine=frequency=440:sample_rate=48000",
    "-t", "2",     "-c:v", "mpeg2video",
    "-g", "12"};

const Source kSources[] = {
    {"mpeg2_vob",
     [] {
         return KavroTest::makeMedia("carriage_mpeg2.vob",
                                     With(kVideoArgs, {"-c:a", "mp2", "-f", "vob"}));
     },
     "MPEG-2",
     {"ts", "ps", "jqv", "mp4", "avi", "asf"}},
    {"mpeg2_avi",
     [] {
         return KavroTest::makeMedia(
             "carriage_mpeg2.avi", With(kVideoArgs, {"-vtag", "MPG2", "-c:a", "mp2", "-f", "avi"}));
     },
     "MPEG-2",
     {"ts", "ps", "jqv", "mp4", "avi", "asf"}},
    {"mpeg2_aac_ts",
     [] {
         return KavroTest::makeMedia("carriage_mpeg2_aac.ts",
                                     With(kVideoArgs, {"-c:a", "aac", "-f", "mpegts"}));
     },
     "MPEG-2",
     {"ts", "ps", "jqv", "mp4", "avi", "asf"}},
    // Motion JPEG with PCM: the formats without Motion JPEG must not end
    // "finished" with the sound alone.
    {"mjpeg_avi",
     [] {
         return KavroTest::makeMedia("carriage_mjpeg.avi",
                                     {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f",
                                      "lavfi", "-i", "sine=frequency=440:sample_rate=8000", "-t",
                                      "1", "-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-c:a",
                                      "pcm_s16le", "-f", "avi"});
     },
     "MJPEG",
     {"mp4", "avi", "asf", "jqv"}},
    {"audio_wav",
     [] {
         return KavroTest::makeMedia("carriage_audio.wav",
                                     {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000",
                                      "-t", "2", "-c:a", "pcm_s16le", "-f", "wav"});
     },
     nullptr,
     {"ts", "ps", "jqv"}},
};

const char* const kFormats[] = {"flv", "avi", "asf", "jqv", "ps", "ts", "mp4"};

std::vector<std::string> Split(const std::string& s, char c)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = s.find(c, start)) != std::string::npos; start = at + 1)
        parts.push_back(s.substr(start, at - start));
    parts.push_back(s.substr(start));
    return parts;
}

std::string Upper(std::string s)
{
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

class Carriage : public MainFrameFixture,
                 public ::testing::WithParamInterface<std::tuple<int, const char*>> {};

TEST_P(Carriage, FramesOrAReasonNamingWhatCannotBeCarried)
{
    const Source& source = kSources[std::get<0>(GetParam())];
    const std::string format = std::get<1>(GetParam());
    std::string src = source.make();
    ASSERT_FALSE(src.empty());
    auto pItem = Add(src, m_dir.path(), format.c_str());
    ASSERT_TRUE(pItem);
    ASSERT_TRUE(WaitEnded({pItem}));
    const std::string reason = pItem->m_strShownReason;
    if (source.writes.count(format)) {
        ASSERT_EQ(ConvertFile::kFinished, pItem->GetState()) << reason;
        if (format == "jqv")
            EXPECT_GT(ParsedVideoFrames(pItem->m_szOutputPath, true), 0);
        else if (source.codec)
            EXPECT_GT(ProbeVideoFrames(pItem->m_szOutputPath), 0);
        else
            EXPECT_FALSE(KavroTest::ffprobeLines(pItem->m_szOutputPath,
                                                 {"-show_entries", "stream=codec_type"})
                             .empty());
        return;
    }
    ASSERT_EQ(ConvertFile::kFailed, pItem->GetState());
    EXPECT_FALSE(QFileInfo::exists(QString::fromLocal8Bit(pItem->m_szOutputPath)));
    // The reason's arguments: the codec and this format, then what to choose.
    std::vector<std::string> parts = Split(reason, '\t');
    std::string choices;
    if (source.codec) {
        ASSERT_EQ(4u, parts.size()) << reason;
        EXPECT_EQ(kReasonVideoNotCarried, parts[0]);
        EXPECT_EQ(source.codec, parts[1]);
        EXPECT_EQ(Upper(format), parts[2]);
        choices = parts[3];
    } else {
        ASSERT_EQ(2u, parts.size()) << reason;
        EXPECT_EQ(kReasonNeedsVideo, parts[0]);
        choices = parts[1];
    }
    std::set<std::string> named;
    for (const std::string& f : Split(choices, '|'))
        named.insert(f);
    std::set<std::string> expected;
    for (const std::string& f : source.writes)
        expected.insert(Upper(f));
    EXPECT_EQ(expected, named);
    // As shown: the words with the arguments in place, and the status line says it.
    std::wstring shown = CMainFrameEventImp::TranslateReason(reason);
    EXPECT_EQ(std::wstring::npos, shown.find(L'%')) << QString::fromStdWString(shown).toStdString();
    EXPECT_EQ(std::wstring::npos, shown.find(L'|'));
    for (const std::string& f : named)
        EXPECT_NE(std::wstring::npos, shown.find(QString::fromStdString(f).toStdWString()));
    if (source.codec)
        EXPECT_NE(std::wstring::npos,
                  shown.find(QString::fromLatin1(source.codec).toStdWString() + L" video"));
    EXPECT_NE(std::wstring::npos, m_pFrame->GetLastNote().find(shown));
}

INSTANTIATE_TEST_SUITE_P(SourcesByFormat, Carriage,
                         ::testing::Combine(::testing::Range(0, int(std::size(kSources))),
                                            ::testing::ValuesIn(kFormats)),
                         [](const ::testing::TestParamInfo<std::tuple<int, const char*>>& i) {
                             return std::string(kSources[std::get<0>(i.param)].name) + "_" +
                                    std::get<1>(i.param);
                         });

// Sound whose coding nothing here decodes (IMA ADPCM, G.726, Nellymoser): the
// pictures are converted and the task says the sound's coding is why it is
// missing, never the output format; without pictures the task fails with that
// reason and suggests no other format.
TEST_F(MainFrameFixture, UndecodedSoundIsReportedByItsCoding)
{
    const std::string dir = std::string(KAVRO_SOURCE_DIR) + "/tests/convertor/data/sound/";
    std::vector<std::shared_ptr<ConvertFile>> items;
    for (const char* file : {"avi_ima_8k.avi", "avi_g726_32.avi", "flv_nelly_8k.flv"})
        for (const char* format : {"avi", "mp4"}) {
            items.push_back(Add(dir + file, m_dir.path(), format));
            ASSERT_TRUE(items.back()) << file << " " << format;
        }
    ASSERT_TRUE(WaitEnded(items));
    for (const auto& pItem : items) {
        SCOPED_TRACE(pItem->m_szOutputPath);
        EXPECT_EQ(ConvertFile::kFinished, pItem->GetState()) << pItem->m_strShownReason;
        EXPECT_EQ(kReasonAudioCodingLeftOut, pItem->m_strShownReason);
        EXPECT_GT(ProbeVideoFrames(pItem->m_szOutputPath), 0);
    }
    EXPECT_EQ(kReasonAudioCodingLeftOut, CarriageReason("avi", 6, 0));
    EXPECT_EQ(kReasonAudioCodingLeftOut, CarriageReason("ts", 6, 0));
    EXPECT_EQ(0u, CarriageReason("avi", 2, 0).find(kReasonNeedsVideo));
}

// The list of formats reads as words in the interface language.
TEST(CarriageReasonText, ListsJoinAndMarksAreReplaced)
{
    const std::string strBoth = OtherTracksReason(1, 2), strVideo = OtherTracksReason(3, 0),
                      strSound = OtherTracksReason(0, 1);
    EXPECT_EQ("", OtherTracksReason(0, 0));
    struct Case {
        std::string line;
        const wchar_t* shown;
    } const cases[] = {
        {"%1 video cannot be written to %2; choose %3.\tMPEG-2\tMP4\tTS|PS",
         L"MPEG-2 video cannot be written to MP4; choose TS or PS."},
        {"%1 video cannot be written to %2; choose %3.\tSVAC\tAVI\tTS|PS|JQV",
         L"SVAC video cannot be written to AVI; choose TS, PS or JQV."},
        {"The source has no video; this format needs video. For sound alone choose %1.\tTS",
         L"The source has no video; this format needs video. For sound alone choose TS."},
        {"No frame reached the output.", L"No frame reached the output."},
        {kReasonVideoLost,
         L"The source's video could not be carried: none of its pictures could be decoded."},
        {strBoth.c_str(),
         L"The source holds 1 more video and 2 more sound track(s): only one of each kind was "
         L"converted."},
        {strVideo.c_str(), L"The source holds 3 more video track(s): only one was converted."},
        {strSound.c_str(), L"The source holds 1 more sound track(s): only one was converted."},
        {std::string(ConvertManager::kWarnTurnLost) + "\t90",
         L"The output format cannot keep the pictures' turn (90 degrees): players show them "
         L"unturned."},
        {ConvertManager::kWarnMirrorLost,
         L"The output format cannot keep the pictures' mirror image: players show them "
         L"unmirrored."},
        {ConvertManager::kWarnRateChanged,
         L"The output format holds one picture rate and the source's changed midway: players "
         L"show the pictures before the change off their times."},
    };
    KavroTest::appTestApp();
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(c.shown), TranslateReasonLine(c.line)) << c.line;
}

// Both languages carry every argument of the reasons.
TEST(CarriageReasonText, BothLanguagesKeepTheArguments)
{
    KavroTest::appTestApp();
    const wchar_t* const keys[] = {L"%1 video cannot be written to %2; choose %3.",
                                   L"The source has no video; this format needs video. For "
                                   L"sound alone choose %1.",
                                   L"The source's video could not be carried: none of its "
                                   L"pictures could be decoded.",
                                   L"The audio coding of the source cannot be converted: it was "
                                   L"left out.",
                                   L"The source holds %1 more video track(s): only one was "
                                   L"converted.",
                                   L"The source holds %1 more sound track(s): only one was "
                                   L"converted.",
                                   L"The source holds %1 more video and %2 more sound track(s): "
                                   L"only one of each kind was converted.",
                                   L"The output format cannot keep the pictures' turn (%1 "
                                   L"degrees): players show them unturned.",
                                   L"%1 or %2",
                                   L"%1, %2"};
    for (int lang : {0, 1}) {
        CLangTable table(
            [lang] { return GetAppDirLocal8Bit() + "/Lang_" + std::to_string(lang) + ".xml"; });
        for (const wchar_t* key : keys) {
            std::wstring text = table.Lookup(key);
            SCOPED_TRACE(QString::fromStdWString(text).toStdString());
            EXPECT_TRUE(table.IsLoaded());
            if (lang == 1)
                EXPECT_NE(std::wstring(key), text) << "not translated";
            for (const wchar_t* mark : {L"%1", L"%2", L"%3"})
                EXPECT_EQ(std::wstring(key).find(mark) == std::wstring::npos,
                          text.find(mark) == std::wstring::npos)
                    << QString::fromWCharArray(mark).toStdString();
        }
    }
}

// The source's pictures, none of them written: the reason says the video
// could not be carried, unless the format has no tag for its codec (then the
// formats that have one are named); a source without video, or with its
// video written, gets no such reason.
TEST(CarriageReasonText, LostVideoHasAReason)
{
    const int kH264 = Kavro::StreamParser::ENCODE_VIDEO_H264;
    const int kMpeg2 = Kavro::StreamParser::ENCODE_VIDEO_MPEG2;
    EXPECT_EQ(kReasonVideoLost, CarriageReason("ts", 1, kH264));
    EXPECT_EQ(kReasonVideoLost, CarriageReason("mp4", 3, kH264));
    EXPECT_EQ(0u, CarriageReason("flv", 1, kMpeg2).find(kReasonVideoNotCarried));
    EXPECT_EQ("", CarriageReason("ts", 2, kH264));
    EXPECT_EQ("", CarriageReason("ts", 0, 0));
    EXPECT_EQ("", CarriageReason("ts", 2, 0));
    // Video of a codec no reader names (an unknown tag) is video all the
    // same: its loss is the reason, beside sound or not, whatever the sound.
    for (const char* szFormat : {"ts", "mp4", "avi", "flv"})
        for (int64_t nLeftOut : {1, 3, 7}) {
            SCOPED_TRACE(std::string(szFormat) + " " + std::to_string(nLeftOut));
            EXPECT_EQ(kReasonVideoLost, CarriageReason(szFormat, nLeftOut, 0));
        }
}

// A source whose pictures are shown turned (a phone's portrait recording):
// the formats with no place for the turn finish with a line that says so,
// beside any other warning; MP4 keeps the turn and says nothing, and so does
// every format for a source that is not turned.
TEST_F(MainFrameFixture, TurnTheFormatCannotKeepIsReported)
{
    const std::vector<std::string> args = {
        "-f",   "lavfi",   "-i",       "testsrc2=size=160x120:rate=25:duration=1",
        "-c:v", "libx264", "-pix_fmt", "yuv420p"};
    const std::string plain = KavroTest::makeMedia("reason_plain.mp4", args);
    ASSERT_FALSE(plain.empty());
    SourceRewrite::Bytes bytes = KavroTest::readFile(plain);
    ASSERT_TRUE(SourceRewrite::RewriteVideoTkhd(bytes, 90));
    const std::string turned = KavroTest::writeMedia("reason_turned90.mp4", bytes);
    ASSERT_FALSE(turned.empty());
    struct Case {
        std::string source;
        const char* format;
        bool bLine;
    } const cases[] = {{turned, "ts", true},   {turned, "avi", true}, {turned, "flv", true},
                       {turned, "mp4", false}, {plain, "ts", false},  {plain, "avi", false}};
    std::vector<std::shared_ptr<ConvertFile>> items;
    for (const Case& c : cases) {
        items.push_back(Add(c.source, m_dir.path(), c.format));
        ASSERT_TRUE(items.back()) << c.format;
    }
    ASSERT_TRUE(WaitEnded(items));
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].format) + (cases[i].source == turned ? " turned" : ""));
        EXPECT_EQ(ConvertFile::kFinished, items[i]->GetState()) << items[i]->m_strShownReason;
        EXPECT_EQ(cases[i].bLine ? std::string(ConvertManager::kWarnTurnLost) + "\t90" : "",
                  items[i]->m_strShownReason);
    }
    EXPECT_EQ(std::wstring(L"The output format cannot hold the audio: it was left out.\n"
                           L"The output format cannot keep the pictures' turn (90 degrees): "
                           L"players show them unturned."),
              CMainFrameEventImp::TranslateReason(std::string(ConvertManager::kWarnAudioLeftOut) +
                                                  "\n" + ConvertManager::kWarnTurnLost + "\t90"));
}
