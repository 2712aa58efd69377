// PackageSetSourceInfo: MP4 and MOV keep the pictures' turn, the recording's
// date and the tracks' languages, ASF and Matroska the date, as ffprobe reads
// them; without a statement the outputs carry the writing's time as before,
// and the packers with no place for it take the record and change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "MediaUtil.h"
#include "PackageTestUtil.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"

using namespace PackageTest;

namespace {

// 2025-03-04T05:06:07Z.
const int64_t kRecorded = 1741064767;

PackageSourceInfo Statement(int nTurn, int nMirror = 0)
{
    PackageSourceInfo info;
    memset(&info, 0, sizeof(info));
    info.nStructSize = sizeof(info);
    info.nRotation = nTurn;
    info.nMirror = nMirror;
    info.nRecordedUs = kRecorded * 1000000;
    memcpy(info.szVideoLanguage, "und", 4);
    memcpy(info.szAudioLanguage, "deu", 4);
    return info;
}

// One second of 160x120 H.264 and AAC packed with the statement given
// before the first frame (or after the last one), or none.
std::vector<uint8_t> PackStated(int nType, const PackageSourceInfo* pInfo, bool bAtEnd = false)
{
    const std::string h264 = KavroTest::makeMedia(
        "pkg_stated_1s.h264",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "1", "-c:v", "libx264", "-bf",
         "0", "-g", "25", "-pix_fmt", "yuv420p", "-f", "h264"});
    const std::string aac = KavroTest::makeMedia(
        "pkg_stated_1s.aac", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t",
                              "1", "-c:a", "aac", "-f", "adts"});
    const std::vector<EsFrame> video = SplitH264(KavroTest::readFile(h264));
    const std::vector<std::vector<uint8_t>> audio = SplitAdts(KavroTest::readFile(aac));
    Sink sink;
    PackageCreateParam param = sink.Param();
    PackageHandle h = PackageCreate(nType, &param);
    if (!h || video.empty() || audio.empty())
        return {};
    EXPECT_EQ(0, PackageOpen(h, nullptr));
    if (pInfo && !bAtEnd)
        EXPECT_EQ(0, PackageSetSourceInfo(h, pInfo));
    size_t v = 0, a = 0;
    while (v < video.size() || a < audio.size()) {
        const uint64_t tv = v * 40, ta = uint64_t(a) * 1024 * 1000 / 48000;
        if (v < video.size() && (a >= audio.size() || tv <= ta)) {
            PackageFrame f = VideoFrame(video[v].data, video[v].bKey ? 0 : 1, uint32_t(tv));
            f.nWidth = 160;
            f.nHeight = 120;
            f.nFrameRate = 25;
            PackageInputFrame(h, &f);
            ++v;
        } else {
            PackageFrame f = AudioFrame(audio[a], uint32_t(ta), 26, 48000);
            f.nBitsPerSample = 16;
            f.nChannels = 1;
            PackageInputFrame(h, &f);
            ++a;
        }
    }
    if (pInfo && bAtEnd)
        EXPECT_EQ(0, PackageSetSourceInfo(h, pInfo));
    EXPECT_EQ(0, PackageFinish(h, 0));
    PackageDestroy(h);
    return sink.bytes;
}

