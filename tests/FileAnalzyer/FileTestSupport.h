// Shared pieces of the file-mode tests: the H.264 files made by ffmpeg and
// access to the test storage adapter.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/TestMedia.h"
#include "common/TestProcess.h"
#include "platform/Platform.h"

namespace FileModeTest {

// 320x240, 2 s at 25 frames/s, B frames, a key frame every 10: small and quick.
inline std::string SmallH264()
{
    return KavroTest::makeMedia("filemode_small.h264",
                                {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "2",
                                 "-c:v", "libx264", "-bf", "2", "-g", "10", "-pix_fmt", "yuv420p",
                                 "-f", "h264"});
}

// About 50 MB: 1280x720, 20 s at 25 frames/s, noisy so that it stays large.
inline std::string LargeH264()
{
    return KavroTest::makeMedia("filemode_720p_50mb.h264",
                                {"-f",   "lavfi",   "-i",       "testsrc2=size=1280x720:rate=25",
                                 "-t",   "20",      "-vf",      "noise=alls=6:allf=t",
                                 "-c:v", "libx264", "-preset",  "ultrafast",
                                 "-qp",  "22",      "-bf",      "2",
                                 "-g",   "50",      "-pix_fmt", "yuv420p",
                                 "-f",   "h264"});
}

// Frames ffprobe decodes, and the packets it marks as key frames.
inline int ProbeFrameCount(const std::string& path)
{
    const std::vector<std::string> lines =
        KavroTest::ffprobeLines(path, {"-count_frames", "-select_streams", "v:0", "-show_entries",
                                       "stream=nb_read_frames"});
    return lines.empty() ? -1 : std::stoi(lines[0]);
}

inline int ProbeKeyFrameCount(const std::string& path)
{
    int n = 0;
    for (const std::string& line : KavroTest::ffprobeLines(
             path, {"-select_streams", "v:0", "-show_entries", "packet=flags"})) {
        if (!line.empty() && line[0] == 'K')
            ++n;
    }
    return n;
}

// The test storage adapter, built beside the test program (the folder the
// parser loads it from when no module was given to ParserInit).
struct Adapter {
    void* hLib = nullptr;
    void (*pfnConfigure)(const char*, const char*, const char*) = nullptr;
    void (*pfnScript)(const int*, int) = nullptr;
    void (*pfnStats)(int*, int*, int*, int*, char*, int, int*) = nullptr;

    static std::string Path() { return Kavro::Platform::programFolder() + "/libYXFAdapter.so"; }

    bool Load()
    {
        hLib = dlopen(Path().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (hLib == nullptr)
            return false;
        pfnConfigure = reinterpret_cast<decltype(pfnConfigure)>(dlsym(hLib, "yxfTestConfigure"));
        pfnScript = reinterpret_cast<decltype(pfnScript)>(dlsym(hLib, "yxfTestScript"));
        pfnStats = reinterpret_cast<decltype(pfnStats)>(dlsym(hLib, "yxfTestStats"));
        return pfnConfigure != nullptr && pfnScript != nullptr && pfnStats != nullptr;
    }
    ~Adapter()
    {
        if (hLib != nullptr)
            dlclose(hLib);
    }

    struct Stats {
        int connections, files, reads, empty, port;
        std::string host;
    };
    Stats GetStats() const
    {
        Stats s{};
        char szHost[256] = {0};
        pfnStats(&s.connections, &s.files, &s.reads, &s.empty, szHost, sizeof(szHost), &s.port);
        s.host = szHost;
        return s;
    }
};

} // namespace FileModeTest
