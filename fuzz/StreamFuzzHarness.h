// Body of the stream-mode fuzz targets, one per format family: every input is
// fed once with type detection and once to each of the family's stream
// parsers by type, in pieces whose sizes come from the input, and every byte
// of every delivered frame is read so that a dangling or short frame pointer
// shows up under ASan. A target defines kStreamTypes and includes this file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Infra3/Print.h"
#include "StreamAnalzyer/StreamParser.h"

using namespace Kavro::StreamParser;

namespace {

volatile uint32_t g_sink;

void touch(const uint8_t* p, int32_t len)
{
    if (!p || len <= 0)
        return;
    uint32_t sum = 0;
    for (int32_t i = 0; i < len; ++i)
        sum += p[i];
    g_sink = sum;
}

void drain(int h)
{
    FrameInfo frame;
    while (ParserGetOneFrame(h, &frame) == 0) {
        touch(frame.pFrame, static_cast<int32_t>(frame.nFrameLen));
        touch(frame.pFrameBody, static_cast<int32_t>(frame.nFrameBodyLen));
    }
}

void feed(int h, const uint8_t* data, size_t size, size_t piece)
{
    // The parser may decrypt in place, so it gets a writable copy.
    std::vector<uint8_t> copy(data, data + size);
    static const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ParserSetKey(h, 1, key, sizeof key);
    for (size_t pos = 0; pos < copy.size(); pos += piece) {
        size_t n = copy.size() - pos < piece ? copy.size() - pos : piece;
        ParserInputData(h, copy.data() + pos, static_cast<int>(n));
        drain(h);
    }
    ParserFlushStream(h);
    drain(h);
    ParserDestroy(h);
}

} // namespace

// Damaged input makes the parsers log on nearly every byte; the fuzzer wants speed.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!getenv("KAVRO_FUZZ_LOG"))
        Kavro::Infra::setPrintLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // Pieces of 64 bytes and more: the unit tests cover tiny pieces, and here they
    // would only slow the search down.
    size_t piece = 64 + ((static_cast<size_t>(data[0]) << 8 | data[1]) % 8192);
    // KAVRO_FUZZ_TIMES=1 prints how long each parser took (to find slow inputs).
    static const bool times = getenv("KAVRO_FUZZ_TIMES") != nullptr;
    auto run = [&](int type) {
        auto start = std::chrono::steady_clock::now();
        int h = type == 0 ? ParserCreateStream(1 << 20) : ParserCreateStreamByType(type, 1 << 20);
        if (h > 0)
            feed(h, data, size, piece);
        if (times) {
            double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            fprintf(stderr, "type %d: %.1f ms\n", type, ms);
        }
    };
    run(0);
    for (int type : kStreamTypes)
        run(type);
    return 0;
}
