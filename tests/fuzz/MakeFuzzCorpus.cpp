// Writes the seed corpora of the parser fuzz targets, one folder per format
// family (the target <Family>StreamFuzz and <Family>FileFuzz share <Family>/):
// small files of every container and raw stream kind made with ffmpeg, and
// the maker's recordings built by the tests' fixture writers around real
// elementary streams. Each seed is cut at 64 KiB, the fuzzers' -max_len.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "StreamAnalzyer/QJAVFixture.h"
#include "StreamAnalzyer/QJOldFixture.h"
#include "StreamAnalzyer/QJPSFixture.h"
#include "common/TestMedia.h"
#include "vendor/SmallFormatFixture.h"
#include "vendor/VendorFixture.h"

using KavroTest::Bytes;
using KavroTest::makeMedia;

namespace {

// Counted in bytes, and applied in Put alone, so the makers below hand over whole files and need
// not mind their length.
const size_t kMaxSeed = 65536;

// One Writer goes by reference through all the makers, so nMade adds up over the whole run. It
// counts only files written and closed without error, and main's exit code rests on it.
struct Writer {
    std::string dir;
    int nMade = 0;

    // Takes the bytes by value, so cutting them here leaves the caller's copy whole. The makers
    // ignore the result: a seed that cannot be written is not counted, and the run goes on with
    // the next.
    bool Put(const std::string& family, const std::string& name, Bytes bytes)
    {
        // An empty piece, such as a file with nothing in front of its "moov" box, makes neither a
        // folder nor a file.
        if (bytes.empty())
            return false;
        if (bytes.size() > kMaxSeed)
            bytes.resize(kMaxSeed);
        const std::string folder = dir + "/" + family;
        // The result is not looked at: from a family's second seed on, the folder is already
        // there. If it could not be made, the fopen below fails and tells so. mkdir makes one
        // level only, so dir itself must exist by now.
        mkdir(folder.c_str(), 0755);
        FILE* f = fopen((folder + "/" + name).c_str(), "wb");
        if (f == nullptr)
            return false;
        const bool bOk = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // fclose stands first in the test so that the file is closed after a short write too. It
        // also flushes what stdio still buffers, so a full disk may show only here.
        if (fclose(f) != 0 || !bOk)
            return false;
        ++nMade;
        return true;
    }
};

// The file up to its top-level "moov" box (all of it without one).
Bytes CutBeforeMoov(const Bytes& file)
{
    // Walks the top-level boxes by their header: four bytes of size, big-endian, then four of
    // type. A first box of 32 bytes puts the next header at 32. The loop runs only while a whole
    // header of 8 bytes is left to read.
    size_t nAt = 0;
    while (nAt + 8 <= file.size()) {
        // Widened before the shift: a first byte of 0x80 or more, moved up 24 bits as a plain int,
        // would not fit.
        const uint64_t nSize = uint64_t(file[nAt]) << 24 | uint64_t(file[nAt + 1]) << 16 |
                               uint64_t(file[nAt + 2]) << 8 | file[nAt + 3];
        // Looked at before the size is checked, so a "moov" whose size is damaged or runs past the
        // end still ends the walk here.
        if (file[nAt + 4] == 'm' && file[nAt + 5] == 'o' && file[nAt + 6] == 'o' &&
            file[nAt + 7] == 'v')
            return Bytes(file.begin(), file.begin() + long(nAt));
        // A size of 0 would keep the walk on the same box for ever. MP4 gives 0 (up to the end of
        // the file) and 1 (a 64-bit size follows) meanings of their own, which are not followed:
        // the file then comes back whole. The subtraction cannot wrap, as the loop has checked
        // that nAt lies inside the file.
        if (nSize < 8 || nSize > file.size() - nAt)
            break;
        nAt += size_t(nSize);
    }
    return file;
}

void PutFfmpegSeeds(Writer& out)
{
    const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25",
                                            "-t", "1"};
    // The -t comes after both inputs and so limits the output: the two generators have no end of
    // their own, and one second of them is 25 pictures and 16000 sound samples.
    const std::vector<std::string> av = {
        "-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25",
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000",
        "-t", "1"};
    // base and codec are joined in this order because ffmpeg reads options by their place: inputs
    // first, then what applies to the output. name serves both as makeMedia's file name and as the
    // seed's, so it must differ from row to row.
    struct Seed {
        const char* family;
        const char* name;
        std::vector<std::string> base;
        std::vector<std::string> codec;
    };
    // Rows that share a container differ in what a parser meets: repeat-headers=1 puts the
    // parameter sets into the H.264 stream as well, and +faststart moves the index in front of the
    // samples, where it outlasts the cut at kMaxSeed better than one at the end.
    const Seed seeds[] = {
        {"RawES",
         "fuzz_h264.h264",
         video,
         {"-c:v", "libx264", "-bf", "2", "-g", "10", "-f", "h264"}},
        {"RawES",
         "fuzz_hevc.hevc",
         video,
         {"-c:v", "libx265", "-x265-params", "log-level=error:aud=1", "-f", "hevc"}},
        {"RawES", "fuzz_mpeg2.m2v", video, {"-c:v", "mpeg2video", "-bf", "2", "-f", "mpeg2video"}},
        {"RawES", "fuzz_mpeg4.m4v", video, {"-c:v", "mpeg4", "-flags", "+bitexact", "-f", "m4v"}},
        {"Mpeg",
         "fuzz_ts.ts",
         av,
         {"-c:v", "libx264", "-c:a", "aac", "-pes_payload_size", "0", "-f", "mpegts"}},
        {"Mpeg",
         "fuzz_ts_hevc.ts",
         av,
         {"-c:v", "libx265", "-x265-params", "log-level=error", "-c:a", "mp2", "-f", "mpegts"}},
        {"Mpeg", "fuzz_ps.mpg", av, {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob"}},
        {"Mpeg", "fuzz_ps_h264.mpg", av, {"-c:v", "libx264", "-c:a", "mp2", "-f", "mpeg"}},
        {"Container", "fuzz_avi.avi", av, {"-c:v", "mpeg4", "-c:a", "pcm_alaw", "-f", "avi"}},
        {"Container", "fuzz_avi_h264.avi", av, {"-c:v", "libx264", "-c:a", "aac", "-f", "avi"}},
        {"Container", "fuzz_flv.flv", av, {"-c:v", "libx264", "-c:a", "aac", "-f", "flv"}},
        {"Container",
         "fuzz_wav.wav",
         {"-f", "lavfi", "-i", "sine=sample_rate=8000", "-t", "1"},
         {"-c:a", "pcm_mulaw", "-f", "wav"}},
        {"Container", "fuzz_mp4.mp4", av, {"-c:v", "libx264", "-c:a", "aac", "-f", "mp4"}},
        {"Container",
         "fuzz_mp4_sets.mp4",
         av,
         {"-c:v", "libx264", "-x264-params", "repeat-headers=1", "-c:a", "aac", "-f", "mp4"}},
        {"Container",
         "fuzz_mp4_faststart.mp4",
         av,
         {"-c:v", "libx264", "-c:a", "aac", "-movflags", "+faststart", "-f", "mp4"}},
        {"Container", "fuzz_mkv.mkv", av, {"-c:v", "libx264", "-c:a", "aac", "-f", "matroska"}},
        {"Container", "fuzz_asf.asf", av, {"-c:v", "msmpeg4v3", "-c:a", "wmav2", "-f", "asf"}},
        {"Container", "fuzz_rm.rm", av, {"-c:v", "rv20", "-c:a", "ac3", "-f", "rm"}},
    };
    for (const Seed& seed : seeds) {
        std::vector<std::string> args = seed.base;
        args.insert(args.end(), seed.codec.begin(), seed.codec.end());
        const std::string path = makeMedia(seed.name, args);
        // An encoder that this ffmpeg was built without costs its own seeds only; the others are
        // still made.
        if (path.empty())
            continue;
        const Bytes bytes = KavroTest::readFile(path);
        out.Put(seed.family, seed.name, bytes);
        // The same recording cut before its index (written last), as a
        // camera leaves it when the power goes: its samples are found without it.
        const std::string strName = seed.name;
        // The four characters of ".mp4" come off the name: "fuzz_mp4.mp4" gives
        // "fuzz_mp4_cut.mp4". The faststart file is left out, since with its index in front hardly
        // more than the file type box would remain.
        if (strName == "fuzz_mp4.mp4" || strName == "fuzz_mp4_sets.mp4")
            out.Put(seed.family, strName.substr(0, strName.size() - 4) + "_cut.mp4",
                    CutBeforeMoov(bytes));
    }
}

// Other makers' formats around the same pictures and audio.
void PutVendorSeeds(Writer& out, const std::vector<KavroTest::AccessUnit>& units,
                    const std::vector<Bytes>& audio)
{
    using namespace KavroTest;
    using namespace KavroTest::Vendor;
    // Every format below is built around the pictures, so without them there is nothing to write.
    if (units.empty())
        return;
    // Used twice: behind the file header as a seed of its own, and as the content of ssav.bin.
    const Bytes hik = BuildHikPrivate(units, audio, false).bytes;
    Bytes hikHeader = HikFileHeader();
    Append(&hikHeader, hik);
    out.Put("Vendor", "hik_private.bin", hikHeader);
    out.Put("Vendor", "hik_ps.bin", BuildHikPs(units, audio).bytes);
    out.Put("Vendor", "ssav.bin", BuildSsav(HikMediaHeader(1), hik, 1000));
    Bytes liyuan;
    Bytes star;
    for (size_t i = 0; i < units.size(); ++i) {
        Bytes nal;
        const Bytes payload = LiyuanPayload(units[i].bytes, &nal);
        Append(&liyuan, LiyuanFrame(0x40, payload));
        const uint16_t wKind = units[i].bKey ? 3 : 2;
        // Even pictures go in as they are under "H264", odd ones as the Liyuan payload under
        // "SVH4", so one file holds both kinds. Picture 3 is an "SVH4" entry with 120 in its group
        // with 3000.
        std::vector<StarEntry> entries = {{i % 2 == 0 ? "H264" : "SVH4", wKind,
                                           static_cast<uint32_t>(40 * i),
                                           i % 2 == 0 ? units[i].bytes : payload}};
        // The sound block takes the same value as its picture. Once the blocks run out, the groups
        // carry the picture alone.
        if (i < audio.size())
            entries.push_back({"G711", 5, static_cast<uint32_t>(40 * i), audio[i]});
        Append(&star, StarGroup(static_cast<uint32_t>(1000 * i), entries));
    }
    out.Put("Vendor", "liyuan.bin", liyuan);
    out.Put("Vendor", "star.bin", star);
    out.Put("Vendor", "sanli.bin", BuildSanli(units).bytes);
    out.Put("Vendor", "zwsj.bin", BuildZwsj(units).bytes);
    out.Put("Vendor", "dvr.bin", BuildDvr(units).bytes);
    out.Put("Vendor", "pu8000.bin", BuildPu8000(units, audio).bytes);
    out.Put("Vendor", "mdvrx.bin", BuildMdvrx(units, audio).bytes);
    out.Put("Vendor", "h3c.bin", BuildH3c(units, audio).bytes);
    out.Put("Vendor", "lvff.bin", BuildLvff(units).bytes);
    out.Put("Vendor", "dali.bin", BuildDali(units).bytes);
    out.Put("Vendor", "tdwy.bin", BuildTdwy(units, audio).bytes);
    out.Put("Vendor", "langchi.bin", BuildLangChi(units, audio).bytes);
    out.Put("Vendor", "huanghe.bin", BuildHuangHe(units).bytes);
    out.Put("Vendor", "hengyi.bin", BuildHengYi(units, audio, true).bytes);
    out.Put("Vendor", "kaer.bin", BuildKaer(units, audio).bytes);
    out.Put("Vendor", "ifv.bin", BuildIfv(units));
}

// The maker's formats: a dozen pictures with their audio keep seeds small.
void PutFixtureSeeds(Writer& out)
{
    using namespace KavroTest;
    std::vector<AccessUnit> units = SplitH264AccessUnits(readFile(MakeH264Source()));
    std::vector<Bytes> audio = SplitAudioBlocks(readFile(MakeAlawSource()));
    // Asked first because resize also lengthens: a source of 5 pictures would gain 7 empty ones.
    if (units.size() > 12)
        units.resize(12);
    if (audio.size() > 12)
        audio.resize(12);
    if (!units.empty()) {
        // One options object serves three seeds in turn, so the order matters: the key is set last
        // to leave the first two without it, and eMagic has to go back from WXAV to QJAV before
        // the third.
        AVStreamOptions options;
        out.Put("QJAV", "qjav.bin", BuildAVStream(units, audio, options).bytes);
        options.eMagic = FrameMagic::WXAV;
        out.Put("QJAV", "wxav.bin", BuildAVStream(units, audio, options).bytes);
        options.eMagic = FrameMagic::QJAV;
        options.pKey = kTestKey16;
        options.nKeyLen = 16;
        out.Put("QJAV", "qjav_encrypted.bin", BuildAVStream(units, audio, options).bytes);
        // Filed under Mpeg rather than QJAV, so the Mpeg family's targets start from it.
        out.Put("Mpeg", "qjps.bin", QJPS::BuildQJPSFile(units, audio).bytes);
    }
    // Built without the pictures, so these two are written even when the H.264 source could not be
    // made.
    out.Put("QJAV", "qjav_items.bin", BuildItemRichStream(FrameMagic::QJAV));
    out.Put("QJAV", "wxav_items.bin", BuildItemRichStream(FrameMagic::WXAV));

    namespace Old = QJOldFix;
    std::vector<Old::Picture> h264 = Old::SplitH264(readFile(Old::MakeH264Source()));
    std::vector<Old::Picture> mpeg4 = Old::SplitMpeg4(readFile(Old::MakeMpeg4Source()));
    // The unsplit stream, which BuildHBStream takes instead of pictures. The limit of a dozen does
    // not reach it; only Put's cut bounds hb.bin.
    const Bytes mpeg4Bytes = readFile(Old::MakeMpeg4Source());
    std::vector<Bytes> oldAudio = Old::SplitBlocks(readFile(Old::MakeAlawSource()), 320);
    if (h264.size() > 12)
        h264.resize(12);
    if (mpeg4.size() > 12)
        mpeg4.resize(12);
    if (oldAudio.size() > 12)
        oldAudio.resize(12);
    const struct {
        Old::NewKind eKind;
        const char* name;
    } kinds[] = {{Old::NewKind::Short, "short"},
                 {Old::NewKind::Swapped, "swapped"},
                 {Old::NewKind::Long, "long"}};
    // Three kinds by two codecs make six seeds, from new_h264_short.bin to new_mpeg4_long.bin. The
    // flag after the kind goes with the pictures handed over: true with H.264, false with MPEG-4.
    for (const auto& kind : kinds) {
        out.Put("QJOld", std::string("new_h264_") + kind.name + ".bin",
                Old::BuildNewStream(kind.eKind, true, h264, oldAudio, true).bytes);
        out.Put("QJOld", std::string("new_mpeg4_") + kind.name + ".bin",
                Old::BuildNewStream(kind.eKind, false, mpeg4, oldAudio).bytes);
    }
    out.Put("QJOld", "qjpt.bin", Old::BuildQJPTStream(h264, oldAudio).bytes);
    out.Put("QJOld", "hb.bin", Old::BuildHBStream(mpeg4Bytes, oldAudio, Old::HBOptions()).bytes);

    // units and audio are already shortened here, so the vendor files hold at most a dozen
    // pictures as well.
    PutVendorSeeds(out, units, audio);
}

} // namespace

// Returns 2 for a wrong call, 1 if not one seed was written and 0 otherwise, so a corpus with some
// seeds left out still counts as success; the printed number tells how many there are.
int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    Writer out{argv[1]};
    // Has to come before the makers, as Put adds only the family folder below it. The parent of
    // CORPUS_DIR must exist already; a CORPUS_DIR left from an earlier run is used again, and
    // seeds of the same name are overwritten.
    mkdir(out.dir.c_str(), 0755);
    PutFfmpegSeeds(out);
    PutFixtureSeeds(out);
    printf("%d seeds in %s\n", out.nMade, out.dir.c_str());
    return out.nMade > 0 ? 0 : 1;
}
