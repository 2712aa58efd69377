// Writes the seed corpus of the parser fuzz targets: the first 64 KiB of small
// files of every container and stream kind, made with ffmpeg.
#include <cstdio>
#include <string>
#include <vector>

#include "common/TestMedia.h"

using KavroTest::makeMedia;

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25", "-t", "1"};
    const std::vector<std::string> av = {"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25", "-f", "lavfi",
                                         "-i", "sine=frequency=440:sample_rate=16000", "-t", "1"};
    struct Seed {
        const char* name;
        std::vector<std::string> base;
        std::vector<std::string> codec;
    };
    const Seed seeds[] = {
        {"fuzz_h264.h264", video, {"-c:v", "libx264", "-bf", "2", "-g", "10", "-f", "h264"}},
        {"fuzz_hevc.hevc", video, {"-c:v", "libx265", "-x265-params", "log-level=error", "-f", "hevc"}},
        {"fuzz_mpeg2.m2v", video, {"-c:v", "mpeg2video", "-bf", "2", "-f", "mpeg2video"}},
        {"fuzz_mpeg4.m4v", video, {"-c:v", "mpeg4", "-flags", "+bitexact", "-f", "m4v"}},
        {"fuzz_ts.ts", av, {"-c:v", "libx264", "-c:a", "aac", "-pes_payload_size", "0", "-f", "mpegts"}},
        {"fuzz_ps.mpg", av, {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob"}},
        {"fuzz_avi.avi", av, {"-c:v", "mpeg4", "-c:a", "pcm_alaw", "-f", "avi"}},
        {"fuzz_flv.flv", av, {"-c:v", "libx264", "-c:a", "aac", "-f", "flv"}},
        {"fuzz_wav.wav", {"-f", "lavfi", "-i", "sine=sample_rate=8000", "-t", "1"}, {"-c:a", "pcm_mulaw", "-f", "wav"}},
        {"fuzz_mp4.mp4", av, {"-c:v", "libx264", "-c:a", "aac", "-f", "mp4"}},
        {"fuzz_mkv.mkv", av, {"-c:v", "libx264", "-c:a", "aac", "-f", "matroska"}},
    };
    int made = 0;
    for (const Seed& seed : seeds) {
        std::vector<std::string> args = seed.base;
        args.insert(args.end(), seed.codec.begin(), seed.codec.end());
        std::string path = makeMedia(seed.name, args);
        if (path.empty()) continue;
        std::vector<uint8_t> bytes = KavroTest::readFile(path);
        if (bytes.size() > 65536) bytes.resize(65536);
        std::string out = dir + "/" + seed.name;
        FILE* f = fopen(out.c_str(), "wb");
        if (!f) continue;
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        ++made;
    }
    printf("%d seeds in %s\n", made, dir.c_str());
    return made > 0 ? 0 : 1;
}