std::string Probe(const std::string& path, const std::string& entries, const std::string& streams)
{
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    if (!streams.empty())
        argv.insert(argv.end(), {"-select_streams", streams});
    argv.insert(argv.end(), {"-show_entries", entries, "-of", "default=nw=1:nk=1", path});
    std::string out = KavroTest::runProcess(argv).out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

int64_t Utc(const std::string& text)
{
    struct tm t = {};
    if (text.size() < 19 || !strptime(text.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &t))
        return -1;
    return int64_t(timegm(&t));
}

int64_t AsfCreation(const std::vector<uint8_t>& b)
{
    static const uint8_t kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    const auto at = std::search(b.begin(), b.end(), kFileProperties, kFileProperties + 16);
    if (b.end() - at < 56)
        return -1;
    uint64_t n = 0;
    for (int i = 7; i >= 0; --i)
        n = n << 8 | *(at + 48 + i);
    return int64_t(n / 10000000u) - 11644473600LL;
}

// a, b, c and d of the video track's tkhd matrix (the track whose handler
// is 'vide'), as signed 16.16 values; empty when there is none.
std::vector<int64_t> TkhdTurn(const std::vector<uint8_t>& b)
{
    auto be32 = [&](size_t at) {
        return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 |
               b[at + 3];
    };
    const uint8_t kTrak[4] = {'t', 'r', 'a', 'k'};
    for (auto at = b.begin(); (at = std::search(at, b.end(), kTrak, kTrak + 4)) != b.end(); ++at) {
        const size_t nTrak = size_t(at - b.begin()) - 4;
        const size_t nEnd = std::min(b.size(), nTrak + be32(nTrak));
        const uint8_t kVide[8] = {'h', 'd', 'l', 'r', 0, 0, 0, 0};
        const auto hdlr = std::search(at, b.begin() + long(nEnd), kVide, kVide + 4);
        // hdlr: size, type, version and flags, pre-defined, handler type.
        if (hdlr == b.begin() + long(nEnd) || size_t(hdlr - b.begin()) + 16 > nEnd ||
            !std::equal(hdlr + 12, hdlr + 16, "vide"))
            continue;
        // tkhd version 0: the matrix 40 bytes into its payload.
        const size_t nTkhd = size_t(at - b.begin()) + 4 + 8;
        if (nTkhd + 4 + 40 + 36 > nEnd ||
            !std::equal(b.begin() + long(nTkhd) - 4, b.begin() + long(nTkhd), "tkhd") ||
            b[nTkhd] != 0)
            return {};
        const size_t nMatrix = nTkhd + 4 + 36;
        return {int32_t(be32(nMatrix)), int32_t(be32(nMatrix + 4)), int32_t(be32(nMatrix + 12)),
                int32_t(be32(nMatrix + 16))};
    }
    return {};
}

} // namespace

TEST(PackageSourceStatement, RefusesWhatIsNoStatement)
{
    Sink sink;
    PackageCreateParam param = sink.Param();
    PackageHandle h = PackageCreate(PACKAGE_TYPE_MP4, &param);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(PACKAGE_ERR_HANDLE, PackageSetSourceInfo(nullptr, nullptr));
    EXPECT_EQ(PACKAGE_ERR_ARGUMENT, PackageSetSourceInfo(h, nullptr));
    for (int nTurn : {-90, 45, 360}) {
        PackageSourceInfo info = Statement(nTurn);
        EXPECT_EQ(PACKAGE_ERR_ARGUMENT, PackageSetSourceInfo(h, &info)) << nTurn;
    }
    for (int nMirror : {-1, 2}) {
        PackageSourceInfo info = Statement(90, nMirror);
        EXPECT_EQ(PACKAGE_ERR_ARGUMENT, PackageSetSourceInfo(h, &info)) << nMirror;
    }
    // A record too short to hold the turn; one of a caller that knows no
    // mirror is taken, whatever lies past its end.
    PackageSourceInfo shorter = Statement(90, 7);
    shorter.nStructSize = int32_t(offsetof(PackageSourceInfo, nMirror)) - 1;
    EXPECT_EQ(PACKAGE_ERR_ARGUMENT, PackageSetSourceInfo(h, &shorter));
    shorter.nStructSize = int32_t(offsetof(PackageSourceInfo, nMirror));
    EXPECT_EQ(PACKAGE_OK, PackageSetSourceInfo(h, &shorter));
    PackageDestroy(h);
    // A packer with no place for it takes it.
    h = PackageCreate(PACKAGE_TYPE_TS, &param);
    ASSERT_NE(nullptr, h);
    PackageSourceInfo info = Statement(90);
    EXPECT_EQ(PACKAGE_OK, PackageSetSourceInfo(h, &info));
    PackageDestroy(h);
}

