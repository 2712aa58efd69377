// Recordings cut before their index: the media data found behind every
// "mdat" size a writer leaves, hostile units that must end the walk cleanly,
// and files made by ffmpeg cut before their movie box, whose recovered
// samples must be the whole file's up to the cut, at the same times.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../ContainerTestSupport.h"
#include "FileAnalzyer/MP4/MP4File.h"
#include "FileAnalzyer/MP4/MdatRecovery.h"
#include "common/TempDir.h"

using namespace Kavro::StreamParser;
using namespace ContainerTest;

namespace {

void PutBE32(Bytes* p, uint32_t n)
{
    for (int i = 3; i >= 0; --i)
        p->push_back(static_cast<uint8_t>(n >> (8 * i)));
}

Bytes BoxBytes(const char* pszType, const Bytes& body)
{
    Bytes b;
    PutBE32(&b, static_cast<uint32_t>(body.size() + 8));
    b.insert(b.end(), pszType, pszType + 4);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

CMdatRecovery::ReadFn ReaderOf(const Bytes& file)
{
    return [&file](uint64_t nOffset, void* pBuffer, int nLen) {
        if (nLen < 0 || nOffset > file.size() ||
            static_cast<uint64_t>(nLen) > file.size() - nOffset)
            return false;
        memcpy(pBuffer, file.data() + nOffset, static_cast<size_t>(nLen));
        return true;
    };
}

// Top-level boxes of a file: type to offset (the first of each).
std::map<std::string, uint64_t> TopBoxes(const Bytes& b)
{
    std::map<std::string, uint64_t> boxes;
    uint64_t nPos = 0;
    while (nPos + 8 <= b.size()) {
        uint64_t nSize =
            (uint64_t(b[nPos]) << 24) | (b[nPos + 1] << 16) | (b[nPos + 2] << 8) | b[nPos + 3];
        const std::string type(b.begin() + nPos + 4, b.begin() + nPos + 8);
        if (nSize == 1 && nPos + 16 <= b.size()) {
            nSize = 0;
            for (int i = 0; i < 8; ++i)
                nSize = (nSize << 8) | b[nPos + 8 + i];
        }
        boxes.emplace(type, nPos);
        if (nSize < 8)
            break;
        nPos += nSize;
    }
    return boxes;
}

} // namespace

TEST(MdatRecovery, MediaDataBehindEverySizeAWriterLeaves)
{
    const Bytes ftyp = BoxBytes("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0});
    const Bytes free = BoxBytes("free", Bytes(8, 0));
    const Bytes payload(1000, 0x55);
    struct Case {
        const char* pszName;
        Bytes mdatHeader;
        uint64_t nExpectEnd; // 0: the end of the file
    };
    auto header = [](uint32_t nSize, bool bLarge, uint64_t nLarge) {
        Bytes b;
        PutBE32(&b, nSize);
        b.insert(b.end(), {'m', 'd', 'a', 't'});
        if (bLarge) {
            PutBE32(&b, static_cast<uint32_t>(nLarge >> 32));
            PutBE32(&b, static_cast<uint32_t>(nLarge));
        }
        return b;
    };
    const std::vector<Case> cases = {
        {"size 0 (to the end)", header(0, false, 0), 0},
        {"64-bit size 0", header(1, true, 0), 0},
        {"placeholder 8", header(8, false, 0), 0},
        {"placeholder 1 without its 64-bit size", header(1, true, 5), 0},
        {"size past the end", header(1u << 30, false, 0), 0},
        {"64-bit size past the end", header(1, true, 1ull << 40), 0},
        {"size within the file", header(508, false, 0), 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Bytes file = ftyp;
        file.insert(file.end(), free.begin(), free.end());
        const uint64_t nData = file.size() + c.mdatHeader.size();
        file.insert(file.end(), c.mdatHeader.begin(), c.mdatHeader.end());
        file.insert(file.end(), payload.begin(), payload.end());
        std::vector<CMdatRecovery::Region> regions;
        uint64_t nMoov = 0, nMoovLen = 0;
        ASSERT_TRUE(
            CMdatRecovery::FindMediaData(ReaderOf(file), file.size(), &regions, &nMoov, &nMoovLen));
        ASSERT_FALSE(regions.empty());
        EXPECT_EQ(nData, regions[0].nStart);
        EXPECT_EQ(c.nExpectEnd == 0 ? file.size() : nData + c.nExpectEnd, regions[0].nEnd);
        EXPECT_EQ(0u, nMoovLen);
    }
    // No media data at all: nothing to recover.
    std::vector<CMdatRecovery::Region> regions;
    uint64_t nMoov = 0, nMoovLen = 0;
    Bytes onlyFtyp = ftyp;
    EXPECT_FALSE(CMdatRecovery::FindMediaData(ReaderOf(onlyFtyp), onlyFtyp.size(), &regions, &nMoov,
                                              &nMoovLen));
}

TEST(MdatRecovery, HostileMediaDataEndsTheWalkCleanly)
{
    const Bytes ftyp = BoxBytes("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0});
    struct Case {
        const char* pszName;
        Bytes data;
        bool bUnits; // H.264 units there, their parameter sets missing
    };
    Bytes random(200000);
    uint32_t nSeed = 12345;
    for (uint8_t& b : random) {
        nSeed = nSeed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(nSeed >> 16);
    }
    Bytes pastEnd;
    PutBE32(&pastEnd, 0x7FFFFFF0u); // an SPS-typed unit that runs far past the end
    pastEnd.insert(pastEnd.end(), {0x67, 0x42, 0, 0x1E});
    Bytes zeros(5000, 0);
    Bytes loop; // units of length 0 and 1 over and over
    for (int i = 0; i < 1000; ++i)
        PutBE32(&loop, i % 2);
    Bytes sliceWithoutSets; // an IDR slice that no parameter set explains
    PutBE32(&sliceWithoutSets, 20);
    sliceWithoutSets.insert(sliceWithoutSets.end(), {0x65, 0x88, 0x84, 0});
    sliceWithoutSets.resize(sliceWithoutSets.size() + 16, 0x11);
    Bytes seiOnly; // SEI units that chain to no slice
    for (int i = 0; i < 50; ++i) {
        PutBE32(&seiOnly, 4);
        seiOnly.insert(seiOnly.end(), {0x06, 0x05, 0x00, 0x80});
    }
    // Noise and units that lead to no slice are no pictures: nothing says
    // their parameter sets are missing. A slice that fills the data to its
    // end is one, whose sets are.
    const std::vector<Case> cases = {{"random bytes", random, false},
                                     {"SEI without a slice", seiOnly, false},
                                     {"a unit past the end", pastEnd, false},
                                     {"zeros", zeros, false},
                                     {"looping lengths", loop, false},
                                     {"a slice without parameter sets", sliceWithoutSets, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Bytes file = ftyp;
        Bytes mdat = BoxBytes("mdat", c.data);
        mdat[0] = mdat[1] = mdat[2] = mdat[3] = 0; // size 0: to the end
        file.insert(file.end(), mdat.begin(), mdat.end());
        // A folder of its own: no recording beside it to take sets from.
        char szDir[] = "/tmp/kavro_hostile_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(szDir));
        const std::string path = std::string(szDir) + "/hostile_mdat.mp4";
        {
            FILE* pOut = fopen(path.c_str(), "wb");
            ASSERT_NE(nullptr, pOut);
            ASSERT_EQ(file.size(), fwrite(file.data(), 1, file.size(), pOut));
            fclose(pOut);
        }
        CMP4File parser;
        CCollectSink sink;
        EXPECT_EQ(PARSER_ERR_FILE_FORMAT, IndexFile(&parser, path, &sink));
        int nVideo = 0;
        for (const Entry& e : sink.entries)
            nVideo += e.frame.nFrameType == FRAME_TYPE_VIDEO;
        EXPECT_EQ(0, nVideo);
        SourceInfo info;
        memset(&info, 0, sizeof(info));
        parser.GetSourceInfo(&info);
        EXPECT_EQ(0, info.nRecovered);
        EXPECT_EQ(c.bUnits ? uint32_t(RECOVERY_MISSING_PARAMETER_SETS) : 0u, info.nRecoveryMissing);
        unlink(path.c_str());
        rmdir(szDir);
    }
}

namespace {

struct RecoveryCase {
    const char* pszName;
    const char* pszExt;
    std::vector<std::string> args; // video and sound encoders
    bool bOwnSets;                 // parameter sets in every key picture
};

// Entries of a parse, by kind.
struct Parsed {
    int nResult = -1;
    std::vector<Entry> video;
    std::vector<Entry> audio;
    SourceInfo info{};
    int nUndeliveredAudio = 0;
};

Parsed ParsePath(const std::string& path, const char* pszReference = nullptr)
{
    Parsed p;
    CMP4File parser;
    if (pszReference != nullptr)
        parser.SetReference(pszReference);
    CCollectSink sink;
    p.nResult = IndexFile(&parser, path, &sink);
    for (const Entry& e : sink.entries)
        (e.frame.nFrameType == FRAME_TYPE_VIDEO ? p.video : p.audio).push_back(e);
    parser.GetSourceInfo(&p.info);
    int nVideo = 0;
    parser.GetUndeliveredTracks(&nVideo, &p.nUndeliveredAudio);
    // Every recovered picture reads back as the walk reported it.
    for (const Entry& e : p.video) {
        IndexInfo index = e.index;
        FrameInfo frame;
        if (parser.ReadFrame(&index, &frame) != 0 || frame.nFrameLen != e.frame.nFrameLen) {
            p.nResult = -2;
            break;
        }
    }
    return p;
}

class RecoveredSamples : public ::testing::TestWithParam<RecoveryCase> {};

} // namespace

// Each file cut before its movie box, and inside its last samples: every
// picture and sound frame wholly before the cut comes back at the whole
// file's offsets, pictures in decode order at their presentation times
// (within half a picture), sound with the same bytes.
TEST_P(RecoveredSamples, AreTheWholeFilesUpToTheCut)
{
    const RecoveryCase& c = GetParam();
    std::vector<std::string> args = {
        "-f", "lavfi", "-i",       "testsrc2=size=320x240:rate=25",
        "-f", "lavfi", "-i",       "sine=frequency=440:sample_rate=8000",
        "-t", "3",     "-pix_fmt", "yuv420p"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string whole =
        KavroTest::makeMedia(std::string("recover_") + c.pszName + c.pszExt, args);
    ASSERT_FALSE(whole.empty());
    bool bOk = false;
    const Bytes bytes = KavroTest::readFile(whole, &bOk);
    ASSERT_TRUE(bOk);
    const auto boxes = TopBoxes(bytes);
    ASSERT_TRUE(boxes.count("moov") && boxes.count("mdat"));
    const uint64_t nMoov = boxes.at("moov");
    ASSERT_GT(nMoov, boxes.at("mdat")) << "the movie box must follow the media data";
    const Parsed full = ParsePath(whole);
    ASSERT_EQ(0, full.nResult);
    ASSERT_GT(full.video.size(), 20u);
    ASSERT_FALSE(full.audio.empty());

    // The cut copies go into a folder of their own: the recordings beside
    // them are what the test puts there.
    char szDir[] = "/tmp/kavro_recover_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(szDir));
    const std::string dir = szDir;
    const std::string beside = dir + "/whole" + c.pszExt;
    for (const uint64_t nCut : {nMoov, nMoov - 3000, (nMoov + boxes.at("mdat")) / 2}) {
        // 0: alone; 1: the whole recording beside it; 2: given as the reference.
        for (int nReference = 0; nReference < 3; ++nReference) {
            SCOPED_TRACE("cut at " + std::to_string(nCut) + ", reference " +
                         std::to_string(nReference));
            unlink(beside.c_str());
            if (nReference == 1)
                ASSERT_EQ(0, symlink(whole.c_str(), beside.c_str()));
            const std::string path = dir + "/cut" + c.pszExt;
            {
                Bytes b = bytes;
                b.resize(static_cast<size_t>(nCut));
                FILE* pOut = fopen(path.c_str(), "wb");
                ASSERT_NE(nullptr, pOut);
                ASSERT_EQ(b.size(), fwrite(b.data(), 1, b.size(), pOut));
                fclose(pOut);
            }
            const Parsed cut = ParsePath(path, nReference == 2 ? whole.c_str() : nullptr);
            unlink(path.c_str());
            if (!c.bOwnSets && nReference == 0) {
                // Neither the file nor anything beside it holds its parameter sets.
                EXPECT_NE(0, cut.nResult);
                EXPECT_TRUE(cut.video.empty());
                EXPECT_EQ(uint32_t(RECOVERY_MISSING_PARAMETER_SETS),
                          cut.info.nRecoveryMissing & RECOVERY_MISSING_PARAMETER_SETS);
                continue;
            }
            ASSERT_EQ(0, cut.nResult);
            EXPECT_EQ(1, cut.info.nRecovered);
            EXPECT_EQ(nReference == 0   ? std::string()
                      : nReference == 1 ? beside
                                        : whole,
                      std::string(cut.info.szReference));
            // The whole file's samples that end before the cut.
            std::vector<const Entry*> wantVideo;
            for (const Entry& e : full.video) {
                if (e.index.nFrameOffset + e.frame.nFrameLen <= nCut)
                    wantVideo.push_back(&e);
            }
            ASSERT_EQ(wantVideo.size(), cut.video.size());
            const int64_t nHalf = 90000 / 25 / 2;
            for (size_t i = 0; i < wantVideo.size(); ++i) {
                SCOPED_TRACE("picture " + std::to_string(i));
                EXPECT_EQ(wantVideo[i]->index.nFrameOffset, cut.video[i].index.nFrameOffset);
                EXPECT_EQ(wantVideo[i]->frame.nFrameSubType, cut.video[i].frame.nFrameSubType);
                EXPECT_NEAR(wantVideo[i]->frame.nPts, cut.video[i].frame.nPts, nHalf);
                // Each stream counts its own frames from 1, as the whole file's reader does.
                EXPECT_EQ(static_cast<int32_t>(i + 1), cut.video[i].frame.nSequence);
            }
            if (nReference == 0) {
                // The sound's configuration was in the index: left out, and said so.
                EXPECT_TRUE(cut.audio.empty());
                EXPECT_EQ(1, cut.nUndeliveredAudio);
                EXPECT_EQ(uint32_t(RECOVERY_MISSING_SOUND_CONFIG),
                          cut.info.nRecoveryMissing & RECOVERY_MISSING_SOUND_CONFIG);
                continue;
            }
            uint64_t nWantAudioBytes = 0, nGotAudioBytes = 0;
            for (const Entry& e : full.audio) {
                // ADTS headers count on both sides; the stored sample is what ends.
                const int nHeader = e.frame.nEncodeType == ENCODE_AUDIO_AAC ? 7 : 0;
                if (e.index.nFrameOffset + e.frame.nFrameLen - nHeader <= nCut)
                    nWantAudioBytes += static_cast<uint64_t>(e.frame.nFrameLen);
            }
            for (const Entry& e : cut.audio)
                nGotAudioBytes += static_cast<uint64_t>(e.frame.nFrameLen);
            // Sound: every byte up to the cut (PCM may end inside the whole
            // file's last chunk, on a whole sample).
            const bool bFramed = strstr(c.pszName, "aac") != nullptr || strstr(c.pszName, "mp3");
            EXPECT_NEAR(static_cast<double>(nWantAudioBytes), static_cast<double>(nGotAudioBytes),
                        bFramed ? 0.0 : 4096.0);
            ASSERT_FALSE(cut.audio.empty());
            for (size_t i = 0; i < cut.audio.size(); ++i)
                EXPECT_EQ(static_cast<int32_t>(i + 1), cut.audio[i].frame.nSequence)
                    << "sound frame " << i;
            // The sound starts with the pictures (an encoder's priming that
            // the whole file's edits take off is not known without them).
            EXPECT_NEAR(static_cast<double>(full.audio.front().frame.nPts),
                        static_cast<double>(cut.audio.front().frame.nPts), 90000 / 10);
            EXPECT_EQ(0, cut.nUndeliveredAudio);
            // The last sound frame plays when the whole file's last frame
            // stored from before its bytes does (its samples counted at their
            // own width).
            const Entry& last = cut.audio.back();
            const Entry* pHolder = nullptr;
            for (const Entry& e : full.audio) {
                if (e.index.nFrameOffset <= last.index.nFrameOffset &&
                    (pHolder == nullptr || pHolder->index.nFrameOffset < e.index.nFrameOffset))
                    pHolder = &e;
            }
            ASSERT_NE(nullptr, pHolder);
            EXPECT_NEAR(static_cast<double>(pHolder->frame.nPts),
                        static_cast<double>(last.frame.nPts), 90000 / 10);
        }
    }
    unlink(beside.c_str());
    rmdir(dir.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    CutBeforeTheIndex, RecoveredSamples,
    ::testing::Values(
        RecoveryCase{"h264_nob_pcm",
                     ".mov",
                     {"-c:v", "libx264", "-bf", "0", "-g", "25", "-x264-params", "repeat-headers=1",
                      "-c:a", "pcm_s16le"},
                     true},
        RecoveryCase{
            "h264_alaw",
            ".mov",
            {"-c:v", "libx264", "-g", "25", "-x264-params", "repeat-headers=1", "-c:a", "pcm_alaw"},
            true},
        RecoveryCase{"h264_mulaw",
                     ".mov",
                     {"-c:v", "libx264", "-g", "25", "-x264-params", "repeat-headers=1", "-c:a",
                      "pcm_mulaw"},
                     true},
        RecoveryCase{"h264_aac",
                     ".mp4",
                     {"-c:v", "libx264", "-bf", "2", "-g", "25", "-x264-params", "repeat-headers=1",
                      "-c:a", "aac", "-b:a", "32k"},
                     true},
        RecoveryCase{"h264_pcm_be",
                     ".mov",
                     {"-c:v", "libx264", "-g", "25", "-x264-params", "repeat-headers=1", "-c:a",
                      "pcm_s16be"},
                     true},
        RecoveryCase{"h264_mp3",
                     ".mp4",
                     {"-c:v", "libx264", "-g", "25", "-x264-params", "repeat-headers=1", "-c:a",
                      "libmp3lame", "-ar", "22050", "-b:a", "32k"},
                     true},
        RecoveryCase{"h265_aac",
                     ".mp4",
                     {"-c:v", "libx265", "-x265-params", "repeat-headers=1:log-level=none", "-g",
                      "25", "-c:a", "aac", "-b:a", "32k"},
                     true},
        RecoveryCase{"h264_no_own_sets",
                     ".mp4",
                     {"-c:v", "libx264", "-g", "25", "-c:a", "aac", "-b:a", "32k"},
                     false}),
    [](const ::testing::TestParamInfo<RecoveryCase>& info) {
        return std::string(info.param.pszName);
    });

// A movie box cut inside its last sample tables: its sample descriptions
// (the pictures' parameter sets, the sound's configuration) still serve,
// with nothing beside the file, and every sample of the media data comes
// back; cut inside its first track, the pictures still do.
TEST(MdatRecovery, MovieBoxCutShortLendsItsDescriptions)
{
    const std::string whole =
        KavroTest::makeMedia("recover_h264_no_own_sets.mp4",
                             {"-f",   "lavfi",   "-i",       "testsrc2=size=320x240:rate=25",
                              "-f",   "lavfi",   "-i",       "sine=frequency=440:sample_rate=8000",
                              "-t",   "3",       "-pix_fmt", "yuv420p",
                              "-c:v", "libx264", "-g",       "25",
                              "-c:a", "aac",     "-b:a",     "32k"});
    ASSERT_FALSE(whole.empty());
    bool bOk = false;
    const Bytes bytes = KavroTest::readFile(whole, &bOk);
    ASSERT_TRUE(bOk);
    const auto boxes = TopBoxes(bytes);
    ASSERT_TRUE(boxes.count("moov"));
    const uint64_t nMoov = boxes.at("moov");
    const Parsed full = ParsePath(whole);
    ASSERT_EQ(0, full.nResult);
    char szDir[] = "/tmp/kavro_moovcut_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(szDir));
    const std::string path = std::string(szDir) + "/cut.mp4";
    struct Case {
        const char* pszName;
        uint64_t nCut;
        bool bSound;
    };
    // The last track's sample sizes: after its sample description.
    uint64_t nLastSizes = 0;
    for (uint64_t i = nMoov; i + 4 <= bytes.size(); ++i)
        if (memcmp(bytes.data() + i, "stsz", 4) == 0)
            nLastSizes = i;
    ASSERT_GT(nLastSizes, nMoov);
    const Case cases[] = {{"inside the last track", nLastSizes + 24, true},
                          {"inside the first track", nMoov + 900, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        {
            FILE* pOut = fopen(path.c_str(), "wb");
            ASSERT_NE(nullptr, pOut);
            ASSERT_EQ(c.nCut, fwrite(bytes.data(), 1, c.nCut, pOut));
            fclose(pOut);
        }
        const Parsed cut = ParsePath(path);
        ASSERT_EQ(0, cut.nResult);
        EXPECT_EQ(1, cut.info.nRecovered);
        EXPECT_EQ(std::string(), cut.info.szReference);
        ASSERT_EQ(full.video.size(), cut.video.size());
        for (size_t i = 0; i < cut.video.size(); ++i)
            EXPECT_NEAR(full.video[i].frame.nPts, cut.video[i].frame.nPts, 90000 / 25 / 2) << i;
        EXPECT_EQ(c.bSound ? full.audio.size() : 0u, cut.audio.size());
    }
    unlink(path.c_str());
    rmdir(szDir);
}

namespace {

// A camera's whole recording: H.264 whose parameter sets are only in the
// index, AAC, the index (moov) written last.
std::string CameraRecording(const std::string& name, const char* pszSize, const char* pszSeconds)
{
    return KavroTest::makeMedia(
        name, {"-f",   "lavfi",    "-i",       std::string("testsrc2=size=") + pszSize + ":rate=25",
               "-f",   "lavfi",    "-i",       "sine=frequency=440:sample_rate=8000",
               "-t",   pszSeconds, "-pix_fmt", "yuv420p",
               "-c:v", "libx264",  "-g",       "25",
               "-c:a", "aac",      "-b:a",     "32k"});
}

bool WriteBytes(const std::string& path, const Bytes& bytes)
{
    FILE* pOut = fopen(path.c_str(), "wb");
    if (pOut == nullptr)
        return false;
    const bool bOk = fwrite(bytes.data(), 1, bytes.size(), pOut) == bytes.size();
    return fclose(pOut) == 0 && bOk;
}

// The file's bytes up to its movie box (bCut) or whole, at path, modified
// nSecondsAgo: how near in time a recording beside it is.
bool PlaceRecording(const std::string& from, const std::string& path, bool bCut, int nSecondsAgo)
{
    bool bOk = false;
    Bytes bytes = KavroTest::readFile(from, &bOk);
    if (!bOk)
        return false;
    if (bCut) {
        const auto boxes = TopBoxes(bytes);
        if (!boxes.count("moov"))
            return false;
        bytes.resize(static_cast<size_t>(boxes.at("moov")));
    }
    struct timeval times[2];
    gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= nSecondsAgo;
    times[1] = times[0];
    return WriteBytes(path, bytes) && utimes(path.c_str(), times) == 0;
}

} // namespace

// A recording cut before its index with no parameter sets of its own: the
// slice headers of a whole recording of another picture size read the same,
// but its pictures do not decode with that recording's sets. Beside the file
// such a recording is passed over for the nearest one that fits; chosen, it
// is refused; one of the same size is taken, beside or chosen.
TEST(MdatRecovery, ReferenceOfAnotherPictureSizeIsNotTaken)
{
    const std::string large = CameraRecording("recover_h264_no_own_sets.mp4", "320x240", "3");
    const std::string same = CameraRecording("recover_ref_same_size.mp4", "320x240", "2");
    const std::string small = CameraRecording("recover_ref_other_size.mp4", "160x120", "2");
    ASSERT_FALSE(large.empty() || same.empty() || small.empty());
    const size_t nLargePictures = ParsePath(large).video.size();
    const size_t nSmallPictures = ParsePath(small).video.size();
    ASSERT_GT(nLargePictures, 50u);
    ASSERT_GT(nSmallPictures, 30u);
    const uint32_t kSets = RECOVERY_MISSING_PARAMETER_SETS;
    const uint32_t kRefused = RECOVERY_REFERENCE_REFUSED;
    struct Case {
        const char* pszName;
        std::string cutOf;  // the recording cut
        std::string near;   // beside it, nearer in time ("" none)
        std::string far;    // beside it, farther
        std::string chosen; // given as the reference
        int nUsed;          // 0 none, 1 near, 2 far, 3 chosen
        uint32_t nMissing;
    };
    const Case cases[] = {
        {"another size beside, the same size farther", large, small, same, "", 2, 0},
        {"only another size beside", large, small, "", "", 0, kSets},
        {"the same size beside", large, same, "", "", 1, 0},
        {"another size chosen", large, "", "", small, 0, kSets | kRefused},
        {"the same size chosen", large, "", "", same, 3, 0},
        {"a larger size chosen for a small recording", small, "", "", large, 0, kSets | kRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        KavroTest::TempDir dir("kavro_refsize");
        ASSERT_FALSE(dir.path().empty());
        const std::string cut = dir.file("cut.mp4");
        ASSERT_TRUE(PlaceRecording(c.cutOf, cut, true, 0));
        if (!c.near.empty())
            ASSERT_TRUE(PlaceRecording(c.near, dir.file("near.mp4"), false, 10));
        if (!c.far.empty())
            ASSERT_TRUE(PlaceRecording(c.far, dir.file("far.mp4"), false, 1000));
        const Parsed got = ParsePath(cut, c.chosen.empty() ? nullptr : c.chosen.c_str());
        const std::string used[] = {"", dir.file("near.mp4"), dir.file("far.mp4"), c.chosen};
        EXPECT_EQ(used[c.nUsed], std::string(got.info.szReference));
        EXPECT_EQ(c.nMissing, got.info.nRecoveryMissing);
        if (c.nUsed == 0) {
            EXPECT_NE(0, got.nResult);
            EXPECT_TRUE(got.video.empty());
            continue;
        }
        ASSERT_EQ(0, got.nResult);
        EXPECT_EQ(c.cutOf == large ? nLargePictures : nSmallPictures, got.video.size());
    }
}

// Media data of noise holds no pictures: alone, beside a whole recording and
// with one chosen (refused), nothing says their parameter sets are missing,
// and the reason is the file's lack of an index. Pictures cut without their
// sets (the opposite) name them missing, also where sound follows every
// picture or two (runs of two units: a key picture's SEI and slice, then
// two pictures).
TEST(MdatRecovery, NoiseIsNoPicturesWantingParameterSets)
{
    const std::string whole = CameraRecording("recover_h264_no_own_sets.mp4", "320x240", "3");
    const std::string interleaved = KavroTest::makeMedia(
        "recover_sound_behind_each_picture.mp4",
        {"-f",       "lavfi",   "-i",      "testsrc2=size=64x48:rate=10:duration=1",
         "-f",       "lavfi",   "-i",      "sine=frequency=440:sample_rate=8000:duration=1",
         "-c:v",     "libx264", "-preset", "ultrafast",
         "-bf",      "2",       "-g",      "5",
         "-pix_fmt", "yuv420p", "-c:a",    "aac",
         "-f",       "mp4"});
    ASSERT_FALSE(whole.empty() || interleaved.empty());
    Bytes noise = BoxBytes("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0});
    const Bytes mdat = {0, 0, 0, 0, 'm', 'd', 'a', 't'}; // to the end of the file
    noise.insert(noise.end(), mdat.begin(), mdat.end());
    uint32_t nSeed = 977;
    for (int i = 0; i < 300000; ++i) {
        nSeed = nSeed * 1664525u + 1013904223u;
        noise.push_back(static_cast<uint8_t>(nSeed >> 24));
    }
    struct Case {
        const char* pszName;
        std::string cutOf; // "" noise
        bool bBeside;
        bool bChosen;
        uint32_t nMissing;
    };
    const Case cases[] = {
        {"noise alone", "", false, false, 0},
        {"noise beside a whole recording", "", true, false, 0},
        {"noise with a whole recording chosen", "", false, true, RECOVERY_REFERENCE_REFUSED},
        {"pictures without their sets alone", whole, false, false, RECOVERY_MISSING_PARAMETER_SETS},
        {"sound behind every picture or two", interleaved, false, false,
         RECOVERY_MISSING_PARAMETER_SETS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        KavroTest::TempDir dir("kavro_noise");
        ASSERT_FALSE(dir.path().empty());
        const std::string path = dir.file("cut.mp4");
        if (c.cutOf.empty())
            ASSERT_TRUE(WriteBytes(path, noise));
        else
            ASSERT_TRUE(PlaceRecording(c.cutOf, path, true, 0));
        if (c.bBeside)
            ASSERT_TRUE(PlaceRecording(whole, dir.file("whole.mp4"), false, 10));
        const Parsed got = ParsePath(path, c.bChosen ? whole.c_str() : nullptr);
        EXPECT_EQ(PARSER_ERR_FILE_FORMAT, got.nResult);
        EXPECT_TRUE(got.video.empty());
        EXPECT_EQ(c.nMissing, got.info.nRecoveryMissing);
        EXPECT_EQ(std::string(), std::string(got.info.szReference));
    }
}

// Media data that holds sound a configuration reads but not one picture:
// nothing is indexed, and the walk fails. No unit chains there, so no
// picture's parameter sets are named missing.
TEST(MdatRecovery, SoundWithoutAPictureIsNoRecording)
{
    Bytes data(32000);
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const int16_t n = static_cast<int16_t>(8000 * sin(double(i / 2) * 0.3));
        data[i] = static_cast<uint8_t>(n & 0xFF);
        data[i + 1] = static_cast<uint8_t>(n >> 8);
    }
    RecoveryStreams streams;
    streams.nVideoEncode = ENCODE_VIDEO_H264;
    streams.nAudioEncode = ENCODE_AUDIO_PCM16;
    streams.nSampleRate = 8000;
    streams.nChannels = 1;
    streams.nBitsPerSample = 16;
    CMdatRecovery recovery(streams);
    int nIndexed = 0;
    const std::atomic<bool> bStop{false};
    EXPECT_EQ(PARSER_ERR_FILE_FORMAT, recovery.Walk(
                                          ReaderOf(data), {{0, data.size()}},
                                          [&](IndexInfo*, FrameInfo*, FrameInfo*) {
                                              ++nIndexed;
                                              return 0;
                                          },
                                          bStop, nullptr));
    EXPECT_EQ(0, nIndexed);
    EXPECT_EQ(0u, recovery.Missing());
    EXPECT_FALSE(recovery.UnitsWithoutPictures());
}

// Short length prefixes (1 and 2 bytes, as a sample description may state)
// over bytes that read as unit after unit of SEI at every few bytes, as
// looping lengths and as zeros: no picture, and the walk ends.
TEST(MdatRecovery, ShortLengthPrefixesOverHostileBytes)
{
    struct Case {
        const char* pszName;
        int nLengthSize;
        Bytes data;
    };
    Bytes seiEveryThird(300000);
    for (size_t i = 0; i < seiEveryThird.size(); ++i)
        seiEveryThird[i] = 0x06;
    Bytes seiByte(300000);
    for (size_t i = 0; i < seiByte.size(); ++i)
        seiByte[i] = i % 2 == 0 ? 0x05 : 0x06;
    Bytes oneByteLoop(100000);
    for (size_t i = 0; i < oneByteLoop.size(); ++i)
        oneByteLoop[i] = static_cast<uint8_t>(i % 3);
    const std::vector<Case> cases = {{"SEI every third byte", 2, seiEveryThird},
                                     {"SEI every other byte", 1, seiByte},
                                     {"lengths 0, 1, 2", 1, oneByteLoop},
                                     {"zeros", 2, Bytes(100000, 0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        RecoveryStreams streams;
        streams.nVideoEncode = ENCODE_VIDEO_H264;
        streams.nLengthSize = c.nLengthSize;
        CMdatRecovery recovery(streams);
        int nIndexed = 0;
        const std::atomic<bool> bStop{false};
        EXPECT_EQ(PARSER_ERR_FILE_FORMAT, recovery.Walk(
                                              ReaderOf(c.data), {{0, c.data.size()}},
                                              [&](IndexInfo*, FrameInfo*, FrameInfo*) {
                                                  ++nIndexed;
                                                  return 0;
                                              },
                                              bStop, nullptr));
        EXPECT_EQ(0, nIndexed);
    }
}

namespace {

// Bytes this process has read from files so far (/proc/self/io's rchar).
uint64_t BytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t nValue = 0;
    while (io >> key >> nValue)
        if (key == "rchar:")
            return nValue;
    return 0;
}

// The process's peak resident memory in bytes.
uint64_t PeakMemory()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

// A sparse file of nSize bytes that begins with head, modified nSecondsAgo.
bool SparseFile(const std::string& path, const Bytes& head, uint64_t nSize, int nSecondsAgo)
{
    if (!WriteBytes(path, head) || truncate(path.c_str(), static_cast<off_t>(nSize)) != 0)
        return false;
    struct timeval times[2];
    gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= nSecondsAgo;
    times[1] = times[0];
    return utimes(path.c_str(), times) == 0;
}

} // namespace

// What looking for a reference costs stays bounded whatever lies beside the
// cut recording: a whole recording whose movie box is 1 GiB (a box inside
// it that long) is taken without reading the box; a 4 GiB sparse file
// nearer in time is passed over by its top-level boxes; recordings cut like
// this one, more of them than are tried and all nearer in time, are passed
// over for the whole one.
TEST(MdatRecovery, ReferenceSearchCostIsBounded)
{
    const std::string whole = CameraRecording("recover_h264_no_own_sets.mp4", "320x240", "3");
    ASSERT_FALSE(whole.empty());
    const size_t nPictures = ParsePath(whole).video.size();
    ASSERT_GT(nPictures, 50u);
    bool bOk = false;
    const Bytes bytes = KavroTest::readFile(whole, &bOk);
    ASSERT_TRUE(bOk);
    const auto boxes = TopBoxes(bytes);
    ASSERT_TRUE(boxes.count("moov"));
    const uint64_t nMoov = boxes.at("moov");
    const uint64_t kGiB = 1ull << 30;
    // The whole recording with a 1 GiB box at the end of its movie box
    // (sparse: its bytes are never written).
    Bytes large(bytes.begin(), bytes.begin() + static_cast<long>(nMoov));
    {
        Bytes moov(bytes.begin() + static_cast<long>(nMoov), bytes.end());
        const uint64_t nFree = kGiB - moov.size();
        moov.insert(moov.end(), {0, 0, 0, 0, 'f', 'r', 'e', 'e'});
        for (int i = 0; i < 4; ++i) {
            moov[static_cast<size_t>(i)] = static_cast<uint8_t>(kGiB >> (24 - 8 * i));
            moov[moov.size() - 8 + static_cast<size_t>(i)] =
                static_cast<uint8_t>(nFree >> (24 - 8 * i));
        }
        large.insert(large.end(), moov.begin(), moov.end());
    }
    const uint64_t nLargeSize = nMoov + kGiB;
    Bytes ftyp = BoxBytes("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0});
    Bytes mdat64 = ftyp; // a 64-bit media data size past the end
    mdat64.insert(mdat64.end(), {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 2, 0, 0, 0, 0});
    struct Case {
        const char* pszName;
        Bytes head;     // of the file beside, nearer in time
        uint64_t nSize; // its size (sparse past the head)
        int nCutCopies; // recordings cut like this one, nearer still
        bool bNearUsed; // the near file is the reference taken, else the whole one farther
    };
    const Case cases[] = {
        {"a whole recording with a 1 GiB movie box", large, nLargeSize, 0, true},
        {"a 4 GiB sparse file of zeros", {}, 4 * kGiB, 0, false},
        {"a 4 GiB sparse file behind a file type box", ftyp, 4 * kGiB, 0, false},
        {"a 4 GiB sparse media data of a 64-bit size past the end", mdat64, 4 * kGiB, 0, false},
        {"more cut recordings than are tried", {}, 0, 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        KavroTest::TempDir dir("kavro_refcost");
        ASSERT_FALSE(dir.path().empty());
        const std::string cut = dir.file("cut.mp4");
        ASSERT_TRUE(PlaceRecording(whole, cut, true, 0));
        for (int i = 0; i < c.nCutCopies; ++i)
            ASSERT_TRUE(
                PlaceRecording(whole, dir.file("cut" + std::to_string(i) + ".mp4"), true, 1 + i));
        if (c.nSize > 0)
            ASSERT_TRUE(SparseFile(dir.file("near.mp4"), c.head, c.nSize, 100));
        ASSERT_TRUE(PlaceRecording(whole, dir.file("far.mp4"), false, 1000));
        const uint64_t nReadBefore = BytesRead();
        const uint64_t nPeakBefore = PeakMemory();
        const Parsed got = ParsePath(cut);
        const uint64_t nRead = BytesRead() - nReadBefore;
        const uint64_t nPeak = PeakMemory() - nPeakBefore;
        ASSERT_EQ(0, got.nResult);
        EXPECT_EQ(nPictures, got.video.size());
        EXPECT_EQ(dir.file(c.bNearUsed ? "near.mp4" : "far.mp4"),
                  std::string(got.info.szReference));
        // The cut recording and the reference's pictures read, a few MiB;
        // nothing near the sizes beside.
        EXPECT_LT(nRead, 64ull << 20) << "bytes read";
        EXPECT_LT(nPeak, 256ull << 20) << "peak memory";
    }
}

namespace {

// Collects entries, answering below 0 (the frames are read back by entry),
// and what the process read from files between the first entry and the end.
class CReadBackSink : public CCollectSink {
public:
    CReadBackSink() { nAnswer = -1; }
    int OnIndex(IndexInfo* pIndex, FrameInfo* pFrame) override
    {
        if (entries.empty())
            nReadAtFirst = BytesRead();
        return CCollectSink::OnIndex(pIndex, pFrame);
    }
    int OnFinish(ParseStatistics* pStatistics) override
    {
        nReadAtEnd = BytesRead();
        return CCollectSink::OnFinish(pStatistics);
    }
    uint64_t nReadAtFirst = 0;
    uint64_t nReadAtEnd = 0;
};

} // namespace

// A sink that reads the frames back by entry (its answer below 0) gets the
// walk's entries without their bytes: the walk reads the recording once, not
// each frame again for the sink, as a whole file's pass does.
TEST(MdatRecovery, SinkReadingBackByEntryLeavesTheWalkReadingOnce)
{
    const std::string whole = CameraRecording("recover_h264_no_own_sets.mp4", "320x240", "3");
    ASSERT_FALSE(whole.empty());
    KavroTest::TempDir dir("kavro_readback");
    ASSERT_FALSE(dir.path().empty());
    const std::string cut = dir.file("cut.mp4");
    ASSERT_TRUE(PlaceRecording(whole, cut, true, 0));
    bool bOk = false;
    const Bytes bytes = KavroTest::readFile(cut, &bOk);
    ASSERT_TRUE(bOk);
    // The window holds the whole media data from the walk's first read on.
    ASSERT_LT(bytes.size(), static_cast<size_t>(CMdatRecovery::kWindow));
    CMP4File parser;
    parser.SetReference(whole.c_str());
    CReadBackSink sink;
    ASSERT_EQ(0, IndexFile(&parser, cut, &sink));
    ASSERT_GT(sink.entries.size(), 50u);
    EXPECT_EQ(1, sink.nFinishCalls);
    size_t nWithBytes = 0;
    for (const Entry& e : sink.entries)
        nWithBytes += e.bytes.empty() ? 0 : 1;
    // The first entry carries its bytes: the sink has not answered yet.
    EXPECT_EQ(1u, nWithBytes);
    EXPECT_LT(sink.nReadAtEnd - sink.nReadAtFirst, bytes.size() / 4) << "bytes read by the walk";
    // The entries read back as the walk reported them.
    for (const Entry& e : sink.entries) {
        IndexInfo index = e.index;
        FrameInfo frame;
        ASSERT_EQ(0, parser.ReadFrame(&index, &frame));
        ASSERT_EQ(e.frame.nFrameLen, frame.nFrameLen);
    }
}

// The walk over media data longer than its window reads each byte once: a
// unit found where a window ends is read from its length on, not from its
// header and then again from its length.
TEST(MdatRecovery, WalkReadsEachByteOnce)
{
    // About 5 MB: H.264 at 8 Mbit/s and AAC, parameter sets only in the index.
    const std::string whole =
        KavroTest::makeMedia("recover_h264_8mbit.mp4",
                             {"-f",   "lavfi",   "-i",       "testsrc2=size=1280x720:rate=25",
                              "-f",   "lavfi",   "-i",       "sine=frequency=440:sample_rate=8000",
                              "-t",   "5",       "-pix_fmt", "yuv420p",
                              "-c:v", "libx264", "-b:v",     "8M",
                              "-g",   "25",      "-c:a",     "aac",
                              "-b:a", "32k"});
    ASSERT_FALSE(whole.empty());
    KavroTest::TempDir dir("kavro_readonce");
    ASSERT_FALSE(dir.path().empty());
    const std::string cut = dir.file("cut.mp4");
    ASSERT_TRUE(PlaceRecording(whole, cut, true, 0));
    bool bOk = false;
    const Bytes bytes = KavroTest::readFile(cut, &bOk);
    ASSERT_TRUE(bOk);
    ASSERT_GT(bytes.size(), 3u * CMdatRecovery::kWindow);
    CMP4File parser;
    parser.SetReference(whole.c_str());
    CReadBackSink sink;
    ASSERT_EQ(0, IndexFile(&parser, cut, &sink));
    ASSERT_GT(sink.entries.size(), 100u);
    EXPECT_LT(sink.nReadAtEnd - sink.nReadAtFirst, bytes.size()) << "bytes read by the walk";
}

// The scan for a first picture tries every start in the first window of the
// data: a unit whose length leads far past that window is looked at there
// without moving the window, which the next start comes back to. The scan
// reads its window once, not once for each unit that leads away.
TEST(MdatRecovery, FirstPictureScanReadsItsWindowOnce)
{
    Bytes data(4u << 20, 0);
    // Heads of long SEI units (taken unread, as one that long is) spread
    // over the first window, each leading 2 MB or more ahead into zeros.
    const size_t kHeads = 32;
    for (size_t i = 0; i < kHeads; ++i) {
        const size_t nAt = 1000 + i * 12000;
        const uint32_t nLen = (2u << 20) + uint32_t(i) * 4096;
        for (int b = 0; b < 4; ++b)
            data[nAt + size_t(b)] = static_cast<uint8_t>(nLen >> (24 - 8 * b));
        data[nAt + 4] = 0x06;
        data[nAt + 5] = 0x05;
    }
    uint64_t nRead = 0;
    const CMdatRecovery::ReadFn read = [&](uint64_t nOffset, void* pBuffer, int nLen) {
        if (nLen < 0 || nOffset > data.size() || size_t(nLen) > data.size() - nOffset)
            return false;
        memcpy(pBuffer, data.data() + nOffset, size_t(nLen));
        nRead += uint64_t(nLen);
        return true;
    };
    RecoveryStreams streams;
    streams.nVideoEncode = ENCODE_VIDEO_H264;
    const CMdatRecovery::Region region = {0, data.size()};
    EXPECT_FALSE(CMdatRecovery::FitsFirstPicture(read, region, streams));
    EXPECT_LT(nRead, 2u * CMdatRecovery::kWindow);
}
