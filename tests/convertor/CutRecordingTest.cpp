// MP4/MOV recordings cut before their index (the movie box never written,
// the media data's size left at what the writer had put there) converted by
// the file component into every format: every picture that reached the file
// before the cut in display order at its time, the sound up to the cut in
// step with the pictures by content (a flash against a tone), as ffmpeg and
// GStreamer read the output. The parameter sets and the sound's
// configuration come from the stream or from a whole recording beside it;
// without them the run fails and says what was missing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ComponentsTestSupport.h"
#include "ConvTestSupport.h"
#include "ConvertRun.h"
#include "SourceRewrite.h"
#include "WholeFileRun.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"
#include "common/TestProcess.h"
#include "convertor/StreamConvManager.h"
#include "StreamAnalzyer/FrameInfo.h"

// A namespace of its own: the unity build joins the test files.
namespace CutRecordingTest {

using namespace Kavro::StreamConvertor;
using Bytes = SourceRewrite::Bytes;
using ConvTest::FilePacket;
using ConvTest::Join;
using WholeFileRun::ConvertWhole;
using WholeFileRun::kOutputs;
using WholeFileRun::Output;
using WholeFileRun::WholeRun;

// Where the recording was cut.
enum class CutAt {
    kBeforeIndex, // all the media data, the movie box not begun
    kInSample,    // inside the first picture stored of those shown from 1.9 s
    // inside the last B picture of the first run of them shown from 1.7 s:
    // the picture shown after them is whole, the B before it too
    kInLastB,
    // the media data whole, the movie box cut inside a box of its video
    // track (CutRow::moovCutIn)
    kInVideoTrack,
};

// What the media data's size says after the cut.
enum class MdatSize {
    kKept,        // what the writer wrote (past the end after a cut inside)
    kZero,        // 0: to the end of the file
    kPlaceholder, // 8: the header alone, as a writer leaves it before the end
    kLarge,       // 1 with a 64-bit size of 0 (the "free"/"wide" box before it taken in)
    kTooLong,     // far past the end
};

// Damage inside the media data before the cut.
enum class Damage {
    kNone,
    // Three pictures in the middle of the first group (from 0.4 s) and the
    // sound stored between them overwritten with random bytes: the pictures
    // after them count on from the group's key picture, and so does the
    // sound after them.
    kLostRun,
    // From a picture in the middle of the first group up to the next key
    // picture (an IDR picture, which starts frame_num and the order count
    // again) overwritten: the pictures after the loss keep their time, as
    // the bytes lost tell it, and so does the sound after them.
    kLostToKey,
    // A "wide" box and a media data header of size 0 at the start of the
    // media data, inside the outer box (as some portable players' recorders
    // leave them).
    kNestedHeaders,
    // The media data opens at the eleventh picture stored (inside the first
    // group, B pictures around it), what was stored before it cut away: the
    // first key picture at its own time against the sound.
    kOpensInGroup,
};

struct CutRow {
    const char* name;      // of the whole recording
    const char* rate;      // of the pictures
    const char* soundRate; // of the sound
    // ffmpeg's codecs and container; empty for a GStreamer row.
    std::vector<std::string> ffmpegTail;
    // GStreamer's video encoder, muxer and sound chain for a GStreamer row.
    const char* gstVideo;
    const char* gstMux;
    std::vector<std::string> gstSound;
    CutAt cut;
    MdatSize size;
    const char* refusedBy; // formats that cannot hold the video
    // What the recovery takes from the whole recording beside it
    // (RecoveryTaken bits); -1 not looked at.
    int64_t taken = -1;
    // A stream copy of the whole recording made first (a rotation tag, a
    // start at a picture that is no key picture); empty none.
    std::vector<std::string> remux = {};
    const char* gstEncoder = "x264enc";
    const char* moovCutIn = nullptr; // CutAt::kInVideoTrack: the box cut in
    // The first unit's length prefix written over (kPastTheEnd: one byte
    // past the media data); -1 kept.
    int64_t firstLength = -1;
    // ffmpeg's tail of another recording of the same picture size put
    // beside in place of the whole one: one whose parameter sets do not fit
    // (the run then fails for want of them); empty none.
    std::vector<std::string> otherReference = {};
    int rotation = 0; // the turn of the whole recording and an MP4 output (ffprobe's)
    const char* pictureSize = "160x120";
    // Black up to 0.6 s: the pictures there take a few bytes, the first
    // one after them many times their length.
    bool bDarkStart = false;
    Damage damage = Damage::kNone;
};

const int64_t kPastTheEnd = -2;
using Kavro::StreamParser::RECOVERY_TOOK_PARAMETER_SETS;
using Kavro::StreamParser::RECOVERY_TOOK_ROTATION;
using Kavro::StreamParser::RECOVERY_TOOK_SOUND_CONFIG;
using Kavro::StreamParser::RECOVERY_TOOK_TIMING;
const int64_t kSetsAndSound = RECOVERY_TOOK_PARAMETER_SETS | RECOVERY_TOOK_SOUND_CONFIG;

const std::vector<std::string> kX264 = {"-c:v", "libx264", "-preset", "veryfast", "-g", "25"};
const char* const kRepeat[] = {"-x264-params", "repeat-headers=1"};

std::vector<std::string> X264(bool bBFrames, bool bRepeat, const std::vector<std::string>& tail)
{
    std::vector<std::string> args = Join(kX264, {"-bf", bBFrames ? "2" : "0"});
    if (bRepeat)
        args.insert(args.end(), std::begin(kRepeat), std::end(kRepeat));
    return Join(args, tail);
}

// The first unit's length damaged (to firstLength): every key picture is intact.
CutRow FirstLengthDamaged(int64_t firstLength)
{
    return {"cut_h264_b_aac_sets_outside.mp4",
            "25",
            "48000",
            X264(true, false, {"-c:a", "aac", "-f", "mp4"}),
            nullptr,
            nullptr,
            {},
            CutAt::kInSample,
            MdatSize::kZero,
            "",
            kSetsAndSound,
            {},
            "x264enc",
            nullptr,
            firstLength};
}

CutRow WithDamage(CutRow row, Damage damage)
{
    row.damage = damage;
    return row;
}

std::vector<CutRow> Rows()
{
    std::vector<CutRow> rows = {
        {"cut_h264_b_aac.mp4",
         "25",
         "48000",
         X264(true, true, {"-c:a", "aac", "-f", "mp4"}),
         nullptr,
         nullptr,
         {},
         CutAt::kBeforeIndex,
         MdatSize::kKept,
         ""},
        // No parameter sets in the stream: the reference's serve.
        {"cut_h264_b_aac_sets_outside.mp4",
         "25",
         "48000",
         X264(true, false, {"-c:a", "aac", "-f", "mp4"}),
         nullptr,
         nullptr,
         {},
         CutAt::kInSample,
         MdatSize::kZero,
         ""},
        {"cut_h265_aac.mp4",
         "25",
         "48000",
         {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
          "log-level=none:bframes=2:repeat-headers=1", "-tag:v", "hvc1", "-c:a", "aac", "-f",
          "mp4"},
         nullptr,
         nullptr,
         {},
         CutAt::kInSample,
         MdatSize::kTooLong,
         "flv asf"},
        {"cut_h264_s16le.mov",
         "25",
         "16000",
         X264(false, true, {"-c:a", "pcm_s16le", "-f", "mov"}),
         nullptr,
         nullptr,
         {},
         CutAt::kBeforeIndex,
         MdatSize::kPlaceholder,
         ""},
        {"cut_h264_s16be_2997.mov",
         "30000/1001",
         "16000",
         X264(true, true, {"-c:a", "pcm_s16be", "-f", "mov"}),
         nullptr,
         nullptr,
         {},
         CutAt::kInSample,
         MdatSize::kLarge,
         ""},
        {"cut_h264_alaw.mov",
         "25",
         "8000",
         X264(true, true, {"-c:a", "pcm_alaw", "-f", "mov"}),
         nullptr,
         nullptr,
         {},
         CutAt::kInSample,
         MdatSize::kZero,
         ""},
        {"cut_h264_mulaw_2997.mov",
         "30000/1001",
         "8000",
         X264(false, true, {"-c:a", "pcm_mulaw", "-f", "mov"}),
         nullptr,
         nullptr,
         {},
         CutAt::kBeforeIndex,
         MdatSize::kTooLong,
         ""},
        {"cut_h264_mp3.mp4",
         "25",
         "44100",
         X264(true, true, {"-c:a", "libmp3lame", "-f", "mp4"}),
         nullptr,
         nullptr,
         {},
         CutAt::kInSample,
         MdatSize::kPlaceholder,
         ""},
        // GStreamer's muxers: parameter sets repeated by x264 (mp4mux), and
        // only in the sample description (qtmux).
        {"cut_gst_h264_aac.mp4",
         "25",
         "48000",
         {},
         "option-string=repeat-headers=1",
         "mp4mux",
         {"avenc_aac", "!", "aacparse"},
         CutAt::kInSample,
         MdatSize::kKept,
         ""},
        {"cut_gst_h264_s16be.mov",
         "25",
         "16000",
         {},
         nullptr,
         "qtmux",
         {"audio/x-raw,format=S16BE"},
         CutAt::kBeforeIndex,
         MdatSize::kZero,
         ""},
        // The second row's recording cut in the last B picture of a run: its place in decode
        // order stays empty.
        {"cut_h264_b_aac_sets_outside.mp4",
         "25",
         "48000",
         X264(true, false, {"-c:a", "aac", "-f", "mp4"}),
         nullptr,
         nullptr,
         {},
         CutAt::kInLastB,
         MdatSize::kZero,
         ""},
        // No timing in the stream's SPS: the reference's rate (10 a second),
        // and its durations' cycle (33, 33, 34 ms at 29.97).
        {"cut_gst_openh264_10.mp4",
         "10",
         "48000",
         {},
         nullptr,
         "mp4mux",
         {"avenc_aac", "!", "aacparse"},
         CutAt::kInSample,
         MdatSize::kKept,
         "",
         RECOVERY_TOOK_SOUND_CONFIG | RECOVERY_TOOK_TIMING,
         {},
         "openh264enc"},
        {"cut_gst_openh264_2997.mp4",
         "30000/1001",
         "48000",
         {},
         nullptr,
         "mp4mux trak-timescale=1000",
         {"avenc_aac", "!", "aacparse"},
         CutAt::kBeforeIndex,
         MdatSize::kZero,
         "",
         RECOVERY_TOOK_SOUND_CONFIG | RECOVERY_TOOK_TIMING,
         {},
         "openh264enc"},
        // Its opposite: a stream that times itself at 10 a second.
        {"cut_h264_10.mp4",
         "10",
         "48000",
         X264(false, true, {"-c:a", "aac", "-f", "mp4"}),
         nullptr,
         nullptr,
         {},
         CutAt::kInSample,
         MdatSize::kKept,
         "",
         RECOVERY_TOOK_SOUND_CONFIG},
        // The pictures' turn, stated by the reference alone.
        {"cut_h264_turned.mp4",
         "25",
         "48000",
         X264(true, false, {"-c:a", "aac", "-f", "mp4"}),
         nullptr,
         nullptr,
         {},
         CutAt::kInSample,
         MdatSize::kZero,
         "",
         kSetsAndSound | RECOVERY_TOOK_ROTATION,
         {"-c", "copy", "-metadata:s:v:0", "rotate=90"},
         "x264enc",
         nullptr,
         -1,
         {},
         90},
        // Sound first, pictures without SEI or delimiters (the reference's
        // sets serve from the first key picture's slice).
        {"cut_h264_sound_first_bare.mp4",
         "25",
         "48000",
         Join(X264(false, false, {"-c:a", "aac", "-f", "mp4"}),
              {"-map", "1:a", "-map", "0:v", "-bsf:v", "filter_units=remove_types=6"}),
         nullptr,
         nullptr,
         {},
         CutAt::kInSample,
         MdatSize::kKept,
         "",
         kSetsAndSound},
        {"cut_h265_sound_first_bare.mp4",
         "25",
         "48000",
         {"-map", "1:a", "-map", "0:v", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
          "log-level=none:bframes=0:info=0", "-tag:v", "hvc1", "-c:a", "aac", "-f", "mp4"},
         nullptr,
         nullptr,
         {},
         CutAt::kInSample,
         MdatSize::kKept,
         "flv asf",
         kSetsAndSound},
    };
    for (int64_t firstLength : {int64_t(0), int64_t(1), int64_t(1) << 31, kPastTheEnd})
        rows.push_back(FirstLengthDamaged(firstLength));
    const std::vector<CutRow> later = {
        // The movie box cut inside the video track before its sample
        // description, the sound track first (whole) or by GStreamer.
        {"cut_h264_sound_track_first.mp4",
         "25",
         "48000",
         Join(X264(true, false, {"-c:a", "aac", "-f", "mp4"}), {"-map", "1:a", "-map", "0:v"}),
         nullptr,
         nullptr,
         {},
         CutAt::kInVideoTrack,
         MdatSize::kKept,
         "",
         RECOVERY_TOOK_PARAMETER_SETS,
         {},
         "x264enc",
         "tkhd",
         -1},
        {"cut_h264_sound_track_first.mp4",
         "25",
         "48000",
         Join(X264(true, false, {"-c:a", "aac", "-f", "mp4"}), {"-map", "1:a", "-map", "0:v"}),
         nullptr,
         nullptr,
         {},
         CutAt::kInVideoTrack,
         MdatSize::kKept,
         "",
         RECOVERY_TOOK_PARAMETER_SETS,
         {},
         "x264enc",
         "edts",
         -1},
        {"cut_h264_sound_track_first.mp4",
         "25",
         "48000",
         Join(X264(true, false, {"-c:a", "aac", "-f", "mp4"}), {"-map", "1:a", "-map", "0:v"}),
         nullptr,
         nullptr,
         {},
         CutAt::kInVideoTrack,
         MdatSize::kKept,
         "",
         RECOVERY_TOOK_PARAMETER_SETS,
         {},
         "x264enc",
         "mdhd",
         -1},
        {"cut_h264_sound_track_first.mp4",
         "25",
         "48000",
         Join(X264(true, false, {"-c:a", "aac", "-f", "mp4"}), {"-map", "1:a", "-map", "0:v"}),
         nullptr,
         nullptr,
         {},
         CutAt::kInVideoTrack,
         MdatSize::kKept,
         "",
         RECOVERY_TOOK_PARAMETER_SETS,
         {},
         "x264enc",
         "hdlr",
         -1},
        {"cut_gst_h264_aac.mp4",
         "25",
         "48000",
         {},
         "option-string=repeat-headers=1",
         "mp4mux",
         {"avenc_aac", "!", "aacparse"},
         CutAt::kInVideoTrack,
         MdatSize::kKept,
         "",
         RECOVERY_TOOK_SOUND_CONFIG,
         {},
         "x264enc",
         "tkhd",
         -1},
        // The first sample no key picture: the pictures from the first key
        // picture on, at their times.
        {"cut_h264_nonkey_first.mp4",
         "25",
         "48000",
         X264(false, false, {"-c:a", "aac", "-f", "mp4"}),
         nullptr,
         nullptr,
         {},
         CutAt::kBeforeIndex,
         MdatSize::kKept,
         "",
         kSetsAndSound,
         {"-ss", "0.48", "-c", "copy", "-copyinkf", "-f", "mp4"},
         "x264enc",
         nullptr,
         -1},
        // Its shape with B pictures in pyramids at 29.97 a second: the
        // first key picture at its own time against the sound.
        {"cut_h264_b_nonkey_first_2997.mp4",
         "30000/1001",
         "44100",
         X264(true, false, {"-c:a", "aac", "-f", "mp4"}),
         nullptr,
         nullptr,
         {},
         CutAt::kBeforeIndex,
         MdatSize::kKept,
         "",
         kSetsAndSound,
         {"-ss", "0.48", "-c", "copy", "-copyinkf", "-f", "mp4"},
         "x264enc",
         nullptr,
         -1},
        // A dark opening at 320x240: the first key picture, many times
        // longer than the pictures before it and between sound frames, is
        // the recording's all the same.
        {"cut_h264_nonkey_first_dark_2997.mp4",
         "30000/1001",
         "44100",
         X264(false, false, {"-c:a", "aac", "-f", "mp4"}),
         nullptr,
         nullptr,
         {},
         CutAt::kBeforeIndex,
         MdatSize::kKept,
         "",
         kSetsAndSound,
         {"-ss", "0.48", "-c", "copy", "-copyinkf", "-f", "mp4"},
         "x264enc",
         nullptr,
         -1,
         {},
         0,
         "320x240",
         true},
        // A phone's shape: Baseline at 30 a second, turned 270 degrees,
        // the sound in chunks of half a second between the pictures'.
        {"cut_gst_h264_baseline_30_turned.mp4",
         "30",
         "44100",
         {},
         "option-string=bframes=0:cabac=0:8x8dct=0:weightp=0:keyint=30",
         "mp4mux interleave-time=500000000",
         {"avenc_aac", "!", "aacparse"},
         CutAt::kInSample,
         MdatSize::kKept,
         "",
         RECOVERY_TOOK_SOUND_CONFIG | RECOVERY_TOOK_ROTATION,
         {"-c", "copy", "-metadata:s:v:0", "rotate=270", "-f", "mp4"},
         "x264enc",
         nullptr,
         -1,
         {},
         -90},
        // A reference of the same SPS whose PPS the slices do not fit
        // (weighted prediction, three references): refused.
        {"cut_h264_weightp2.mp4",
         "25",
         "48000",
         Join(kX264, {"-bf", "0", "-x264-params", "weightp=2:ref=3", "-c:a", "aac", "-f", "mp4"}),
         nullptr,
         nullptr,
         {},
         CutAt::kInSample,
         MdatSize::kKept,
         "",
         -1,
         {},
         "x264enc",
         nullptr,
         -1,
         Join(kX264, {"-bf", "0", "-x264-params", "weightp=0:ref=1", "-c:a", "aac", "-f", "mp4"})},
        // Its opposite: its own whole recording.
        {"cut_h264_weightp2.mp4",
         "25",
         "48000",
         Join(kX264, {"-bf", "0", "-x264-params", "weightp=2:ref=3", "-c:a", "aac", "-f", "mp4"}),
         nullptr,
         nullptr,
         {},
         CutAt::kInSample,
         MdatSize::kKept,
         "",
         kSetsAndSound,
         {},
         "x264enc",
         nullptr,
         -1},
    };
    rows.insert(rows.end(), later.begin(), later.end());
    // Pictures and sound lost between two readable runs: the sound after
    // them at its own time (the pictures' lost time, where the interleave
    // sits), as the pictures after them are.
    rows.push_back(WithDamage(rows[0], Damage::kLostRun));
    // Its opposite: lost up to a key picture, whose numbers tell nothing of
    // the lost time; sound and pictures keep it alike.
    rows.push_back(WithDamage(rows[0], Damage::kLostToKey));
    // Its front cut away inside the first group: the sound and the first
    // key picture in step as the players show the whole recording.
    rows.push_back(WithDamage(rows[0], Damage::kOpensInGroup));
    // Sound in half-second chunks ahead of the pictures they go with, 44.1
    // kHz stereo, opening with frames of silence a few bytes long; the media
    // data opening with nested box headers, then as written.
    const CutRow chunked = {"cut_h264_base_aac441_chunked.mp4",
                            "10",
                            "44100",
                            Join(kX264, {"-profile:v", "baseline", "-c:a", "aac", "-ac", "2",
                                         "-chunk_duration", "500000", "-f", "mp4"}),
                            nullptr,
                            nullptr,
                            {},
                            CutAt::kInSample,
                            MdatSize::kKept,
                            ""};
    rows.push_back(WithDamage(chunked, Damage::kNestedHeaders));
    rows.push_back(chunked);
    return rows;
}

double PictureSeconds(const CutRow& row)
{
    const std::string rate = row.rate;
    const size_t nSlash = rate.find('/');
    const double dNum = atof(rate.substr(0, nSlash).c_str());
    const double dDen = nSlash == std::string::npos ? 1.0 : atof(rate.substr(nSlash + 1).c_str());
    return dDen / dNum;
}

// Pictures at the row's rate, white from 1.2 s, over a 1 kHz tone from 1.2 s.
std::vector<std::string> VideoInput(const CutRow& row)
{
    return {"-f", "lavfi", "-i",
            std::string("testsrc2=size=") + row.pictureSize + ":duration=2.4:rate=" + row.rate};
}

std::vector<std::string> VideoFilter(const CutRow& row)
{
    return {"-vf",
            std::string(row.bDarkStart ? "drawbox=c=black:t=fill:enable='lt(t,0.6)'," : "") +
                "drawbox=c=white:t=fill:enable='gte(t,1.2)'",
            "-pix_fmt", "yuv420p"};
}

std::vector<std::string> SoundInput(const CutRow& row)
{
    return {"-f", "lavfi", "-i",
            std::string("aevalsrc=if(gte(t\\,1.2)\\,0.5*sin(2*PI*1000*t)\\,0):s=") + row.soundRate +
                ":d=2.4"};
}

// The whole recording: by ffmpeg, or by GStreamer from ffmpeg's raw pictures
// and sound.
std::string MakeEncoded(const CutRow& row);

// The whole recording, with the row's stream copy made of it.
std::string MakeWhole(const CutRow& row)
{
    if (row.remux.empty())
        return MakeEncoded(row);
    const std::string encoded = MakeEncoded(row);
    if (encoded.empty())
        return "";
    return KavroTest::makeMedia(std::string("remuxed_") + row.name,
                                Join({"-i", encoded}, row.remux));
}

// Another recording of the row's size and length beside the cut one.
std::string MakeOtherReference(const CutRow& row)
{
    return KavroTest::makeMedia(
        std::string("other_ref_") + row.name,
        Join(Join(Join(VideoInput(row), SoundInput(row)), VideoFilter(row)), row.otherReference));
}

std::string MakeEncoded(const CutRow& row)
{
    if (!row.ffmpegTail.empty())
        return KavroTest::makeMedia(
            row.name,
            Join(Join(Join(VideoInput(row), SoundInput(row)), VideoFilter(row)), row.ffmpegTail));
    const std::string y4m =
        KavroTest::makeMedia(std::string(row.name) + ".y4m",
                             Join(Join(VideoInput(row), VideoFilter(row)), {"-f", "yuv4mpegpipe"}));
    const std::string wav =
        KavroTest::makeMedia(std::string(row.name) + ".wav", Join(SoundInput(row), {"-f", "wav"}));
    if (y4m.empty() || wav.empty())
        return "";
    const std::string out = KavroTest::mediaDir() + "/" + row.name;
    KavroTest::FixtureLock lock(out);
    if (ComponentsTest::Exists(out))
        return out;
    std::vector<std::string> argv = {
        "gst-launch-1.0", "-q", "filesrc",     "location=" + y4m, "!", "y4mdec", "!",
        "videoconvert",   "!",  row.gstEncoder};
    if (row.gstVideo)
        argv.push_back(row.gstVideo);
    argv = Join(argv, {"!", "h264parse", "!"});
    // The muxer with its properties.
    std::istringstream mux(row.gstMux);
    for (std::string word; mux >> word;)
        argv.push_back(word);
    argv = Join(argv, {"name=m", "!", "filesink", "location=" + out + ".tmp", "filesrc",
                       "location=" + wav, "!", "wavparse", "!", "audioconvert", "!"});
    argv = Join(argv, row.gstSound);
    argv = Join(argv, {"!", "m."});
    if (KavroTest::runProcess(argv).exitCode != 0 || rename((out + ".tmp").c_str(), out.c_str()))
        return "";
    return out;
}

// The cut recording's bytes, and what of the whole one lies before the cut.
struct CutSource {
    Bytes bytes;
    std::vector<double> pictures; // display times from the first
    double dFirst = 0;            // the first one's in the whole recording
    double dSoundLow = 0;         // s of sound in samples wholly before the cut
    double dSoundHigh = 0;        // with the sample the cut runs through
    // Display times (from the first) from which the pictures decode without
    // what the damage took, up to the next key picture; none without damage.
    double dLostFrom = 1e9;
    double dLostTo = 1e9;
    // s of sound the damage took: an AVI, whose sound holds no times, keeps
    // its place with silence.
    double dSoundLost = 0;
};

// The bytes Damage::kLostRun or kLostToKey overwrites: [*pnFrom, *pnTo).
bool LostRange(const CutRow& row, const std::vector<FilePacket>& packets, int64_t* pnFrom,
               int64_t* pnTo)
{
    std::vector<const FilePacket*> video;
    for (const FilePacket& p : packets)
        if (p.bVideo)
            video.push_back(&p);
    if (video.empty())
        return false;
    double dFirst = 1e9;
    for (const FilePacket* p : video)
        dFirst = std::min(dFirst, p->dPts);
    for (size_t i = 1; i + 3 < video.size(); ++i) {
        if (video[i]->dPts - dFirst < 0.4 || video[i]->bKey)
            continue;
        if (row.damage == Damage::kLostRun) {
            for (size_t j = i; j <= i + 3; ++j)
                if (video[j]->bKey)
                    return false;
            *pnFrom = video[i]->nPos;
            *pnTo = video[i + 3]->nPos;
            return true;
        }
        for (size_t j = i + 1; j < video.size(); ++j) {
            if (video[j]->bKey) {
                *pnFrom = video[i]->nPos;
                *pnTo = video[j]->nPos;
                return true;
            }
        }
        return false;
    }
    return false;
}

bool MakeCut(const CutRow& row, const Bytes& whole, const std::vector<FilePacket>& packets,
             CutSource* pCut)
{
    const std::vector<SourceRewrite::Mp4Box> boxes =
        SourceRewrite::Mp4Boxes(whole, 0, whole.size());
    size_t nMdat = 0, nMoov = 0, nFree = SIZE_MAX;
    for (const SourceRewrite::Mp4Box& box : boxes) {
        if (box.type == "mdat")
            nMdat = box.at;
        else if (box.type == "moov")
            nMoov = box.at;
        else if ((box.type == "free" || box.type == "wide") && nMdat == 0)
            nFree = box.at;
    }
    if (nMdat == 0 || nMoov < nMdat)
        return false; // the index must follow the media data
    int64_t nCut = int64_t(nMoov);
    if (row.cut == CutAt::kInSample) {
        double dFirst = 1e9;
        for (const FilePacket& p : packets)
            if (p.bVideo)
                dFirst = std::min(dFirst, p.dPts);
        for (const FilePacket& p : packets) {
            if (p.bVideo && p.dPts - dFirst >= 1.9 && p.nSize >= 4) {
                nCut = p.nPos + p.nSize / 2;
                break;
            }
        }
        if (nCut == int64_t(nMoov))
            return false;
    } else if (row.cut == CutAt::kInLastB) {
        // A B picture is shown before a picture stored ahead of it; the last
        // of a run is followed by one shown after every picture before it.
        double dFirst = 1e9;
        for (const FilePacket& p : packets)
            if (p.bVideo)
                dFirst = std::min(dFirst, p.dPts);
        double dLatest = -1e9;
        const FilePacket* pLast = nullptr;
        for (const FilePacket& p : packets) {
            if (!p.bVideo)
                continue;
            const bool bB = p.dPts < dLatest;
            if (pLast && !bB)
                break;
            if (bB && p.dPts - dFirst >= 1.7 && p.nSize >= 4)
                pLast = &p;
            dLatest = std::max(dLatest, p.dPts);
        }
        if (!pLast)
            return false;
        nCut = pLast->nPos + pLast->nSize / 2;
    } else if (row.cut == CutAt::kInVideoTrack) {
        SourceRewrite::Mp4Box trak, box;
        if (!SourceRewrite::FindMp4Track(whole, "vide", &trak) ||
            !SourceRewrite::FindMp4Box(whole, trak.at + 8, trak.at + trak.size,
                                       std::string(row.moovCutIn) == "tkhd" ||
                                               std::string(row.moovCutIn) == "edts"
                                           ? std::vector<std::string>{row.moovCutIn}
                                           : std::vector<std::string>{"mdia", row.moovCutIn},
                                       &box))
            return false;
        nCut = int64_t(box.at + box.size / 2);
    }
    pCut->bytes.assign(whole.begin(), whole.begin() + long(nCut));
    Bytes& b = pCut->bytes;
    if (row.firstLength != -1) {
        // The first picture's first unit: where the first video sample starts.
        const FilePacket* pFirst = nullptr;
        for (const FilePacket& p : packets)
            if (p.bVideo && (pFirst == nullptr || p.nPos < pFirst->nPos))
                pFirst = &p;
        if (pFirst == nullptr || pFirst->nPos + 4 > nCut)
            return false;
        const uint64_t nLength = row.firstLength == kPastTheEnd
                                     ? uint64_t(nCut - pFirst->nPos - 4 + 1)
                                     : uint64_t(row.firstLength);
        SourceRewrite::PatchBE(b, size_t(pFirst->nPos), nLength, 4);
    }
    switch (row.size) {
    case MdatSize::kKept:
        break;
    case MdatSize::kZero:
        SourceRewrite::PatchBE(b, nMdat, 0, 4);
        break;
    case MdatSize::kPlaceholder:
        SourceRewrite::PatchBE(b, nMdat, 8, 4);
        break;
    case MdatSize::kTooLong:
        SourceRewrite::PatchBE(b, nMdat, 0x7FFFFFF0u, 4);
        break;
    case MdatSize::kLarge:
        // The 8-byte "free" box in front becomes the 64-bit header's start.
        if (nFree + 8 != nMdat)
            return false;
        SourceRewrite::PatchBE(b, nFree, 1, 4);
        memcpy(&b[nFree + 4], "mdat", 4);
        SourceRewrite::PatchBE(b, nMdat, 0, 8);
        break;
    }
    int64_t nLostFrom = 0, nLostTo = 0;
    if (row.damage == Damage::kLostRun || row.damage == Damage::kLostToKey) {
        if (!LostRange(row, packets, &nLostFrom, &nLostTo) || nLostTo > nCut)
            return false;
        uint32_t nSeed = 77;
        for (int64_t i = nLostFrom; i < nLostTo; ++i) {
            nSeed = nSeed * 1103515245u + 12345u;
            b[size_t(i)] = uint8_t(nSeed >> 16);
        }
    }
    // Where the media data opens after a cut at its front.
    int64_t nOpen = 0;
    if (row.damage == Damage::kOpensInGroup) {
        int nPictures = 0;
        for (const FilePacket& p : packets) {
            if (p.bVideo && nPictures++ == 10) {
                if (p.bKey)
                    return false;
                nOpen = p.nPos;
                break;
            }
        }
        if (nOpen == 0)
            return false;
    }
    // A decoder starts at the first key picture: those stored before it are
    // none of the recording's pictures a player shows.
    int64_t nFirstKey = INT64_MAX;
    for (const FilePacket& p : packets)
        if (p.bVideo && p.bKey && p.nPos >= nOpen)
            nFirstKey = std::min(nFirstKey, p.nPos);
    double dFirstShown = 1e9;
    for (const FilePacket& p : packets)
        if (p.bVideo && p.nPos >= nFirstKey)
            dFirstShown = std::min(dFirstShown, p.dPts);
    std::vector<double> pts;
    for (const FilePacket& p : packets) {
        const bool bWhole = p.nPos + p.nSize <= nCut;
        if (p.nPos < nOpen)
            continue;
        if (p.nPos < nLostTo && p.nPos + p.nSize > nLostFrom) {
            if (p.bVideo)
                pCut->dLostFrom = std::min(pCut->dLostFrom, p.dPts - dFirstShown);
            else
                pCut->dSoundLost += p.dDuration;
            continue;
        }
        if (p.bVideo && p.bKey && p.nPos >= nLostTo && nLostTo > 0)
            pCut->dLostTo = std::min(pCut->dLostTo, p.dPts - dFirstShown);
        if (p.bVideo && bWhole && p.nPos >= nFirstKey)
            pts.push_back(p.dPts);
        if (!p.bVideo && p.nPos < nCut) {
            pCut->dSoundHigh += p.dDuration;
            if (bWhole)
                pCut->dSoundLow += p.dDuration;
        }
    }
    std::sort(pts.begin(), pts.end());
    for (double t : pts)
        pCut->pictures.push_back(t - pts.front());
    if (!pts.empty())
        pCut->dFirst = pts.front();
    if (row.damage == Damage::kNestedHeaders) {
        // Inside the media data, ahead of its samples: an 8-byte "wide" box
        // and a media data header of size 0; the outer box grows by them.
        static const uint8_t kNested[16] = {0, 0, 0, 8, 'w', 'i', 'd', 'e',
                                            0, 0, 0, 0, 'm', 'd', 'a', 't'};
        if (row.size == MdatSize::kKept)
            SourceRewrite::PatchBE(b, nMdat, SourceRewrite::ReadBE(&b[nMdat], 4) + 16, 4);
        b.insert(b.begin() + long(nMdat + 8), std::begin(kNested), std::end(kNested));
    }
    if (row.damage == Damage::kOpensInGroup) {
        const size_t nGone = size_t(nOpen) - (nMdat + 8);
        if (row.size == MdatSize::kKept)
            SourceRewrite::PatchBE(b, nMdat, SourceRewrite::ReadBE(&b[nMdat], 4) - nGone, 4);
        b.erase(b.begin() + long(nMdat + 8), b.begin() + long(nOpen));
    }
    return !pts.empty();
}

std::string Extension(const CutRow& row)
{
    const std::string name = row.name;
    return name.substr(name.rfind('.'));
}

// Every format the file component writes, JQV among them.
std::vector<Output> EveryOutput()
{
    std::vector<Output> outputs(std::begin(kOutputs), std::end(kOutputs));
    outputs.push_back({"jqv", "jqv"});
    return outputs;
}

// The display time missing between dFrom and dTo: the steps of the
// pictures there beyond one picture, summed.
double HolesBetween(const std::vector<double>& pictures, double dFrom, double dTo, double dPicture)
{
    double dHoles = 0;
    for (size_t i = 1; i < pictures.size(); ++i)
        if (pictures[i] > dFrom - dPicture / 2 && pictures[i] < dTo - dPicture / 2 &&
            pictures[i] - pictures[i - 1] > 1.5 * dPicture)
            dHoles += pictures[i] - pictures[i - 1] - dPicture;
    return dHoles;
}

class CutRecordings : public ::testing::TestWithParam<size_t> {};

// The cut recording beside its whole one (as a camera's folder holds them):
// converted into every format with every picture and the sound up to the cut.
TEST_P(CutRecordings, ConvertIntoEveryFormatUpToTheCut)
{
    ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
    const CutRow row = Rows()[GetParam()];
    SCOPED_TRACE(row.name);
    const double dPicture = PictureSeconds(row);
    const std::string whole = MakeWhole(row);
    ASSERT_FALSE(whole.empty());
    const Bytes wholeBytes = KavroTest::readFile(whole);
    CutSource cut;
    ASSERT_TRUE(MakeCut(row, wholeBytes, ConvTest::FilePackets(whole), &cut));
    ASSERT_GT(cut.dFirst + cut.pictures.back(), 1.5) << "the flash before the cut";

    KavroTest::TempDir dir("cutrec");
    ASSERT_FALSE(dir.path().empty());
    ASSERT_EQ(0, mkdir(dir.file("src").c_str(), 0700));
    const std::string src = dir.file("src/cut" + Extension(row));
    const std::string beside = dir.file("src/whole" + Extension(row));
    ASSERT_TRUE(KavroTest::writeFileAtomically(src, cut.bytes.data(), cut.bytes.size()));
    if (!row.otherReference.empty()) {
        // Beside it another recording whose parameter sets its slices do
        // not fit: refused, the run fails for want of them in every format.
        const std::string other = MakeOtherReference(row);
        ASSERT_FALSE(other.empty());
        const Bytes otherBytes = KavroTest::readFile(other);
        ASSERT_TRUE(KavroTest::writeFileAtomically(beside, otherBytes.data(), otherBytes.size()));
        for (const Output& o : EveryOutput()) {
            SCOPED_TRACE(o.name);
            const std::string out = dir.file(std::string("out.") + o.ext);
            const WholeRun run = ConvertWhole(o.name, src, out);
            EXPECT_FALSE(run.bStopped);
            EXPECT_NE(0, run.nError);
            EXPECT_EQ(0, run.nRecovered);
            EXPECT_EQ(0, run.nRecoveryTaken);
            EXPECT_EQ("", run.reference);
            EXPECT_FALSE(ComponentsTest::Exists(out));
        }
        return;
    }
    ASSERT_TRUE(KavroTest::writeFileAtomically(beside, wholeBytes.data(), wholeBytes.size()));
    // Each picture's brightness as ffmpeg decodes the whole recording, by
    // time: a picture of the output must be the recording's own.
    const KavroTest::MediaReport ffWhole = KavroTest::examineFixture(whole);
    const std::vector<double> wholeTimes = ConvTest::FrameTimes(ffWhole.probe, "v");
    const std::vector<double> wholeLuma = ConvTest::PictureLuma(whole, dir.file("whole.gray"));
    ASSERT_EQ(wholeTimes.size(), wholeLuma.size());
    ASSERT_EQ(row.rotation, ConvTest::Rotation(whole));

    // The players' reading of the whole recording: its step of tone against flash.
    const KavroTest::MediaReport ffIn = KavroTest::examineFixture(whole);
    const ConvTest::FlashAndTone srcStep =
        ConvTest::FindFlashAndTone(ffIn, ConvTest::PictureLuma(whole, dir.file("in.gray")));
    ASSERT_GE(srcStep.dFlash, 0);
    ASSERT_GE(srcStep.dTone, 0);
    const KavroTest::GstContent gstIn = KavroTest::gstPlayContent(whole, dir.path());
    ASSERT_TRUE(gstIn.bFinished) << gstIn.problems;
    // (GStreamer moves the sound of a recording that opens with pictures no
    // decoder can start at: ffmpeg's step of it stands for the recording's.)
    double dGstSrcStep = gstIn.firstSoundAbove(4000) - gstIn.firstPictureAbove(128);
    if (std::fabs(dGstSrcStep - (srcStep.dTone - srcStep.dFlash)) > 2 * dPicture)
        dGstSrcStep = srcStep.dTone - srcStep.dFlash;

    for (const Output& o : kOutputs) {
        SCOPED_TRACE(o.name);
        const std::string out = dir.file(std::string("out.") + o.ext);
        const WholeRun run = ConvertWhole(o.name, src, out);
        ASSERT_TRUE(run.bOpened);
        ASSERT_TRUE(run.bCompleted);
        EXPECT_EQ(1, run.nRecovered);
        EXPECT_EQ(beside, run.reference);
        if (row.taken >= 0) {
            EXPECT_EQ(row.taken, run.nRecoveryTaken) << "what came from the reference";
        }
        if (WholeFileRun::Refuses(row.refusedBy, o)) {
            EXPECT_FALSE(run.bStopped);
            EXPECT_EQ(1, run.nLeftOut & 1);
            continue;
        }
        ASSERT_TRUE(run.bStopped) << "error " << run.nError;
        EXPECT_EQ(0, run.nLeftOut);
        EXPECT_EQ(0, run.nRecoveryMissing);
        EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
        EXPECT_EQ(100, run.progress.back());

        // ffmpeg: every picture before the cut in display order, at its time.
        const bool bAvi = std::string(o.ext) == "avi";
        const KavroTest::MediaReport ffOut = KavroTest::examineMedia(out);
        // (Pictures after damage refer to pictures it took.)
        if (row.damage != Damage::kLostRun && row.damage != Damage::kLostToKey) {
            EXPECT_EQ("", ffOut.errors);
        }
        ASSERT_EQ(int(cut.pictures.size()), ConvTest::CountPictures(ffOut.probe));
        const std::vector<double> pictures =
            ConvTest::FromFirst(ConvTest::FrameTimes(ffOut.probe, "v"));
        SCOPED_TRACE("pictures expected " + ConvTest::TimesText(cut.pictures) + "\ngot " +
                     ConvTest::TimesText(pictures));
        // (ffmpeg gives the pictures an AVI's B-frames hold back at the end
        // without a time.)
        EXPECT_LE(cut.pictures.size() - (bAvi ? 2 : 0), pictures.size());
        // (An AVI holds no times: where a hole ends at a key picture, ffmpeg
        // times the pictures about it by the chunks its decoder's delay
        // brings them out at, and the players read its empty chunks apart.)
        const bool bTimesJudged = !(bAvi && row.damage == Damage::kLostToKey);
        for (size_t i = 0; i < pictures.size() && i < cut.pictures.size(); ++i) {
            if (bTimesJudged) {
                EXPECT_NEAR(cut.pictures[i], pictures[i], dPicture / 2) << "picture " << i;
            }
            if (i > 0)
                EXPECT_LT(pictures[i - 1], pictures[i]) << "picture " << i;
        }
        // Every picture shown is the whole recording's at its time.
        {
            const std::vector<double> outTimes = ConvTest::FrameTimes(ffOut.probe, "v");
            const std::vector<double> outLuma = ConvTest::PictureLuma(out, dir.file("out.gray"));
            // (ffmpeg leaves an AVI's last B pictures without a time.)
            ASSERT_LE(outTimes.size(), outLuma.size());
            ASSERT_GE(outTimes.size() + (bAvi ? 2 : 0), outLuma.size());
            size_t nMatched = 0;
            for (size_t i = 0; i < outTimes.size(); ++i) {
                const double dAt = outTimes[i] - outTimes.front() + cut.dFirst;
                for (size_t j = 0; j < wholeTimes.size(); ++j) {
                    if (std::fabs(wholeTimes[j] - dAt) < dPicture / 2) {
                        ++nMatched;
                        // (Those that decode without what damage took differ.)
                        const double dFromFirst = dAt - cut.dFirst;
                        if (dFromFirst < cut.dLostFrom - 3 * dPicture ||
                            dFromFirst >= cut.dLostTo - dPicture / 2) {
                            EXPECT_NEAR(wholeLuma[j], outLuma[i], 1.0) << "picture " << i;
                        }
                        break;
                    }
                }
            }
            EXPECT_LE(outTimes.size() - (bAvi ? 2 : 0), nMatched);
        }
        if (std::string(o.ext) == "mp4") {
            EXPECT_EQ(row.rotation, ConvTest::Rotation(out)) << "the pictures' turn";
        }
        // The sound up to the cut (a sample cut through is dropped; PCM
        // keeps its whole sample frames), in step by content.
        const KavroTest::ProbedStream* a = ConvTest::FirstStream(ffOut.probe, "a");
        ASSERT_NE(nullptr, a);
        const double dSound =
            double(ConvTest::AudioSamples(ffOut.probe)) / std::max(1, a->nSampleRate);
        // Sound coded anew gains its encoder's priming and last frame; AVI
        // places sound by picture slots.
        const double dSlack =
            0.01 + (bAvi ? dPicture : 0) + 2 * 1024.0 / std::max(1, a->nSampleRate);
        EXPECT_LE(cut.dSoundLow - dSlack, dSound) << "s of sound";
        EXPECT_GE(cut.dSoundHigh + (bAvi ? cut.dSoundLost : 0) + dSlack, dSound) << "s of sound";
        const double dStepTolerance = dPicture + (bAvi ? dPicture / 2 : 0);
        // (Sound lost is kept a gap in its times: ffmpeg plays silence there.)
        const ConvTest::FlashAndTone step = ConvTest::FindFlashAndTone(
            ffOut, ConvTest::PictureLuma(out, dir.file("out.gray")), 128, 4000, true);
        ASSERT_GE(step.dFlash, 0);
        ASSERT_GE(step.dTone, 0);
        EXPECT_NEAR(srcStep.dTone - srcStep.dFlash, step.dTone - step.dFlash, dStepTolerance)
            << "ffmpeg: tone against flash";

        // GStreamer: the same pictures, and the same step.
        const KavroTest::GstContent gst = KavroTest::gstPlayContent(out, dir.path());
        EXPECT_TRUE(gst.bFinished) << gst.problems;
        EXPECT_EQ(cut.pictures.size(), gst.video.size());
        {
            const std::vector<double> gstPictures = ConvTest::FromFirst(gst.video);
            SCOPED_TRACE("GStreamer got " + ConvTest::TimesText(gstPictures));
            // An AVI gives a picture no time of its own: ffmpeg shows each at
            // the chunk its decoder's delay brings it out at, GStreamer at
            // the earliest chunk not yet given out. Where the display times
            // have a hole (pictures lost in the middle of a group, the last B
            // pictures the cut took) no layout suits both, and the chunks
            // follow ffmpeg's reading; GStreamer then shows the pictures
            // after the hole up to the next key picture off by up to the
            // hole's length (left undone).
            double dHoleFrom = 1e9, dHoleTo = 1e9;
            if (bAvi && row.damage == Damage::kLostRun) {
                dHoleFrom = cut.dLostFrom;
                dHoleTo = cut.dLostTo;
            } else if (bAvi && row.cut == CutAt::kInLastB) {
                dHoleFrom = cut.pictures.back();
                dHoleTo = cut.pictures.back() + dPicture;
            }
            const double dHole = HolesBetween(cut.pictures, dHoleFrom, dHoleTo, dPicture);
            for (size_t i = 0; i < gstPictures.size() && i < cut.pictures.size(); ++i) {
                const bool bAfterHole = cut.pictures[i] >= dHoleFrom - dPicture / 2 &&
                                        cut.pictures[i] < dHoleTo - dPicture / 2;
                EXPECT_NEAR(cut.pictures[i], gstPictures[i],
                            dPicture / 2 + (bAfterHole ? dHole : 0))
                    << "GStreamer: picture " << i;
                if (i > 0)
                    EXPECT_LE(gstPictures[i - 1], gstPictures[i]) << "GStreamer: picture " << i;
            }
        }
        const double dFlash = gst.firstPictureAbove(128), dTone = gst.firstSoundAbove(4000);
        ASSERT_GE(dFlash, 0);
        ASSERT_GE(dTone, 0);
        EXPECT_NEAR(dGstSrcStep, dTone - dFlash, dStepTolerance) << "GStreamer: tone against flash";
    }

    // JQV, which no outside player reads: our own parser reads every picture
    // before the cut back, each at its presentation time.
    {
        SCOPED_TRACE("jqv");
        const Output o = {"jqv", "jqv"};
        const std::string out = dir.file("out.jqv");
        const WholeRun run = ConvertWhole(o.name, src, out);
        ASSERT_TRUE(run.bOpened);
        ASSERT_TRUE(run.bCompleted);
        EXPECT_EQ(1, run.nRecovered);
        if (WholeFileRun::Refuses(row.refusedBy, o)) {
            EXPECT_FALSE(run.bStopped);
            EXPECT_EQ(1, run.nLeftOut & 1);
        } else {
            ASSERT_TRUE(run.bStopped) << "error " << run.nError;
            EXPECT_EQ(0, run.nLeftOut);
            bool bAllStamped = false;
            std::vector<double> read = WholeFileRun::ParsedPictureTimes(out, &bAllStamped);
            EXPECT_TRUE(bAllStamped);
            ASSERT_EQ(cut.pictures.size(), read.size());
            std::sort(read.begin(), read.end());
            const std::vector<double> pictures = ConvTest::FromFirst(read);
            SCOPED_TRACE("pictures expected " + ConvTest::TimesText(cut.pictures) + "\ngot " +
                         ConvTest::TimesText(pictures));
            for (size_t i = 0; i < pictures.size(); ++i) {
                EXPECT_NEAR(cut.pictures[i], pictures[i], dPicture / 2) << "picture " << i;
                if (i > 0)
                    EXPECT_LT(pictures[i - 1], pictures[i]) << "picture " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CutRecordings, ::testing::Range<size_t>(0, Rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             const CutRow row = Rows()[info.param];
                             std::string name = row.name;
                             if (row.cut == CutAt::kInLastB)
                                 name += "_last_b";
                             if (row.cut == CutAt::kInVideoTrack)
                                 name += std::string("_moov_cut_in_") + row.moovCutIn;
                             if (row.firstLength == kPastTheEnd)
                                 name += "_first_length_past_the_end";
                             else if (row.firstLength >= 0)
                                 name += "_first_length_" + std::to_string(row.firstLength);
                             if (!row.otherReference.empty())
                                 name += "_beside_another_pps";
                             if (row.damage == Damage::kLostRun)
                                 name += "_lost_run";
                             else if (row.damage == Damage::kLostToKey)
                                 name += "_lost_to_key";
                             else if (row.damage == Damage::kNestedHeaders)
                                 name += "_nested_headers";
                             else if (row.damage == Damage::kOpensInGroup)
                                 name += "_opens_in_group";
                             return ConvTest::TestName(name);
                         });

// What the run says of a cut recording by where its parameter sets and
// sound configuration are: in the stream alone (the pictures converted, the
// sound left out for want of its configuration), nowhere (no output, the
// sets named as missing), in a reference given from elsewhere (used and
// named), in a reference of another codec (refused, and named so).
TEST(CutRecordingSources, TheRunSaysWhatItUsedOrMissed)
{
    const std::vector<CutRow> rows = Rows();
    const CutRow& own = rows[0];   // sets in the stream
    const CutRow& none = rows[1];  // sets only in the whole recording's index
    const CutRow& other = rows[2]; // H.265
    KavroTest::TempDir dir("cutsources");
    ASSERT_FALSE(dir.path().empty());
    auto cutInto = [&](const CutRow& row, const std::string& folder, std::string* pWhole) {
        const std::string whole = MakeWhole(row);
        if (whole.empty())
            return std::string();
        CutSource cut;
        if (!MakeCut(row, KavroTest::readFile(whole), ConvTest::FilePackets(whole), &cut))
            return std::string();
        mkdir(dir.file(folder).c_str(), 0700);
        const std::string path = dir.file(folder + "/cut" + Extension(row));
        if (!KavroTest::writeFileAtomically(path, cut.bytes.data(), cut.bytes.size()))
            return std::string();
        *pWhole = whole;
        return path;
    };
    std::string ownWhole, noneWhole, otherWhole;
    const std::string ownCut = cutInto(own, "own", &ownWhole);
    const std::string noneCut = cutInto(none, "none", &noneWhole);
    ASSERT_FALSE(ownCut.empty() || noneCut.empty() || MakeWhole(other).empty());
    otherWhole = MakeWhole(other);
    const std::string out = dir.file("out.ts");

    {
        SCOPED_TRACE("sets in the stream, nothing beside");
        const WholeRun run = ConvertWhole("ts", ownCut, out);
        ASSERT_TRUE(run.bStopped) << "error " << run.nError;
        EXPECT_EQ(1, run.nRecovered);
        EXPECT_EQ(Kavro::StreamParser::RECOVERY_MISSING_SOUND_CONFIG, run.nRecoveryMissing);
        EXPECT_EQ(2, run.nLeftOut & 2);
        EXPECT_EQ("", run.reference);
        const KavroTest::MediaProbe probe = KavroTest::probeMedia(out);
        EXPECT_LT(50, ConvTest::CountPictures(probe));
        EXPECT_EQ(nullptr, ConvTest::FirstStream(probe, "a"));
        unlink(out.c_str());
    }
    {
        SCOPED_TRACE("no sets anywhere");
        const WholeRun run = ConvertWhole("ts", noneCut, out);
        EXPECT_TRUE(run.bCompleted);
        EXPECT_FALSE(run.bStopped);
        EXPECT_EQ(SC_ERR_SOURCE_NO_PARAMETER_SETS, run.nError);
        EXPECT_EQ(Kavro::StreamParser::RECOVERY_MISSING_PARAMETER_SETS,
                  run.nRecoveryMissing & Kavro::StreamParser::RECOVERY_MISSING_PARAMETER_SETS);
        EXPECT_FALSE(ComponentsTest::Exists(out));
    }
    {
        SCOPED_TRACE("the reference given");
        const WholeRun run = ConvertWhole("ts", noneCut, out, noneWhole);
        ASSERT_TRUE(run.bStopped) << "error " << run.nError;
        EXPECT_EQ(1, run.nRecovered);
        EXPECT_EQ(0, run.nRecoveryMissing);
        EXPECT_EQ(noneWhole, run.reference);
        EXPECT_EQ(0, run.nLeftOut);
        unlink(out.c_str());
    }
    {
        SCOPED_TRACE("a reference of another codec given");
        const WholeRun run = ConvertWhole("ts", noneCut, out, otherWhole);
        EXPECT_FALSE(run.bStopped);
        EXPECT_EQ(SC_ERR_SOURCE_NO_PARAMETER_SETS, run.nError);
        EXPECT_EQ(Kavro::StreamParser::RECOVERY_MISSING_PARAMETER_SETS |
                      Kavro::StreamParser::RECOVERY_REFERENCE_REFUSED,
                  run.nRecoveryMissing);
        EXPECT_EQ("", run.reference);
        EXPECT_FALSE(ComponentsTest::Exists(out));
    }
    {
        SCOPED_TRACE("a reference of another picture size given");
        const std::string larger = KavroTest::makeMedia(
            "cut_h264_b_aac_320x240.mp4",
            Join({"-f", "lavfi", "-i", "testsrc2=size=320x240:duration=2.4:rate=25", "-f", "lavfi",
                  "-i", "sine=f=1000:r=48000:d=2.4", "-pix_fmt", "yuv420p"},
                 own.ffmpegTail));
        ASSERT_FALSE(larger.empty());
        // Its own parameter sets serve the pictures; the sound, whose
        // configuration only the refused reference held, is left out.
        const WholeRun run = ConvertWhole("ts", ownCut, out, larger);
        ASSERT_TRUE(run.bStopped) << "error " << run.nError;
        EXPECT_EQ(1, run.nRecovered);
        EXPECT_EQ(Kavro::StreamParser::RECOVERY_MISSING_SOUND_CONFIG |
                      Kavro::StreamParser::RECOVERY_REFERENCE_REFUSED,
                  run.nRecoveryMissing);
        EXPECT_EQ("", run.reference);
        EXPECT_EQ(2, run.nLeftOut & 2);
        unlink(out.c_str());
    }
    {
        SCOPED_TRACE("a whole recording: no recovery");
        const WholeRun run = ConvertWhole("ts", ownWhole, out, otherWhole);
        ASSERT_TRUE(run.bStopped) << "error " << run.nError;
        EXPECT_EQ(0, run.nRecovered);
        EXPECT_EQ(0, run.nRecoveryMissing);
        EXPECT_EQ("", run.reference);
    }
}

} // namespace CutRecordingTest
