// Recordings that the parser reads only whole (MP4/MOV, Matroska, ASF)
// converted by the file component into every format: each picture of the
// source in display order at its time, the sound as long as the source's
// and in step with the pictures by content (a flash against a tone), as
// ffmpeg and GStreamer read the output; a format that cannot hold the video
// refuses instead of finishing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "ComponentsTestSupport.h"
#include "ConvTestSupport.h"
#include "ConvertRun.h"
#include "SourceRewrite.h"
#include "TsReshape.h"
#include "WholeFileRun.h"
#include "Infra3/Error.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"
#include "common/TestProcess.h"
#include "convertor/WholeFileSource.h"

namespace {

using namespace Kavro::StreamConvertor;
using WholeFileRun::ConvertWhole;
using WholeFileRun::kOutputs;
using WholeFileRun::Output;
using WholeFileRun::WholeRun;

const double kPicture = 1.0 / 25;

// The flash and tone, and H.264 with B-frames.
using ConvTest::FlashAndToneArgs;
using ConvTest::Join;
using ConvTest::kH264;

using SourceRewrite::Bytes;

struct SourceShape {
    const char* name;  // the fixture's file name
    const char* rate;  // of the sound
    std::vector<std::string> tail;
    const char* refusedBy; // formats that cannot hold the video, space-separated
    // A sound no converter decodes: the pictures alone, the sound named as
    // left out for its coding (2 and 4), which no other format would mend.
    bool bSoundRefused = false;
    // A shape ffmpeg does not write: made from the file ffmpeg writes under
    // this name, rewritten.
    const char* from = nullptr;
    Bytes (*rewrite)(const Bytes&) = nullptr;
    // Players misread the rewritten stamps themselves: the outputs are
    // judged against their reading of the file it was rewritten from.
    bool bJudgedByOrigin = false;
    // ffmpeg shows an AVI's pictures from this time on one picture late for
    // each picture its decoder's delay grew there (the SPS of joined
    // recordings states a deeper reordering), and the pictures before it
    // that much early against the sound, which is laid against the delay
    // of the whole track: AVI holds no times to tell it otherwise.
    // GStreamer shows them at their times.
    double dAviDelayGrowsAt = -1;
    int nAviDelayGrowth = 0;
};

const char* const kAll = "ts mpg mp4 flv asf avi";

Bytes Co64(const Bytes& b)
{
    return SourceRewrite::StcoToCo64(b);
}

template <int Lacing, bool BlockGroups, bool UnknownClusters>
Bytes Mkv(const Bytes& b)
{
    SourceRewrite::MkvShape shape;
    shape.nLacing = Lacing;
    shape.bBlockGroups = BlockGroups;
    shape.bUnknownClusters = UnknownClusters;
    return SourceRewrite::RewriteMatroska(b, shape);
}

// The sound track as "A_MS/ACM" with a WAVEFORMATEX, which ffmpeg does not write.
Bytes MkvAcm(const Bytes& b)
{
    SourceRewrite::MkvShape shape;
    shape.bAcm = true;
    return SourceRewrite::RewriteMatroska(b, shape);
}

// Fixed-laced sound with its DefaultDuration, as muxers that lace write it.
Bytes MkvFixedLaced(const Bytes& b)
{
    SourceRewrite::MkvShape shape;
    shape.nLacing = 4;
    shape.bSoundDefaultDuration = true;
    return SourceRewrite::RewriteMatroska(b, shape);
}

// The sound track under the old id of AAC-LC, its format in the Audio
// element only (no CodecPrivate), as early muxers wrote it.
Bytes MkvOldAacId(const Bytes& b)
{
    SourceRewrite::MkvShape shape;
    shape.pszOldAacId = "A_AAC/MPEG4/LC";
    return SourceRewrite::RewriteMatroska(b, shape);
}

// Both tracks compressed with zlib by mkvmerge (its CodecPrivate too).
Bytes MkvmergeZlib(const Bytes& b)
{
    KavroTest::TempDir dir("mkvzlib");
    const std::string in = dir.file("in.mkv"), out = dir.file("out.mkv");
    if (!KavroTest::writeFileAtomically(in, b.data(), b.size()) ||
        KavroTest::runProcess(
            {"mkvmerge", "-q", "-o", out, "--compression", "0:zlib", "--compression", "1:zlib", in})
                .exitCode != 0)
        return {};
    return KavroTest::readFile(out);
}

// Recordings joined by mkvmerge ("+"): the first 1.6 s without B-frames, the
// rest with them; each part carries its parameter sets in its key frames
// (the second part's SPS states a reorder count of 2).
Bytes MkvmergeBFramesFromTheMiddle(const Bytes& b)
{
    KavroTest::TempDir dir("mkvjoin");
    const std::string in = dir.file("in.mkv"), first = dir.file("a.mkv"),
                      second = dir.file("b.mkv"), out = dir.file("out.mkv");
    if (!KavroTest::writeFileAtomically(in, b.data(), b.size()))
        return {};
    const auto part = [&](const std::vector<std::string>& cut, const char* bf,
                          const std::string& to) {
        std::vector<std::string> args = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
        args.insert(args.end(), cut.begin(), cut.end());
        const std::vector<std::string> tail = {
            "-c:v", "libx264", "-preset", "veryfast",     "-bf",
            bf,     "-g",      "25",      "-x264-params", "repeat-headers=1",
            "-c:a", "aac",     "-f",      "matroska",     to};
        args.insert(args.end(), tail.begin(), tail.end());
        return KavroTest::runProcess(args).exitCode == 0;
    };
    if (!part({"-i", in, "-t", "1.6"}, "0", first) || !part({"-ss", "1.6", "-i", in}, "2", second))
        return {};
    // mkvmerge warns (exit code 1) that the parts' CodecPrivate differ.
    const int nExit =
        KavroTest::runProcess({"mkvmerge", "-q", "-o", out, first, "+", second}).exitCode;
    if (nExit != 0 && nExit != 1)
        return {};
    return KavroTest::readFile(out);
}

// Movie fragments laid out as other writers do (see FragmentLayout).
Bytes F4vLike(const Bytes& b)
{
    return SourceRewrite::RelayFragments(b, SourceRewrite::FragmentLayout::kF4vLike);
}

Bytes F4vDataFirst(const Bytes& b)
{
    return SourceRewrite::RelayFragments(b, SourceRewrite::FragmentLayout::kF4vDataFirst);
}

Bytes FragmentsImplicit(const Bytes& b)
{
    return SourceRewrite::RelayFragments(b, SourceRewrite::FragmentLayout::kImplicit);
}

// Main profile with CABAC, then the same pictures in High profile with
// CAVLC: neither's parameter sets decode the other's pictures. Fixed
// B-frames and key pictures, so both have the same frame types.
const std::vector<std::string> kH264Main = {
    "-c:v",       "libx264", "-preset",      "veryfast",
    "-bf",        "2",       "-g",           "25",
    "-profile:v", "main",    "-x264-params", "b-adapt=0:scenecut=0:min-keyint=25"};
const std::vector<std::string> kH264HighCavlc = {
    "-c:v",       "libx264", "-preset",      "veryfast",
    "-bf",        "2",       "-g",           "25",
    "-profile:v", "high",    "-x264-params", "b-adapt=0:scenecut=0:min-keyint=25:cabac=0"};

// The settings change at the second key picture (picture 25): a second
// sample description from there on.
Bytes SecondDescription(const Bytes& b)
{
    const std::string second = KavroTest::makeMedia(
        "wf_h264_aac_high_cavlc.mp4",
        FlashAndToneArgs("48000", Join(kH264HighCavlc, {"-c:a", "aac", "-f", "mp4"})));
    if (second.empty())
        return {};
    return SourceRewrite::JoinSecondDescription(b, KavroTest::readFile(second), 25);
}

Bytes EsdsWithoutDecoderInfo(const Bytes& b)
{
    return SourceRewrite::DamageEsds(b, true);
}

Bytes EsdsUnreadable(const Bytes& b)
{
    return SourceRewrite::DamageEsds(b, false);
}

// The fixture of the shape: made by ffmpeg, then rewritten where it asks.
std::string MakeShape(const SourceShape& shape)
{
    if (!shape.rewrite)
        return KavroTest::makeMedia(shape.name, FlashAndToneArgs(shape.rate, shape.tail));
    const std::string from = KavroTest::makeMedia(shape.from, FlashAndToneArgs(shape.rate, shape.tail));
    if (from.empty())
        return "";
    const Bytes rewritten = shape.rewrite(KavroTest::readFile(from));
    if (rewritten.empty())
        return "";
    return KavroTest::writeMedia(shape.name, rewritten);
}

// What the players read as the source: the shape's file, or the file it was
// rewritten from.
std::string TruthOf(const SourceShape& shape, const std::string& src)
{
    if (!shape.bJudgedByOrigin || !shape.rewrite)
        return src;
    return KavroTest::makeMedia(shape.from, FlashAndToneArgs(shape.rate, shape.tail));
}

Bytes ThroughOwnAsf(const Bytes& b);
Bytes VlcAsf(const Bytes& b)
{
    return SourceRewrite::AsfAsVlcWrites(b); // x264's reorder depth with -bf 2: 2
}
Bytes CopiedIntoAsf(const Bytes& b);
Bytes ThroughOwnMp4(const Bytes& b);

std::vector<SourceShape> Shapes()
{
    return {
        // MP4: B-frames, the movie box behind the data or in front of it.
        {"wf_h264_aac.mp4", "48000", Join(kH264, {"-c:a", "aac", "-f", "mp4"}), ""},
        {"wf_h264_aac_faststart.mp4", "48000",
         Join(kH264, {"-c:a", "aac", "-movflags", "+faststart", "-f", "mp4"}), ""},
        // Written in fragments as a camera records.
        {"wf_h264_aac_frag.mp4", "48000",
         Join(kH264, {"-c:a", "aac", "-movflags", "frag_keyframe+empty_moov+default_base_moof",
                      "-f", "mp4"}),
         ""},
        // The sound starts 0.5 s after the pictures (an edit list).
        {"wf_h264_aac_late_sound.mp4", "48000",
         Join(kH264, {"-af", "asetpts=PTS+0.5/TB", "-c:a", "aac", "-f", "mp4"}), ""},
        // The same in fragments: no edit list, the first sound sample lasts
        // until the second one's time.
        {"wf_h264_aac_late_sound_frag.mp4", "48000",
         Join(kH264, {"-af", "asetpts=PTS+0.5/TB", "-c:a", "aac", "-movflags",
                      "frag_keyframe+empty_moov+default_base_moof", "-f", "mp4"}),
         ""},
        {"wf_hevc_aac.mp4",
         "48000",
         {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=none:bframes=2",
          "-tag:v", "hvc1", "-c:a", "aac", "-f", "mp4"},
         "flv asf"},
        {"wf_mpeg4_mp3.mp4",
         "44100",
         {"-c:v", "mpeg4", "-bf", "1", "-q:v", "4", "-c:a", "libmp3lame", "-f", "mp4"},
         "flv"},
        // MPEG-2 ("mp4v" named by its object type) with B pictures in
        // groups that open with them.
        {"wf_mpeg2_mp3.mp4",
         "44100",
         {"-c:v", "mpeg2video", "-bf", "2", "-g", "12", "-c:a", "libmp3lame", "-f", "mp4"},
         "flv"},
        // MPEG-2 as the converter writes it into MP4 from a transport stream.
        {"wf_mpeg2_mp2_own.mp4",
         "48000",
         {"-c:v", "mpeg2video", "-bf", "2", "-g", "12", "-c:a", "mp2", "-b:a", "128k", "-f",
          "mpegts"},
         "flv",
         false,
         "wf_mpeg2_mp2.ts",
         ThroughOwnMp4},
        // MPEG-1 video, which no reader of MPEG streams takes either: named
        // as left out by its object type, never read as MPEG-4, and never
        // the sound alone as a success.
        {"wf_mpeg1_mp3.mp4",
         "44100",
         {"-c:v", "mpeg1video", "-c:a", "libmp3lame", "-f", "mp4"},
         kAll},
        // QuickTime: MJPEG with big-endian PCM, H.264 with mu-law and A-law.
        {"wf_mjpeg_s16be.mov",
         "16000",
         {"-c:v", "mjpeg", "-c:a", "pcm_s16be", "-f", "mov"},
         "ts mpg flv"},
        {"wf_h264_mulaw.mov", "8000", Join(kH264, {"-c:a", "pcm_mulaw", "-f", "mov"}), ""},
        // AAC in a version 1 sound description, "qt  " brand, into every format.
        {"wf_h264_aac.mov", "48000", Join(kH264, {"-c:a", "aac", "-f", "mov"}), ""},
        {"wf_h264_alaw.mov", "8000", Join(kH264, {"-c:a", "pcm_alaw", "-f", "mov"}), ""},
        {"wf_h264_u8.mov", "16000", Join(kH264, {"-c:a", "pcm_u8", "-f", "mov"}), ""},
        // Matroska: B-frames with their codec private data, MPEG-4 with MPEG audio.
        {"wf_h264_aac.mkv", "48000", Join(kH264, {"-c:a", "aac", "-f", "matroska"}), ""},
        {"wf_mpeg4_mp3.mkv",
         "44100",
         {"-c:v", "mpeg4", "-q:v", "4", "-c:a", "libmp3lame", "-f", "matroska"},
         "flv"},
        {"wf_mpeg2_aac.mkv",
         "48000",
         {"-c:v", "mpeg2video", "-bf", "2", "-g", "12", "-c:a", "aac", "-f", "matroska"},
         "flv"},
        {"wf_h264_s16le.mkv", "16000", Join(kH264, {"-c:a", "pcm_s16le", "-f", "matroska"}), ""},
        // ASF: MPEG-4 Part 2 and MJPEG with MPEG audio.
        {"wf_mpeg4_mp3.asf",
         "44100",
         {"-c:v", "mpeg4", "-q:v", "4", "-c:a", "libmp3lame", "-f", "asf"},
         "flv"},
        {"wf_mjpeg_mp3.asf",
         "44100",
         {"-c:v", "mjpeg", "-c:a", "libmp3lame", "-f", "asf"},
         "ts mpg flv"},
        // MP4 sample entries with the parameter sets in the stream ("avc3",
        // "hev1"), MJPEG by its object type, 64-bit chunk offsets.
        {"wf_h264_avc3.mp4", "48000", Join(kH264, {"-tag:v", "avc3", "-c:a", "aac", "-f", "mp4"}),
         ""},
        {"wf_hevc_hev1.mp4",
         "48000",
         {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=none:bframes=2",
          "-tag:v", "hev1", "-c:a", "aac", "-f", "mp4"},
         "flv asf"},
        {"wf_mjpeg_aac.mp4", "48000", {"-c:v", "mjpeg", "-c:a", "aac", "-f", "mp4"}, "ts mpg flv"},
        {"wf_h264_aac_co64.mp4", "48000", Join(kH264, {"-c:a", "aac", "-f", "mp4"}), "", false,
         "wf_h264_aac.mp4", Co64},
        // 24-bit PCM, 8-bit and mu-law in Matroska.
        {"wf_h264_s24le.mkv", "16000", Join(kH264, {"-c:a", "pcm_s24le", "-f", "matroska"}), ""},
        {"wf_h264_u8.mkv", "16000", Join(kH264, {"-c:a", "pcm_u8", "-f", "matroska"}), ""},
        {"wf_h264_mulaw.mkv", "8000", Join(kH264, {"-c:a", "pcm_mulaw", "-f", "matroska"}), ""},
        // Matroska as other muxers write it: Blocks in BlockGroups, laced
        // sound, Clusters of unknown size written live.
        {"wf_h264_aac_groups.mkv", "48000", Join(kH264, {"-c:a", "aac", "-f", "matroska"}), "",
         false, "wf_h264_aac.mkv", Mkv<0, true, false>},
        {"wf_h264_aac_xiph.mkv", "48000", Join(kH264, {"-c:a", "aac", "-f", "matroska"}), "", false,
         "wf_h264_aac.mkv", Mkv<2, false, false>},
        {"wf_h264_aac_live.mkv", "48000",
         Join(kH264, {"-c:a", "aac", "-live", "1", "-f", "matroska"}), "", false,
         "wf_h264_aac_live_sized.mkv", Mkv<0, false, true>},
        // A codec no format here takes: named, never finished without pictures.
        {"wf_wmv2_wma.asf", "44100", {"-c:v", "wmv2", "-c:a", "wmav2", "-f", "asf"}, kAll, true},
        {"wf_vp9_opus.mkv",
         "48000",
         {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus", "-f", "matroska"},
         kAll,
         true},
        // Pictures no reader takes beside a sound every format takes: never
        // the sound alone as a success.
        {"wf_vp9_aac.mkv",
         "48000",
         {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "aac", "-f", "matroska"},
         kAll},
        {"wf_mpeg2_mp3.asf",
         "44100",
         {"-c:v", "mpeg2video", "-bf", "2", "-g", "12", "-c:a", "libmp3lame", "-f", "asf"},
         kAll},
        // A sound no format takes beside pictures every format takes.
        // H.264 with WMA in ASF: the sound left out for its coding. (The
        // pictures come in display order: ffmpeg's ASF keeps decode times.)
        {"wf_h264_ipp_wma.asf",
         "44100",
         {"-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g", "25", "-c:a", "wmav2", "-f",
          "asf"},
         "",
         true},
        {"wf_h264_opus.mkv", "48000", Join(kH264, {"-c:a", "libopus", "-f", "matroska"}), "", true},
        // ASF as ffmpeg writes H.264 with B-frames: the stamps are decode
        // times, rising in decode order.
        {"wf_h264_mp3.asf", "44100", Join(kH264, {"-c:a", "libmp3lame", "-f", "asf"}), ""},
        // MP3 at 48 kHz beside B-frames, coded anew into AAC for AVI:
        // Matroska stamps no decode times.
        {"wf_h264_mp3_48k.mkv", "48000", Join(kH264, {"-c:a", "libmp3lame", "-f", "matroska"}), ""},
        // Large key pictures: their payloads run over several packets.
        {"wf_h264_qp4_mp3.asf", "44100",
         Join(kH264, {"-qp", "4", "-c:a", "libmp3lame", "-f", "asf"}), ""},
        {"wf_h264_alaw.asf", "8000", Join(kH264, {"-c:a", "pcm_alaw", "-f", "asf"}), ""},
        {"wf_h264_mulaw.asf", "8000", Join(kH264, {"-c:a", "pcm_mulaw", "-f", "asf"}), ""},
        {"wf_h264_wma.asf", "44100", Join(kH264, {"-c:a", "wmav2", "-f", "asf"}), "", true},
        // ASF whose stamps are presentation times, stepping back at each
        // B-picture (as the file component writes it): kept as they are.
        {"wf_h264_mp3_pts.asf", "44100", Join(kH264, {"-c:a", "libmp3lame", "-f", "mp4"}), "",
         false, "wf_h264_mp3.mp4", ThroughOwnAsf},
        // ASF as VLC writes it from Matroska: decode times, but the first
        // pictures of each group stamped from the key picture's presentation
        // time on, so that the stamps step back behind them (and the MP3
        // tagged 0x50). Decode times all the same, the ones stepping back
        // taken back a frame apart; ffmpeg and GStreamer misread the file
        // themselves, the outputs are judged against ffmpeg's ASF above.
        {"wf_h264_mp3_vlc.asf", "44100", Join(kH264, {"-c:a", "libmp3lame", "-f", "asf"}), "",
         false, "wf_h264_mp3.asf", VlcAsf, true},
        // ASF written live (the broadcast flag, no counts, sizes or index):
        // read to the end of the file, as the file with its counts above.
        {"wf_h264_mp3_live.asf", "44100", Join(kH264, {"-c:a", "libmp3lame", "-f", "asf"}), "",
         false, "wf_h264_mp3.asf", SourceRewrite::AsfAsWrittenLive},
        // MPEG-1 Layer II in ASF (format tag 0x50), as MP3 (0x55) above and
        // WMA (left out) beside it.
        {"wf_h264_mp2.asf", "48000", Join(kH264, {"-c:a", "mp2", "-f", "asf"}), ""},
        // Mu-law in ASF (format tag 7) beside pictures without B-frames.
        {"wf_h264_ipp_mulaw.asf",
         "8000",
         {"-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g", "25", "-c:a", "pcm_mulaw",
          "-f", "asf"},
         ""},
        // 24-bit PCM in QuickTime ("in24"), its byte order in the "enda" box.
        {"wf_h264_s24le.mov", "16000", Join(kH264, {"-c:a", "pcm_s24le", "-f", "mov"}), ""},
        {"wf_h264_s24be.mov", "16000", Join(kH264, {"-c:a", "pcm_s24be", "-f", "mov"}), ""},
        // Matroska "A_MS/ACM" by the format tag of its WAVEFORMATEX: A-law
        // (mu-law above); MS ADPCM, which no converter decodes, left out.
        {"wf_h264_alaw.mkv", "8000", Join(kH264, {"-c:a", "pcm_alaw", "-f", "matroska"}), ""},
        {"wf_h264_adpcm_ms.mkv", "8000", Join(kH264, {"-c:a", "adpcm_ms", "-f", "matroska"}), "",
         true},
        // AAC in ASF (format tag 255, the AudioSpecificConfig behind the
        // WAVEFORMATEX), as ffmpeg writes it and as the file component does.
        {"wf_h264_aac.asf", "48000", Join(kH264, {"-c:a", "aac", "-f", "asf"}), ""},
        {"wf_h264_aac_own.asf", "48000", Join(kH264, {"-c:a", "aac", "-f", "mp4"}), "", false,
         "wf_h264_aac.mp4", ThroughOwnAsf},
        // An MP4 copied into ASF as it is: the decoder configuration record
        // as the codec data, length-prefixed units in the payloads.
        {"wf_h264_aac_copied.asf", "48000", Join(kH264, {"-c:a", "aac", "-f", "mp4"}), "", false,
         "wf_h264_aac.mp4", CopiedIntoAsf},
        // MPEG audio in EBML lacing: each frame 1152 samples behind the one before.
        {"wf_mpeg4_mp3_ebml.mkv",
         "44100",
         {"-c:v", "mpeg4", "-q:v", "4", "-c:a", "libmp3lame", "-f", "matroska"},
         "flv",
         false,
         "wf_mpeg4_mp3.mkv",
         Mkv<6, false, false>},
        // AAC (format tag 255, the AudioSpecificConfig as extra bytes), MP3
        // and 16-bit PCM under "A_MS/ACM".
        {"wf_h264_aac_acm.mkv", "48000", Join(kH264, {"-c:a", "aac", "-f", "matroska"}), "", false,
         "wf_h264_aac.mkv", MkvAcm},
        {"wf_mpeg4_mp3_acm.mkv",
         "44100",
         {"-c:v", "mpeg4", "-q:v", "4", "-c:a", "libmp3lame", "-f", "matroska"},
         "flv",
         false,
         "wf_mpeg4_mp3.mkv",
         MkvAcm},
        {"wf_h264_s16le_acm.mkv", "16000", Join(kH264, {"-c:a", "pcm_s16le", "-f", "matroska"}), "",
         false, "wf_h264_s16le.mkv", MkvAcm},
        // Tracks compressed with zlib (mkvmerge); AAC under an old id with
        // no CodecPrivate; Motion JPEG ("V_MJPEG"), which MPEG streams and
        // FLV do not carry. (Their opposites: the uncompressed and
        // CodecPrivate shapes above.)
        {"wf_h264_mp3_zlib.mkv", "48000", Join(kH264, {"-c:a", "libmp3lame", "-f", "matroska"}), "",
         false, "wf_h264_mp3_48k.mkv", MkvmergeZlib},
        {"wf_h264_aac_lc_id.mkv", "48000", Join(kH264, {"-c:a", "aac", "-f", "matroska"}), "",
         false, "wf_h264_aac.mkv", MkvOldAacId},
        {"wf_mjpeg_aac.mkv",
         "48000",
         {"-c:v", "mjpeg", "-c:a", "aac", "-f", "matroska"},
         "ts mpg flv"},
        // Movie fragments whose headers state their base offsets (ffmpeg
        // without default-base-is-moof); as an F4V lays them out (absolute
        // base offsets, runs without data offsets, no decode times, "free"
        // and "mfra" around), its data in front of or behind each "moof";
        // with no base at all (the first run's data placed from the "moof",
        // the later ones behind it). The opposite: default-base-is-moof above.
        {"wf_h264_aac_frag_base.mp4", "48000",
         Join(kH264, {"-c:a", "aac", "-movflags", "frag_keyframe+empty_moov", "-f", "mp4"}), ""},
        {"wf_h264_aac_f4v.mp4", "48000",
         Join(kH264, {"-c:a", "aac", "-movflags", "frag_keyframe+empty_moov", "-f", "mp4"}), "",
         false, "wf_h264_aac_frag_base.mp4", F4vLike},
        {"wf_h264_aac_f4v_data_first.mp4", "48000",
         Join(kH264, {"-c:a", "aac", "-movflags", "frag_keyframe+empty_moov", "-f", "mp4"}), "",
         false, "wf_h264_aac_frag_base.mp4", F4vDataFirst},
        {"wf_h264_aac_frag_implicit.mp4", "48000",
         Join(kH264, {"-c:a", "aac", "-movflags", "frag_keyframe+empty_moov", "-f", "mp4"}), "",
         false, "wf_h264_aac_frag_base.mp4", FragmentsImplicit},
        // Settings changed midway: two sample descriptions, each picture
        // decoded with its own's parameter sets. (One description: above.)
        {"wf_h264_aac_two_entries.mp4", "48000", Join(kH264Main, {"-c:a", "aac", "-f", "mp4"}), "",
         false, "wf_h264_aac_main.mp4", SecondDescription},
        // A damaged "esds": AAC-LC at the sample entry's rate and channels,
        // as players take it. (A whole one: above.)
        {"wf_h264_aac_no_dsi.mp4", "48000", Join(kH264, {"-c:a", "aac", "-f", "mp4"}), "", false,
         "wf_h264_aac.mp4", EsdsWithoutDecoderInfo},
        {"wf_h264_aac_bad_esds.mp4", "48000", Join(kH264, {"-c:a", "aac", "-f", "mp4"}), "", false,
         "wf_h264_aac.mp4", EsdsUnreadable},
        // 16-bit PCM in fixed lacing, the last (shorter) frame in a BlockGroup
        // with its own BlockDuration.
        {"wf_h264_s16le_fixed.mkv", "16000", Join(kH264, {"-c:a", "pcm_s16le", "-f", "matroska"}),
         "", false, "wf_h264_s16le.mkv", MkvFixedLaced},
        // Matroska stores presentation times only: B-frames from the middle
        // of a file (joined recordings), whose decode times the first
        // pictures do not tell; the opposites: B-frames from the start
        // (above) and none at all.
        {"wf_h264_aac_bmid.mkv",
         "48000",
         {"-c:v", "ffv1", "-c:a", "pcm_s16le", "-f", "matroska"},
         "",
         false,
         "wf_ffv1_s16le.mkv",
         MkvmergeBFramesFromTheMiddle,
         false,
         1.6,
         2},
        {"wf_h264_ipp_s16le.mkv",
         "16000",
         {"-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g", "25", "-c:a", "pcm_s16le",
          "-f", "matroska"},
         ""},
        // B-frames at 5 pictures a second (the DefaultDuration states the
        // rate AVI keeps), H.264 and H.265.
        {"wf_h264_aac_5fps.mkv", "48000", Join(kH264, {"-r", "5", "-c:a", "aac", "-f", "matroska"}),
         ""},
        {"wf_hevc_aac_5fps.mkv",
         "48000",
         {"-r", "5", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
          "log-level=none:bframes=2", "-c:a", "aac", "-f", "matroska"},
         "flv asf"},
    };
}

// The source as the file component writes it into ASF: the stamps in the
// presentation time field are the pictures' presentation times, which ffmpeg
// does not write.
Bytes ThroughOwnAsf(const Bytes& b)
{
    KavroTest::TempDir dir("ownasf");
    const std::string in = dir.file("in.mp4"), out = dir.file("out.asf");
    if (!KavroTest::writeFileAtomically(in, b.data(), b.size()) ||
        !ConvertWhole("asf", in, out).bStopped)
        return {};
    return KavroTest::readFile(out);
}

Bytes CopiedIntoAsf(const Bytes& b)
{
    KavroTest::TempDir dir("copiedasf");
    const std::string in = dir.file("in.mp4"), out = dir.file("out.asf");
    if (!KavroTest::writeFileAtomically(in, b.data(), b.size()) ||
        KavroTest::runProcess({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", in, "-c", "copy",
                               "-f", "asf", out})
                .exitCode != 0)
        return {};
    return KavroTest::readFile(out);
}

// A transport stream converted into MP4 by the stream converter.
Bytes ThroughOwnMp4(const Bytes& b)
{
    KavroTest::TempDir dir("ownmp4");
    const std::string in = dir.file("in.ts"), out = dir.file("out.mp4");
    if (!KavroTest::writeFileAtomically(in, b.data(), b.size()) ||
        ConvTest::Convert(ConvTest::kFormats[2], in, out) != 0)
        return {};
    return KavroTest::readFile(out);
}

// Seconds of the gaps between the sound's frames as their times place them
// (a frame stamped later than the one before it ends): the decoder gives
// their samples one after another, a format that times sound by its count
// (AVI) fills them with silence. Gaps within a picture are jitter.
double SoundGaps(const KavroTest::MediaProbe& probe)
{
    const KavroTest::ProbedStream* a = ConvTest::FirstStream(probe, "a");
    if (!a || a->nSampleRate <= 0)
        return 0;
    double dGaps = 0, dEnd = std::nan("");
    for (const KavroTest::ProbedFrame& f : probe.frames) {
        if (f.nStream != a->nIndex || std::isnan(f.dTime))
            continue;
        if (!std::isnan(dEnd) && f.dTime - dEnd > kPicture)
            dGaps += f.dTime - dEnd;
        dEnd = f.dTime + double(f.nSamples) / a->nSampleRate;
    }
    return dGaps;
}

// Seconds the first video stream lasts as ffprobe reads it: the last
// picture's end less the first picture's time, else (packets without
// durations) the stream's stated duration.
double VideoDuration(const std::string& path)
{
    const KavroTest::ProcessResult r = KavroTest::runProcess(
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=duration:packet=pts_time,dts_time,duration_time", "-of", "csv=p=0", path});
    double dStream = std::nan(""), dFirst = std::nan(""), dEnd = std::nan("");
    size_t nAt = 0;
    while (nAt < r.out.size()) {
        const size_t nEnd = r.out.find('\n', nAt);
        const std::string line = r.out.substr(nAt, nEnd == std::string::npos ? nEnd : nEnd - nAt);
        nAt = nEnd == std::string::npos ? r.out.size() : nEnd + 1;
        std::vector<std::string> fields;
        for (size_t nFrom = 0;;) {
            const size_t nComma = line.find(',', nFrom);
            fields.push_back(line.substr(nFrom, nComma == std::string::npos ? nComma : nComma - nFrom));
            if (nComma == std::string::npos)
                break;
            nFrom = nComma + 1;
        }
        if (fields.size() == 1) {
            if (!line.empty() && line != "N/A")
                dStream = atof(line.c_str());
            continue;
        }
        // A packet: pts, dts, duration. ASF gives decode times only.
        if (fields.size() != 3 || fields[2] == "N/A")
            continue;
        const std::string& time = fields[0] != "N/A" ? fields[0] : fields[1];
        if (time == "N/A")
            continue;
        const double dPts = atof(time.c_str()), dLength = atof(fields[2].c_str());
        if (std::isnan(dFirst) || dPts < dFirst)
            dFirst = dPts;
        if (std::isnan(dEnd) || dPts + dLength > dEnd)
            dEnd = dPts + dLength;
    }
    // (An ASF's stated stream duration also counts what its other stream
    // runs on.)
    return !std::isnan(dEnd) && dEnd > dFirst ? dEnd - dFirst : dStream;
}

class WholeFileSources : public ::testing::TestWithParam<size_t> {};

TEST_P(WholeFileSources, ConvertIntoEveryFormatAsPlayersShowTheSource)
{
    ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
    const SourceShape shape = Shapes()[GetParam()];
    SCOPED_TRACE(shape.name);
    const std::string src = MakeShape(shape);
    ASSERT_FALSE(src.empty());
    EXPECT_NE(0, WholeFileSourceType(src.c_str())) << "read in file mode";

    const std::string truth = TruthOf(shape, src);
    ASSERT_FALSE(truth.empty());

    KavroTest::TempDir dir("wholefile");
    const KavroTest::MediaReport ffIn = KavroTest::examineFixture(truth);
    const std::vector<double> srcPictures =
        ConvTest::FromFirst(ConvTest::FrameTimes(ffIn.probe, "v"));
    // ffmpeg gives the pictures of an ASF with B-frames that it holds back
    // to the end without a time: they are counted all the same.
    const size_t nSrcPictures =
        std::max<size_t>(srcPictures.size(), ConvTest::CountPictures(ffIn.probe));
    const ConvTest::FlashAndTone srcStep =
        ConvTest::FindFlashAndTone(ffIn, ConvTest::PictureLuma(truth, dir.file("in.gray")));
    ASSERT_GE(srcStep.dFlash, 0);
    ASSERT_GE(srcStep.dTone, 0);
    const std::vector<double> srcVideoAt = ConvTest::FrameTimes(ffIn.probe, "v");
    const std::vector<double> srcSoundAt = ConvTest::FrameTimes(ffIn.probe, "a");
    ASSERT_FALSE(srcVideoAt.empty() || srcSoundAt.empty());
    const double dSrcSoundLate =
        std::max(0.0, srcSoundAt.front() - *std::min_element(srcVideoAt.begin(), srcVideoAt.end()));
    // Each player against its own reading of the source.
    const KavroTest::GstContent gstIn = KavroTest::gstPlayContent(truth, dir.path());
    ASSERT_TRUE(gstIn.bFinished) << gstIn.problems;
    const double dGstSrcStep = gstIn.firstSoundAbove(4000) - gstIn.firstPictureAbove(128);
    // A source the two players place differently gives no step to keep:
    // where the sound's frames leave a gap (a fragmented MP4 whose first
    // sound sample lasts until the second one's time, for want of an edit
    // list), GStreamer keeps each frame at its time, while ffmpeg's samples
    // run on one after another from the first frame's.
    const bool bPlayersAgree =
        std::fabs(dGstSrcStep - (srcStep.dTone - srcStep.dFlash)) <= kPicture;
    const double dSrcSound = double(ConvTest::AudioSamples(ffIn.probe)) /
                             std::max(1, ConvTest::FirstStream(ffIn.probe, "a")->nSampleRate);
    const double dSrcSoundGaps = SoundGaps(ffIn.probe);

    for (const Output& o : kOutputs) {
        SCOPED_TRACE(o.name);
        const std::string out = dir.file(std::string("out.") + o.ext);
        const WholeRun run = ConvertWhole(o.name, src, out);
        ASSERT_TRUE(run.bOpened);
        ASSERT_TRUE(run.bCompleted);
        if (WholeFileRun::Refuses(shape.refusedBy, o)) {
            // Named as for a stream source: the pictures are left out, and
            // the run is no success (nothing written, or sound alone).
            EXPECT_FALSE(run.bStopped);
            EXPECT_TRUE(run.nError == SC_ERR_VIDEO_NOT_CARRIED || run.nError == SC_ERR_NO_FRAME)
                << run.nError;
            EXPECT_EQ(1, run.nLeftOut & 1);
            continue;
        }
        EXPECT_EQ(shape.bSoundRefused ? 6 : 0, run.nLeftOut);
        ASSERT_TRUE(run.bStopped) << "error " << run.nError;
        EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
        EXPECT_EQ(100, run.progress.back());

        // ffmpeg: every picture in display order, at its time.
        const KavroTest::MediaReport ffOut = KavroTest::examineMedia(out);
        EXPECT_EQ("", ffOut.errors);
        // (ffmpeg gives the pictures it holds back for B-frames at the end
        // of an AVI without a time.)
        ASSERT_EQ(int(nSrcPictures), ConvTest::CountPictures(ffOut.probe));
        const std::vector<double> pictures =
            ConvTest::FromFirst(ConvTest::FrameTimes(ffOut.probe, "v"));
        EXPECT_LE(nSrcPictures - (std::string(o.ext) == "avi" ? 2 : 0), pictures.size());
        for (size_t i = 0; i < pictures.size() && i < srcPictures.size(); ++i) {
            const bool bLater = std::string(o.ext) == "avi" && shape.dAviDelayGrowsAt >= 0 &&
                                srcPictures[i] >= shape.dAviDelayGrowsAt - kPicture / 2;
            EXPECT_NEAR(srcPictures[i] + (bLater ? shape.nAviDelayGrowth * kPicture : 0),
                        pictures[i], kPicture / 2)
                << "picture " << i;
            if (i > 0)
                EXPECT_LT(pictures[i - 1], pictures[i]) << "picture " << i;
        }
        if (shape.bSoundRefused) {
            EXPECT_EQ(nullptr, ConvTest::FirstStream(ffOut.probe, "a"));
            // Pictures alone: a sound branch would wait for sound forever.
            const KavroTest::GstPlayback gst = KavroTest::gstPlay(out, false);
            EXPECT_TRUE(gst.bFinished) << gst.problems;
            EXPECT_EQ(nSrcPictures, gst.video.size());
            continue;
        }
        // AVI keeps no times: its pictures last as long as the source's,
        // the last one too, at any rate (the stream may be longer by the
        // slots of the decoder's delay in front of the first picture).
        // (MPEG-2 with B pictures ends a picture short: not covered here.)
        if (std::string(o.ext) == "avi" && srcPictures.size() > 1 &&
            std::string(shape.name).find("mpeg2") == std::string::npos)
            EXPECT_LE(VideoDuration(src) - kPicture / 2, VideoDuration(out)) << "s of video";
        // The sound as long as the source's, in step by content.
        const KavroTest::ProbedStream* a = ConvTest::FirstStream(ffOut.probe, "a");
        ASSERT_NE(nullptr, a);
        const double dSound = double(ConvTest::AudioSamples(ffOut.probe)) /
                              std::max(1, a->nSampleRate);
        // Sound coded anew gains its encoder's priming and last frame; AVI
        // fills a late start of the sound and its gaps with silence.
        const bool bAvi = std::string(o.ext) == "avi";
        // AVI places sound by picture slots.
        const double dSlot = bAvi ? kPicture : 0;
        EXPECT_NEAR(dSrcSound + (bAvi ? dSrcSoundLate + dSrcSoundGaps : 0), dSound,
                    0.01 + dSlot + 2 * 1024.0 / std::max(1, a->nSampleRate))
            << "s of sound";
        const double dStepTolerance = kPicture + dSlot / 2;
        const ConvTest::FlashAndTone step =
            ConvTest::FindFlashAndTone(ffOut, ConvTest::PictureLuma(out, dir.file("out.gray")));
        ASSERT_GE(step.dFlash, 0);
        ASSERT_GE(step.dTone, 0);
        const double dEarly =
            bAvi && shape.dAviDelayGrowsAt > srcStep.dFlash ? shape.nAviDelayGrowth * kPicture : 0;
        if (bPlayersAgree)
            EXPECT_NEAR(srcStep.dTone - srcStep.dFlash + dEarly, step.dTone - step.dFlash,
                        dStepTolerance)
                << "ffmpeg: tone against flash";
        // Matroska stores presentation times only: the decode times derived
        // for its B-frames must hold the first picture back as long as a
        // decoder does (the SPS's reorder count), for AVI lays the sound
        // against it.
        const std::string srcName = shape.name;
        const bool bMatroska =
            srcName.size() > 4 && srcName.compare(srcName.size() - 4, 4, ".mkv") == 0;
        // (Motion JPEG has no decode delay to derive: AVI places its sound
        // that leads the first picture by picture slots, as the general
        // tolerance above allows.)
        const bool bIntraOnly = srcName.find("mjpeg") != std::string::npos;
        if (bPlayersAgree && bAvi && bMatroska && !bIntraOnly)
            EXPECT_NEAR(srcStep.dTone - srcStep.dFlash + dEarly, step.dTone - step.dFlash,
                        kPicture / 2)
                << "ffmpeg: tone against flash, Matroska into AVI";

        // GStreamer: the same pictures, and the same step.
        const KavroTest::GstContent gst = KavroTest::gstPlayContent(out, dir.path());
        EXPECT_TRUE(gst.bFinished) << gst.problems;
        EXPECT_EQ(nSrcPictures, gst.video.size());
        const double dFlash = gst.firstPictureAbove(128), dTone = gst.firstSoundAbove(4000);
        ASSERT_GE(dFlash, 0);
        ASSERT_GE(dTone, 0);
        if (bPlayersAgree)
            EXPECT_NEAR(dGstSrcStep, dTone - dFlash, dStepTolerance)
                << "GStreamer: tone against flash";
    }
}

// A Matroska recording whose sound starts 100 s before its pictures (8 kHz
// AAC from 0 s, 20 pictures at 5 a second from 100 s): every format keeps
// the whole sound and each picture 100 s into it, as ffmpeg and GStreamer
// read the source. Rows: leads of whole picture slots and more than half a
// slot (AVI takes the next slot), and of less than half a slot (the slot
// before).
class WholeFileLead : public ::testing::TestWithParam<const char*> {};

TEST_P(WholeFileLead, SoundFarAheadOfThePicturesIntoEveryFormat)
{
    ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
    // The sound starts this late (s), the pictures at 100 s.
    const std::string soundAt = GetParam();
    const std::string src = KavroTest::makeMedia(
        soundAt == "0" ? std::string("whole_sound_100s_ahead.mkv")
                       : "whole_sound_from_" + soundAt + "s_100s_ahead.mkv",
        {"-itsoffset", soundAt,    "-f",
         "lavfi",      "-i",       "sine=frequency=440:sample_rate=8000:duration=104",
         "-itsoffset", "100",      "-f",
         "lavfi",      "-i",       "testsrc2=size=64x48:rate=5:duration=4",
         "-map",       "0:a",      "-map",
         "1:v",        "-c:v",     "libx264",
         "-preset",    "veryfast", "-bf",
         "0",          "-g",       "5",
         "-pix_fmt",   "yuv420p",  "-c:a",
         "aac",        "-ac",      "1",
         "-f",         "matroska"});
    ASSERT_FALSE(src.empty());
    const KavroTest::MediaReport ffIn = KavroTest::examineFixture(src);
    const std::vector<double> srcVideo = ConvTest::FrameTimes(ffIn.probe, "v");
    const std::vector<double> srcSound = ConvTest::FrameTimes(ffIn.probe, "a");
    ASSERT_EQ(srcVideo.size(), 20u);
    ASSERT_FALSE(srcSound.empty());
    const double dSrcLead = srcVideo.front() - srcSound.front();
    // The encoder's priming, 128 ms at 8 kHz, lengthens it.
    ASSERT_NEAR(dSrcLead, 100 - atof(soundAt.c_str()) + 0.128, 0.01);
    const double dSrcSound = double(ConvTest::AudioSamples(ffIn.probe)) / 8000;

    KavroTest::TempDir dir("wholelead");
    for (const Output& o : kOutputs) {
        SCOPED_TRACE(o.name);
        const std::string out = dir.file(std::string("out.") + o.ext);
        const WholeRun run = ConvertWhole(o.name, src, out);
        ASSERT_TRUE(run.bCompleted);
        ASSERT_TRUE(run.bStopped) << "error " << run.nError;
        EXPECT_EQ(0, run.nLeftOut);
        // ffmpeg: the pictures 100 s into the sound, a fifth of a second
        // apart, and the sound whole.
        const KavroTest::MediaReport ffOut = KavroTest::examineMedia(out);
        EXPECT_EQ("", ConvTest::WithoutOrderNotes(ffOut.errors));
        const std::vector<double> video = ConvTest::FrameTimes(ffOut.probe, "v");
        const std::vector<double> sound = ConvTest::FrameTimes(ffOut.probe, "a");
        ASSERT_EQ(video.size(), srcVideo.size());
        ASSERT_FALSE(sound.empty());
        // AVI places the pictures against the sound by their slots (a fifth
        // of a second here, the rate the source states): the first one in the
        // slot nearest its time.
        const double dLeadTolerance =
            std::string(o.ext) == "avi" ? (srcVideo[1] - srcVideo[0]) / 2 : 0.05;
        EXPECT_NEAR(video.front() - sound.front(), dSrcLead, dLeadTolerance);
        for (size_t i = 1; i < video.size(); ++i)
            EXPECT_NEAR(video[i] - video[0], srcVideo[i] - srcVideo[0], 0.02) << i;
        const KavroTest::ProbedStream* a = ConvTest::FirstStream(ffOut.probe, "a");
        ASSERT_NE(a, nullptr);
        EXPECT_NEAR(double(ConvTest::AudioSamples(ffOut.probe)) / std::max(1, a->nSampleRate),
                    dSrcSound, 0.25);
        // A transport stream declares both streams from its first table, 100 s
        // before the first picture: one PMT version, H.264 and AAC.
        if (std::string(o.ext) == "ts") {
            const auto pmts = TsReshape::PmtVersions(KavroTest::readFile(out));
            ASSERT_EQ(1u, pmts.size()) << "PMT versions";
            const std::vector<int> types = std::get<1>(pmts.front());
            EXPECT_EQ((std::vector<int>{0x1B, 0x0F}), types) << "stream types of the first PMT";
        }
        // GStreamer: the same. Not judged here: a program stream, which
        // announces its pictures only when they come, 100 s in; MP4, whose
        // 4 s picture track GStreamer skips as a preview beside 104 s of
        // sound (an MP4 ffmpeg makes of the source as well).
        const std::string ext = o.ext;
        if (ext == "mpg" || ext == "mp4")
            continue;
        const KavroTest::GstPlayback gst = KavroTest::gstPlay(out, true);
        EXPECT_TRUE(gst.bFinished) << gst.problems;
        ASSERT_EQ(gst.video.size(), srcVideo.size());
        ASSERT_FALSE(gst.audio.empty());
        EXPECT_NEAR(gst.video.front() - gst.audio.front(), dSrcLead, dLeadTolerance);
        EXPECT_NEAR(gst.dAudioSeconds, dSrcSound, 0.25);
    }
}

// Leads of 100.128 s (500.64 slots) and 100.028 s (500.14 slots).
INSTANTIATE_TEST_SUITE_P(Leads, WholeFileLead, ::testing::Values("0", "0.1"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "0" ? "NextSlot" : "SlotBefore";
                         });

INSTANTIATE_TEST_SUITE_P(Shapes, WholeFileSources, ::testing::Range<size_t>(0, Shapes().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return ConvTest::TestName(Shapes()[info.param].name);
                         });

// Whole files of any size ffmpeg decodes: a picture or three, a few hundred
// bytes to a few kilobytes, below what the stream detector looks at before
// it answers. Each converted into every format that takes its codec, every
// picture there as ffmpeg and GStreamer read it.
struct SmallSource {
    const char* name;
    std::vector<std::string> args; // ffmpeg's output options
    double dSeconds;               // of 25 pictures a second
    const char* refusedBy;
};

std::vector<SmallSource> SmallSources()
{
    const std::vector<std::string> mpeg4 = {"-c:v", "mpeg4", "-q:v", "10"};
    return {
        {"small_mpeg4_one.mp4", Join(mpeg4, {"-f", "mp4"}), 0.04, "flv"},
        // Key pictures only: no sync table, each picture's kind from its VOP.
        // (Not key pictures only, with a sync table: the MPEG-4 rows above.)
        {"small_mpeg4_intra.mp4", Join(mpeg4, {"-g", "1", "-f", "mp4"}), 0.12, "flv"},
        {"small_h264_one.mp4", {"-c:v", "libx264", "-f", "mp4"}, 0.04, ""},
        {"small_mpeg4_one.mkv", Join(mpeg4, {"-f", "matroska"}), 0.04, "flv"},
        {"small_mpeg4_one.asf", Join(mpeg4, {"-f", "asf"}), 0.04, "flv"},
    };
}

class SmallWholeFileSources : public ::testing::TestWithParam<size_t> {};

TEST_P(SmallWholeFileSources, ConvertEveryPicture)
{
    ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
    const SmallSource source = SmallSources()[GetParam()];
    SCOPED_TRACE(source.name);
    std::vector<std::string> args = {
        "-f",       "lavfi",
        "-i",       "testsrc2=size=64x48:rate=25:duration=" + std::to_string(source.dSeconds),
        "-pix_fmt", "yuv420p"};
    args.insert(args.end(), source.args.begin(), source.args.end());
    const std::string src = KavroTest::makeMedia(source.name, args);
    ASSERT_FALSE(src.empty());
    ASSERT_LT(KavroTest::readFile(src).size(), 4096u) << "a file below the detector's minimum";
    EXPECT_NE(0, WholeFileSourceType(src.c_str())) << "read in file mode";
    const KavroTest::MediaReport ffIn = KavroTest::examineFixture(src);
    const int nPictures = ConvTest::CountPictures(ffIn.probe);
    ASSERT_EQ(int(source.dSeconds * 25 + 0.5), nPictures);

    KavroTest::TempDir dir("smallwhole");
    for (const Output& o : kOutputs) {
        SCOPED_TRACE(o.name);
        const std::string out = dir.file(std::string("out.") + o.ext);
        const WholeRun run = ConvertWhole(o.name, src, out);
        ASSERT_TRUE(run.bOpened);
        ASSERT_TRUE(run.bCompleted);
        if (WholeFileRun::Refuses(source.refusedBy, o)) {
            EXPECT_FALSE(run.bStopped);
            EXPECT_EQ(1, run.nLeftOut & 1);
            continue;
        }
        ASSERT_TRUE(run.bStopped) << "error " << run.nError;
        EXPECT_EQ(0, run.nLeftOut);
        const KavroTest::MediaReport ffOut = KavroTest::examineMedia(out);
        EXPECT_EQ("", ffOut.errors);
        EXPECT_EQ(nPictures, ConvTest::CountPictures(ffOut.probe));
        const KavroTest::GstPlayback gst = KavroTest::gstPlay(out, false);
        EXPECT_TRUE(gst.bFinished) << gst.problems;
        EXPECT_EQ(size_t(nPictures), gst.video.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, SmallWholeFileSources,
                         ::testing::Range<size_t>(0, SmallSources().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return ConvTest::TestName(SmallSources()[info.param].name);
                         });

// Decode times that repeat (a time-to-sample delta of 0, the picture shown
// at that decode time, as VLC writes x264's B-frames from Matroska): every
// picture keeps the time the source states, within a
// millisecond, where the output states presentation times; a writer's move
// of the repeated picture by a whole picture (and of the pictures behind
// it) shows. (The same source without repeats: the opposite.)
struct RepeatedTimesCase {
    const char* name;
    const char* rate;
    bool bRepeats;
};

class RepeatedDecodeTimes : public ::testing::TestWithParam<RepeatedTimesCase> {};

// The video packets' presentation times from the first, in display order.
std::vector<double> PacketPresentation(const KavroTest::MediaProbe& probe)
{
    std::vector<double> pts;
    const KavroTest::ProbedStream* v = ConvTest::FirstStream(probe, "v");
    for (const KavroTest::ProbedPacket& p : probe.packets)
        if (v && p.nStream == v->nIndex && !std::isnan(p.dPts))
            pts.push_back(p.dPts);
    std::sort(pts.begin(), pts.end());
    for (size_t i = 1; i < pts.size(); ++i)
        pts[i] -= pts[0];
    if (!pts.empty())
        pts[0] = 0;
    return pts;
}

TEST_P(RepeatedDecodeTimes, EveryPictureKeepsItsTime)
{
    const RepeatedTimesCase c = GetParam();
    SCOPED_TRACE(c.name);
    const std::vector<std::string> args = {
        "-f",         "lavfi",
        "-i",         std::string("testsrc2=size=160x120:duration=2.4:rate=") + c.rate,
        "-f",         "lavfi",
        "-i",         "sine=f=1000:r=44100:d=2.4",
        "-pix_fmt",   "yuv420p",
        "-c:v",       "libx264",
        "-preset",    "veryfast",
        "-bf",        "3",
        "-b-pyramid", "normal",
        "-g",         "25",
        "-c:a",       "libmp3lame",
        "-f",         "mp4"};
    const std::string plain = KavroTest::makeMedia(std::string("plain_") + c.name, args);
    ASSERT_FALSE(plain.empty());
    std::string src = plain;
    if (c.bRepeats) {
        const Bytes rewritten = SourceRewrite::RepeatDecodeTimes(KavroTest::readFile(plain), 12);
        ASSERT_FALSE(rewritten.empty());
        src = KavroTest::writeMedia(c.name, rewritten);
    }
    const KavroTest::MediaProbe in = KavroTest::probeMedia(src);
    const std::vector<double> srcPts = PacketPresentation(in);
    ASSERT_FALSE(srcPts.empty());
    KavroTest::TempDir dir("repeateddts");
    for (const Output& o : kOutputs) {
        const std::string ext = o.ext;
        if (ext != "ts" && ext != "mpg" && ext != "mp4")
            continue; // the formats whose packets state presentation times
        SCOPED_TRACE(o.name);
        const std::string out = dir.file("out." + ext);
        const WholeRun run = ConvertWhole(o.name, src, out);
        ASSERT_TRUE(run.bStopped) << "error " << run.nError;
        const KavroTest::MediaProbe probe = KavroTest::probeMedia(out);
        const std::vector<double> pts = PacketPresentation(probe);
        ASSERT_EQ(srcPts.size(), pts.size());
        for (size_t i = 0; i < pts.size(); ++i)
            // (MP4 is written in milliseconds: a repeat stepped by one.)
            EXPECT_NEAR(srcPts[i], pts[i], 0.0025) << "picture " << i;
        // Decode times rise.
        const KavroTest::ProbedStream* v = ConvTest::FirstStream(probe, "v");
        double dLast = -1e9;
        for (const KavroTest::ProbedPacket& p : probe.packets) {
            if (!v || p.nStream != v->nIndex || std::isnan(p.dDts))
                continue;
            EXPECT_LT(dLast, p.dDts);
            dLast = p.dDts;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, RepeatedDecodeTimes,
                         ::testing::Values(RepeatedTimesCase{"repeated_dts_25.mp4", "25", true},
                                           RepeatedTimesCase{"repeated_dts_2997.mp4", "30000/1001",
                                                             true},
                                           RepeatedTimesCase{"steady_dts_25.mp4", "25", false}),
                         [](const ::testing::TestParamInfo<RepeatedTimesCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

} // namespace
