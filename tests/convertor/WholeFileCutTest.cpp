// Whole-file recordings cut short by a power loss or a pulled card: a
// fragmented MP4 cut inside its last fragment, a Matroska file cut inside a
// cluster, an ASF file cut inside its data object. Each cut copy converts into
// every format and finishes with every frame whose bytes all reached the file
// (the bytes ffprobe reads from the whole file), in its place: the pictures
// are the first ones of the whole file's conversion, at the same times; the
// sound is as much shorter as the frames cut off last; the tone stays on the
// flash, as ffmpeg and GStreamer read the output. The uncut file is the
// opposite row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "ComponentsTestSupport.h"
#include "ConvTestSupport.h"
#include "ConvertRun.h"
#include "SourceRewrite.h"
#include "WholeFileRun.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"

namespace WholeFileCutTest {

using ConvTest::FilePacket;
using SourceRewrite::Bytes;
using WholeFileRun::ConvertWhole;
using WholeFileRun::kOutputs;
using WholeFileRun::Output;
using WholeFileRun::WholeRun;

const double kPicture = 1.0 / 25;

// The whole-file table's flash and tone (ConvTest::FlashAndToneArgs), H.264
// with B-frames.
std::vector<std::string> FlashAndTone(const char* soundRate, const std::vector<std::string>& tail)
{
    return ConvTest::FlashAndToneArgs(soundRate, ConvTest::Join(ConvTest::kH264, tail));
}

// A fixture ffmpeg's file rewritten by another writer (mkvmerge, GStreamer)
// or by a rewrite of the tests; "" when either is not made.
std::string Remuxed(const std::string& name, const std::string& from,
                    const std::vector<std::string>& argv)
{
    if (from.empty())
        return "";
    const std::string out = KavroTest::mediaDir() + "/" + name;
    if (access(out.c_str(), R_OK) == 0)
        return out;
    KavroTest::TempDir dir("cutremux");
    std::vector<std::string> args = argv;
    // "@IN" and "@OUT" stand for the file read and the file written.
    for (std::string& a : args) {
        if (a.find("@IN") != std::string::npos)
            a.replace(a.find("@IN"), 3, from);
        else if (a.find("@OUT") != std::string::npos)
            a.replace(a.find("@OUT"), 4, dir.file("out"));
    }
    const int nExit = KavroTest::runProcess(args).exitCode;
    if (nExit != 0 && !(args[0] == "mkvmerge" && nExit == 1))
        return "";
    return KavroTest::writeMedia(name, KavroTest::readFile(dir.file("out")));
}

// ---- the source's frames and where they end ----

// How a shape tells which of the whole file's frames reached the cut copy.
enum class Whole {
    // MP4: each sample's bytes are one range, [pos, pos + size).
    kByRange,
    // Matroska and ASF (a frame in a block's lace, or in pieces across
    // packets): ffmpeg reads the cut copy; a frame is whole where it comes
    // out of it as long as out of the whole file.
    kAsReadWhole,
};

// For each packet of the whole file, whether its bytes all lie in the copy
// cut at nCut.
std::vector<bool> WholeFrames(Whole how, const std::vector<FilePacket>& whole,
                              const std::string& cutPath, int64_t nCut)
{
    std::vector<bool> kept(whole.size(), false);
    if (how == Whole::kByRange) {
        for (size_t i = 0; i < whole.size(); ++i)
            kept[i] = whole[i].nPos >= 0 && whole[i].nPos + whole[i].nSize <= nCut;
        return kept;
    }
    // Each stream's packets come out of the cut copy as the first ones of
    // the whole file's, in the same order.
    std::map<int, std::vector<size_t>> ofStream;
    for (size_t i = 0; i < whole.size(); ++i)
        ofStream[whole[i].nStream].push_back(i);
    std::map<int, size_t> next;
    for (const FilePacket& p : ConvTest::FilePackets(cutPath)) {
        const std::vector<size_t>& list = ofStream[p.nStream];
        const size_t n = next[p.nStream]++;
        if (n < list.size() && whole[list[n]].nSize == p.nSize)
            kept[list[n]] = true;
    }
    return kept;
}

// ---- where to cut ----

struct Cut {
    std::string what;
    int64_t nAt;
};

size_t LastOf(const Bytes& b, const std::vector<uint8_t>& pattern)
{
    if (b.size() < pattern.size())
        return std::string::npos;
    for (size_t i = b.size() - pattern.size() + 1; i-- > 0;)
        if (memcmp(&b[i], pattern.data(), pattern.size()) == 0)
            return i;
    return std::string::npos;
}

// The packet of a stream whose bytes start nearest behind the fraction of
// the file (a video frame late in the file, past the flash and the tone).
const FilePacket* PacketNear(const std::vector<FilePacket>& packets, int nStream, double dAt,
                             int64_t nFileSize)
{
    const FilePacket* pBest = nullptr;
    for (const FilePacket& p : packets)
        if (p.nStream == nStream && p.nPos >= int64_t(dAt * double(nFileSize)) &&
            (!pBest || p.nPos < pBest->nPos))
            pBest = &p;
    return pBest;
}

// In the last fragment: inside its "moof", inside the header of its
// "mdat", inside a picture, at the end of a picture; in the fragment
// before it, inside a picture.
std::vector<Cut> Mp4Cuts(const Bytes& b, const std::vector<FilePacket>& packets, int nVideo)
{
    std::vector<Cut> cuts;
    const std::vector<SourceRewrite::Mp4Box> boxes = SourceRewrite::Mp4Boxes(b, 0, b.size());
    size_t nLastMoof = std::string::npos, nMoofSize = 0;
    for (const SourceRewrite::Mp4Box& box : boxes)
        if (box.type == "moof" && box.at > b.size() / 2) {
            nLastMoof = box.at;
            nMoofSize = box.size;
        }
    if (nLastMoof == std::string::npos)
        return cuts;
    cuts.push_back({"inside the last moof", int64_t(nLastMoof + nMoofSize / 2)});
    cuts.push_back({"inside the last mdat's header", int64_t(nLastMoof + nMoofSize + 5)});
    const FilePacket* pLast = PacketNear(packets, nVideo, double(nLastMoof) / b.size(), b.size());
    if (pLast) {
        cuts.push_back({"inside a picture of the last fragment", pLast->nPos + pLast->nSize / 2});
        cuts.push_back(
            {"at the end of a picture of the last fragment", pLast->nPos + pLast->nSize});
    }
    const FilePacket* pEarlier = PacketNear(packets, nVideo, 0.8, b.size());
    if (pEarlier && pEarlier->nPos < int64_t(nLastMoof))
        cuts.push_back(
            {"inside a picture of an earlier fragment", pEarlier->nPos + pEarlier->nSize / 2});
    return cuts;
}

// In the last cluster: inside its ID, inside a block's frame, where a block
// starts; and where the Cues (or the file) would begin.
std::vector<Cut> MkvCuts(const Bytes& b, const std::vector<FilePacket>& packets, int nVideo)
{
    std::vector<Cut> cuts;
    const size_t nCluster = LastOf(b, {0x1F, 0x43, 0xB6, 0x75});
    if (nCluster == std::string::npos)
        return cuts;
    cuts.push_back({"inside the last cluster's ID", int64_t(nCluster + 2)});
    const FilePacket* pFrame = PacketNear(packets, nVideo, double(nCluster) / b.size(), b.size());
    if (pFrame) {
        // (ffprobe places a Matroska frame at its block's element.)
        cuts.push_back(
            {"inside a picture of the last cluster", pFrame->nPos + 8 + pFrame->nSize / 2});
        cuts.push_back({"where a picture's block starts", pFrame->nPos});
    }
    const FilePacket* pEarlier = PacketNear(packets, nVideo, 0.8, b.size());
    if (pEarlier && pEarlier->nPos < int64_t(nCluster))
        cuts.push_back(
            {"inside a picture of an earlier cluster", pEarlier->nPos + 8 + pEarlier->nSize / 2});
    const size_t nCues = LastOf(b, {0x1C, 0x53, 0xBB, 0x6B});
    if (nCues != std::string::npos && nCues > nCluster)
        cuts.push_back({"before the Cues", int64_t(nCues)});
    return cuts;
}

// Inside a packet, where one starts, inside a packet's header, late among
// the pictures (ffprobe places an ASF frame at the packet its object
// starts in); the packets have ffmpeg's fixed size, the smallest step
// between the frames' places.
std::vector<Cut> AsfCuts(const Bytes&, const std::vector<FilePacket>& packets, int nVideo)
{
    std::vector<Cut> cuts;
    std::vector<int64_t> starts, pictures;
    for (const FilePacket& p : packets) {
        if (p.nPos >= 0)
            starts.push_back(p.nPos);
        if (p.nPos >= 0 && p.nStream == nVideo)
            pictures.push_back(p.nPos);
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    int64_t nPacket = 0;
    for (size_t i = 1; i < starts.size(); ++i)
        if (nPacket == 0 || starts[i] - starts[i - 1] < nPacket)
            nPacket = starts[i] - starts[i - 1];
    if (nPacket <= 0 || pictures.size() < 10)
        return cuts;
    const int64_t nLate = pictures[pictures.size() * 85 / 100];
    cuts.push_back({"inside a packet", nLate + nPacket / 2});
    cuts.push_back({"where a packet starts", nLate + nPacket});
    cuts.push_back({"inside a packet's header", nLate + 2 * nPacket + 3});
    cuts.push_back({"inside an earlier packet", pictures[pictures.size() * 7 / 10] + nPacket / 3});
    return cuts;
}

struct CutShape {
    const char* name;
    std::string (*make)();
    Whole how;
    std::vector<Cut> (*cuts)(const Bytes&, const std::vector<FilePacket>&, int nVideo);
};

std::string FragBase()
{
    return KavroTest::makeMedia("cut_h264_aac_frag_base.mp4",
                                FlashAndTone("48000", {"-c:a", "aac", "-movflags",
                                                       "frag_keyframe+empty_moov", "-f", "mp4"}));
}

std::string FragMoof()
{
    return KavroTest::makeMedia(
        "cut_h264_aac_frag_moof.mp4",
        FlashAndTone("48000", {"-c:a", "aac", "-movflags",
                               "frag_keyframe+empty_moov+default_base_moof", "-f", "mp4"}));
}

std::string PlainMkv()
{
    return KavroTest::makeMedia("cut_h264_aac.mkv",
                                FlashAndTone("48000", {"-c:a", "aac", "-f", "matroska"}));
}

// GStreamer's fragments: a fragment every half second, the sound and the
// pictures in fragments of their own.
std::string GstFrag()
{
    return Remuxed(
        "cut_h264_aac_gst_frag.mp4", PlainMkv(),
        ConvTest::GstMatroskaRemux("@IN", "@OUT", {"mp4mux", "fragment-duration=500"}, 1, 1));
}

std::string Mkvmerge()
{
    return Remuxed("cut_h264_aac_mkvmerge.mkv", PlainMkv(),
                   {"mkvmerge", "-q", "-o", "@OUT", "@IN"});
}

std::string GstLiveMkv()
{
    return Remuxed(
        "cut_h264_aac_gst_live.mkv", PlainMkv(),
        ConvTest::GstMatroskaRemux("@IN", "@OUT", {"matroskamux", "streamable=true"}, 1, 1));
}

std::string MkvRewritten(const char* name, bool bGroups, bool bUnknown)
{
    const std::string from = PlainMkv();
    if (from.empty())
        return "";
    SourceRewrite::MkvShape shape;
    shape.bBlockGroups = bGroups;
    shape.bUnknownClusters = bUnknown;
    const Bytes b = SourceRewrite::RewriteMatroska(KavroTest::readFile(from), shape);
    return b.empty() ? "" : KavroTest::writeMedia(name, b);
}

std::string MkvGroups()
{
    return MkvRewritten("cut_h264_aac_groups.mkv", true, false);
}

std::string MkvUnknownClusters()
{
    return MkvRewritten("cut_h264_aac_unknown_clusters.mkv", false, true);
}

std::string AsfMp3()
{
    return KavroTest::makeMedia("cut_h264_mp3.asf",
                                FlashAndTone("44100", {"-c:a", "libmp3lame", "-f", "asf"}));
}

// Large key pictures: their objects run over several packets.
std::string AsfLargePictures()
{
    return KavroTest::makeMedia(
        "cut_h264_qp4_mp3.asf",
        FlashAndTone("44100", {"-qp", "4", "-c:a", "libmp3lame", "-f", "asf"}));
}

const CutShape kShapes[] = {
    {"ffmpeg_fragments_base_offsets", FragBase, Whole::kByRange, Mp4Cuts},
    {"ffmpeg_fragments_default_base_moof", FragMoof, Whole::kByRange, Mp4Cuts},
    {"gstreamer_fragments", GstFrag, Whole::kByRange, Mp4Cuts},
    {"ffmpeg_matroska", PlainMkv, Whole::kAsReadWhole, MkvCuts},
    {"mkvmerge", Mkvmerge, Whole::kAsReadWhole, MkvCuts},
    {"matroska_block_groups", MkvGroups, Whole::kAsReadWhole, MkvCuts},
    {"matroska_unknown_size_clusters", MkvUnknownClusters, Whole::kAsReadWhole, MkvCuts},
    {"gstreamer_matroska_streamable", GstLiveMkv, Whole::kAsReadWhole, MkvCuts},
    {"ffmpeg_asf", AsfMp3, Whole::kAsReadWhole, AsfCuts},
    {"ffmpeg_asf_large_pictures", AsfLargePictures, Whole::kAsReadWhole, AsfCuts},
};

// The times of the packets of the first video stream in file order
// (presentation times where the format has them).
std::vector<double> VideoPacketTimes(const KavroTest::MediaProbe& probe)
{
    return ConvTest::PacketTimes(probe, "v");
}

// What one output shows: its video packets, its decoded pictures, its
// sound's length, the tone against the flash in ffmpeg and GStreamer.
struct Shown {
    std::vector<double> packets;
    std::vector<double> shown; // decoded pictures' times from the first
    int nPictures = 0;
    double dSound = 0;
    double dStep = 0;
    size_t nGstPictures = 0;
    double dGstStep = 0;
    bool bGstFinished = false;
    std::string errors, gstProblems;
};

Shown Show(const std::string& out, const KavroTest::TempDir& dir)
{
    Shown s;
    const KavroTest::MediaReport ff = KavroTest::examineMedia(out);
    s.errors = ConvTest::WithoutOrderNotes(ff.errors);
    s.packets = VideoPacketTimes(ff.probe);
    s.shown = ConvTest::FrameTimes(ff.probe, "v");
    for (size_t i = s.shown.size(); i-- > 0;)
        s.shown[i] -= s.shown[0];
    s.nPictures = ConvTest::CountPictures(ff.probe);
    const KavroTest::ProbedStream* a = ConvTest::FirstStream(ff.probe, "a");
    if (a && a->nSampleRate > 0)
        s.dSound = double(ConvTest::AudioSamples(ff.probe)) / a->nSampleRate;
    const ConvTest::FlashAndTone step =
        ConvTest::FindFlashAndTone(ff, ConvTest::PictureLuma(out, dir.file("out.gray")));
    s.dStep = step.dFlash >= 0 && step.dTone >= 0 ? step.dTone - step.dFlash : 1e9;
    const KavroTest::GstContent gst = KavroTest::gstPlayContent(out, dir.path());
    s.bGstFinished = gst.bFinished;
    s.gstProblems = gst.problems;
    s.nGstPictures = gst.video.size();
    const double dFlash = gst.firstPictureAbove(128), dTone = gst.firstSoundAbove(4000);
    s.dGstStep = dFlash >= 0 && dTone >= 0 ? dTone - dFlash : 1e9;
    return s;
}

// One shape into one format a test: a shape's cuts into every format take
// too long for one test on a busy machine.
class WholeFileCuts : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(WholeFileCuts, KeepEveryWholeFrameUpToTheCut)
{
    ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
    const CutShape& shape = kShapes[std::get<0>(GetParam())];
    const Output& o = kOutputs[std::get<1>(GetParam())];
    const std::string src = shape.make();
    ASSERT_FALSE(src.empty());
    const Bytes whole = KavroTest::readFile(src);
    const std::vector<FilePacket> packets = ConvTest::FilePackets(src);
    const KavroTest::MediaProbe srcProbe = KavroTest::probeMedia(src);
    const KavroTest::ProbedStream* v = ConvTest::FirstStream(srcProbe, "v");
    const KavroTest::ProbedStream* a = ConvTest::FirstStream(srcProbe, "a");
    ASSERT_TRUE(v && a);
    std::vector<Cut> cuts = shape.cuts(whole, packets, v->nIndex);
    ASSERT_GE(cuts.size(), 3u) << "the fixture has the structures to cut in";
    cuts.push_back({"uncut", int64_t(whole.size())});

    KavroTest::TempDir dir("wholecut");
    // The whole file's conversion: what each cut copy's conversion must
    // begin with.
    Shown ref;
    {
        const std::string out = dir.file(std::string("whole.") + o.ext);
        const WholeRun run = ConvertWhole(o.name, src, out);
        ASSERT_TRUE(run.bStopped) << "the whole file converts: error " << run.nError;
        ref = Show(out, dir);
        ASSERT_EQ(
            size_t(std::count_if(packets.begin(), packets.end(),
                                 [&](const FilePacket& p) { return p.nStream == v->nIndex; })),
            ref.packets.size());
    }
    double dWholeSound = 0;
    for (const FilePacket& p : packets)
        if (p.nStream == a->nIndex)
            dWholeSound += p.dDuration;

    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.what + " at " + std::to_string(cut.nAt) + " of " +
                     std::to_string(whole.size()));
        ASSERT_GT(cut.nAt, 0);
        ASSERT_LE(cut.nAt, int64_t(whole.size()));
        const std::string path = dir.file(std::string("cut") + src.substr(src.rfind('.')));
        ASSERT_TRUE(ConvTest::WriteFile(path, Bytes(whole.begin(), whole.begin() + cut.nAt)));
        const std::vector<bool> kept = WholeFrames(shape.how, packets, path, cut.nAt);
        size_t nPictures = 0;
        double dSoundCut = 0;
        for (size_t i = 0; i < packets.size(); ++i) {
            if (packets[i].nStream == v->nIndex)
                nPictures += kept[i] ? 1 : 0;
            if (packets[i].nStream == a->nIndex && !kept[i])
                dSoundCut += packets[i].dDuration;
        }
        // The cuts fall behind the flash and the tone.
        ASSERT_GT(nPictures, 35u);
        // The frames whose bytes all reached the file are the first ones of
        // each stream.
        for (int nStream : {v->nIndex, a->nIndex}) {
            bool bGap = false;
            for (size_t i = 0; i < packets.size(); ++i) {
                if (packets[i].nStream != nStream)
                    continue;
                EXPECT_FALSE(bGap && kept[i]) << "frame at " << packets[i].nPos;
                bGap = bGap || !kept[i];
            }
        }
        {
            const std::string out = dir.file(std::string("out.") + o.ext);
            remove(out.c_str());
            const WholeRun run = ConvertWhole(o.name, path, out);
            ASSERT_TRUE(run.bCompleted);
            ASSERT_TRUE(run.bStopped) << "error " << run.nError;
            EXPECT_EQ(0, run.nLeftOut);
            const Shown s = Show(out, dir);
            EXPECT_EQ("", s.errors);
            // The pictures whose bytes reached the file: the first ones of
            // the whole file's conversion, at its times (where the format
            // stores them), shown in the places of those pictures among
            // the whole file's.
            ASSERT_EQ(nPictures, s.packets.size());
            if (std::string(o.ext) != "avi")
                for (size_t i = 0; i < nPictures; ++i)
                    EXPECT_NEAR(ref.packets[i], s.packets[i], 0.001) << "picture " << i;
            EXPECT_EQ(int(nPictures) + ref.nPictures - int(ref.packets.size()), s.nPictures)
                << "pictures ffmpeg decodes";
            // Each picture shown where the whole file's conversion shows
            // one (ffmpeg gives the pictures it holds back for
            // B-frames at the end of an AVI without a time).
            for (size_t i = 0; i < s.shown.size(); ++i) {
                double dNearest = 1e9;
                for (double t : ref.shown)
                    dNearest = std::min(dNearest, std::fabs(t - s.shown[i]));
                EXPECT_GT(kPicture / 2, dNearest) << "picture shown " << i << " at " << s.shown[i];
            }
            EXPECT_LE(nPictures - (std::string(o.ext) == "avi" ? 2 : 0), s.shown.size());
            // The sound less what was cut off (a frame either way for sound
            // coded anew; AVI places it by picture slots).
            const bool bAvi = std::string(o.ext) == "avi";
            EXPECT_NEAR(ref.dSound - dSoundCut, s.dSound,
                        0.01 + 2 * 1152.0 / 44100 + (bAvi ? kPicture : 0))
                << "s of sound";
            EXPECT_NEAR(ref.dStep, s.dStep, kPicture) << "ffmpeg: tone against flash";
            EXPECT_TRUE(s.bGstFinished) << s.gstProblems;
            EXPECT_EQ(ref.nGstPictures - ref.packets.size() + nPictures, s.nGstPictures)
                << "pictures GStreamer shows";
            EXPECT_NEAR(ref.dGstStep, s.dGstStep, kPicture) << "GStreamer: tone against flash";
        }
        (void)dWholeSound;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, WholeFileCuts,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kShapes)),
                                            ::testing::Range<size_t>(0, std::size(kOutputs))),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, size_t>>& info) {
                             return std::string(kShapes[std::get<0>(info.param)].name) + "_" +
                                    kOutputs[std::get<1>(info.param)].name;
                         });

} // namespace WholeFileCutTest
