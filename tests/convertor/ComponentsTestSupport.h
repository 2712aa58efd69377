// Helpers of the component tests: components made through the registry as
// the application makes them, and the shared ffmpeg-made source.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "Component/ComPtr.h"
#include "Component/ComponentFactory.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"
#include "convertor/IFileToFile.h"
#include "convertor/IStreamToFile.h"
#include "convertor/IStreamToStream.h"
#include "convertor/StreamConvertorInit.h"

namespace ComponentsTest {

using namespace Kavro::StreamConvertor;
using Kavro::Component::TComPtr;

// A component of interface I from the "Local" factory, as the application
// obtains one; empty when the factory or the object is missing.
template <class I>
TComPtr<I> Make(const char* source, const char* dest)
{
    StreamConvertorInit();
    Kavro::Component::IClient* client = nullptr;
    typename I::IFactory* factory = Kavro::Component::getComponentFactory<I>(
        Kavro::Component::ClassID::local, Kavro::Component::ServerInfo::local, &client);
    if (!factory)
        return TComPtr<I>();
    return TComPtr<I>(
        factory->create(Kavro::Infra::flex_string(source), Kavro::Infra::flex_string(dest)),
        client);
}

// Three seconds of H.264 (25 frames a second, a key frame every second, a
// high rate so that the file spans several blocks of the application) and AAC
// in TS.
inline std::string SourceTs()
{
    return KavroTest::makeMedia(
        "comp_src_3s.ts",
        {"-f",         "lavfi",    "-i",       "testsrc2=size=320x240:rate=25",
         "-f",         "lavfi",    "-i",       "sine=frequency=440:sample_rate=48000",
         "-t",         "3",        "-c:v",     "libx264",
         "-profile:v", "baseline", "-g",       "25",
         "-qp",        "4",        "-pix_fmt", "yuv420p",
         "-c:a",       "aac",      "-f",       "mpegts"});
}

// Frames of the first stream of a kind ("v" or "a") as ffprobe counts them;
// -1 when there is none.
inline int CountFrames(const std::string& path, const char* kind)
{
    auto lines =
        KavroTest::ffprobeLines(path, {"-count_frames", "-select_streams", std::string(kind) + ":0",
                                       "-show_entries", "stream=nb_read_frames"});
    return lines.empty() ? -1 : atoi(lines[0].c_str());
}

// The same from a reading of the file: frames the decoder gives of the first
// stream of the kind.
inline int CountFrames(const KavroTest::MediaProbe& probe, const char* kind)
{
    return probe.framesOfFirst(kind[0] == 'v' ? "video" : "audio");
}

// A data callback that drops what it gets.
struct NullData {
    int pieces = 0;
    void on(const ConvertPropertyMap&, IStreamConvertorData&) { ++pieces; }
    static void onRaw(const uint8_t*, int, int64_t, int64_t, void* user)
    {
        ++static_cast<NullData*>(user)->pieces;
    }
};

// True when something exists at the path.
inline bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace ComponentsTest