TEST(PackageSourceStatementMedia, FormatsKeepWhatTheyHaveAPlaceFor)
{
    if (!KavroTest::haveProgram("ffprobe"))
        GTEST_SKIP() << "no ffprobe";
    KavroTest::TempDir dir("stated");
    struct Case {
        const char* name;
        int nType;
        const char* ext;
        int nTurn;
        bool bStated;
        bool bAtEnd;
        int nMirror = 0;
    } const cases[] = {
        {"MP4 turned 90", PACKAGE_TYPE_MP4, "mp4", 90, true, false},
        {"MP4 turned 180, told at the end", PACKAGE_TYPE_MP4, "mp4", 180, true, true},
        {"MOV turned 270", 6, "mov", 270, true, false},
        {"MP4 without a statement", PACKAGE_TYPE_MP4, "mp4", 0, false, false},
        // A mirror before the turn: alone, then with each turn.
        {"MP4 mirrored", PACKAGE_TYPE_MP4, "mp4", 0, true, false, 1},
        {"MP4 mirrored, turned 90", PACKAGE_TYPE_MP4, "mp4", 90, true, false, 1},
        {"MP4 mirrored, turned 180, told at the end", PACKAGE_TYPE_MP4, "mp4", 180, true, true, 1},
        {"MOV mirrored, turned 270", 6, "mov", 270, true, false, 1},
        {"Matroska", PACKAGE_TYPE_MKV, "mkv", 0, true, false},
        {"Matroska, told at the end", PACKAGE_TYPE_MKV, "mkv", 0, true, true},
        {"Matroska without a statement", PACKAGE_TYPE_MKV, "mkv", 0, false, false},
        {"ASF", PACKAGE_TYPE_ASF, "asf", 0, true, false},
        {"ASF, told at the end", PACKAGE_TYPE_ASF, "asf", 0, true, true},
        {"ASF without a statement", PACKAGE_TYPE_ASF, "asf", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PackageSourceInfo info = Statement(c.nTurn, c.nMirror);
        const int64_t nStart = int64_t(time(nullptr));
        const std::vector<uint8_t> bytes =
            PackStated(c.nType, c.bStated ? &info : nullptr, c.bAtEnd);
        const std::string path = dir.file(std::string("out.") + c.ext);
        ASSERT_TRUE(WriteFile(path, bytes));
        EXPECT_EQ("", DecodeMessages(path));
        const bool bAsf = c.nType == PACKAGE_TYPE_ASF;
        const int64_t nDate =
            bAsf ? AsfCreation(bytes) : Utc(Probe(path, "format_tags=creation_time", ""));
        if (c.bStated)
            EXPECT_EQ(kRecorded, nDate);
        else
            EXPECT_TRUE(nDate >= nStart - 1 && nDate <= int64_t(time(nullptr)) + 1) << nDate;
        if (c.nType == PACKAGE_TYPE_MKV || bAsf)
            continue;
        // ffprobe's turn is counter-clockwise, within a half turn; the
        // matrix's a b c d (16.16) say the mirror too: the turn's with its
        // first row negated, as ffmpeg reads a Matroska view from behind.
        const char* const kShown[] = {"", "-90", "-180", "90"};
        const char* const kShownMirrored[] = {"-180", "90", "0", "-90"};
        EXPECT_EQ(c.nMirror ? kShownMirrored[c.nTurn / 90] : kShown[c.nTurn / 90],
                  Probe(path, "stream_side_data=rotation", "v:0"));
        const int64_t kOne = 65536;
        const std::vector<int64_t> kTurns[] = {
            {kOne, 0, 0, kOne}, {0, kOne, -kOne, 0}, {-kOne, 0, 0, -kOne}, {0, -kOne, kOne, 0}};
        std::vector<int64_t> want = kTurns[c.nTurn / 90];
        if (c.nMirror)
            want[0] = -want[0], want[1] = -want[1];
        const std::vector<int64_t> got = TkhdTurn(bytes);
        EXPECT_EQ(want, got);
        EXPECT_EQ(c.bStated ? "deu" : "und", Probe(path, "stream_tags=language", "a:0"));
        EXPECT_EQ("und", Probe(path, "stream_tags=language", "v:0"));
    }
}
