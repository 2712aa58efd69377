// Body of the file-mode fuzz targets, one per format family: every input is
// written to a temporary file, which is indexed once with type detection, once
// by each of the family's file parsers by type and once over a byte range. A
// target defines kFileTypes and includes this file. After the end of
// indexing every entry is read back (by entry record and by number), every
// byte of every frame handed out is read, so that a short or dangling frame
// pointer shows up under ASan, and a frame read back must be the bytes the
// index callback saw. Some inputs destroy the handle while indexing runs, or
// read back while it runs; some lie behind 1 MiB of filler less a few bytes,
// so that the file parsers' read boundary falls inside them.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Infra3/Print.h"
#include "StreamAnalzyer/StreamParser.h"

using namespace Kavro::StreamParser;

namespace {

// Longer than any pass over 64 KiB can take, shorter than libFuzzer's -timeout.
const int kEndWaitSeconds = 15;

volatile uint32_t g_sink;

void touch(const uint8_t* p, int64_t len)
{
    if (!p || len <= 0)
        return;
    uint32_t sum = 0;
    for (int64_t i = 0; i < len; ++i)
        sum += p[i];
    g_sink = sum;
}

// Every pointer of a frame record with the length that goes with it.
void touchFrame(const FrameInfo& frame)
{
    touch(frame.pFrame, frame.nFrameLen);
    touch(frame.pFrameBody, frame.nFrameBodyLen);
    touch(frame.pExt9CData, frame.wExt9CLen);
    touch(frame.pExtB0Data, frame.byExtB0Len);
    touch(frame.pExtB1Data, frame.byExtB1Len);
    touch(frame.pCodecData, frame.nCodecDataLen);
}

uint64_t hashBytes(const uint8_t* p, int32_t len)
{
    uint64_t h = 14695981039346656037ull;
    for (int32_t i = 0; p != nullptr && i < len; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// What the index callback of one handle saw.
struct Pass {
    struct Seen {
        int32_t nLen;
        uint64_t nHash;
    };
    std::mutex lock;
    std::condition_variable cond;
    bool bEnded = false;
    int nEntries = 0;
    int nEndProgress = -1;
    std::vector<Seen> seen; // by entry number

    static int OnIndex(void*, FrameInfo* pFrame, IndexInfo* pIndex, int nProgress, void* pUser)
    {
        Pass* self = static_cast<Pass*>(pUser);
        if (pFrame != nullptr)
            touchFrame(*pFrame);
        std::lock_guard<std::mutex> guard(self->lock);
        if (pFrame == nullptr && pIndex == nullptr) {
            self->bEnded = true;
            self->nEndProgress = nProgress;
        } else {
            ++self->nEntries;
            if (pFrame != nullptr && pIndex != nullptr && pIndex->nIndex >= 0) {
                if (self->seen.size() <= static_cast<size_t>(pIndex->nIndex))
                    self->seen.resize(static_cast<size_t>(pIndex->nIndex) + 1, Seen{-1, 0});
                self->seen[static_cast<size_t>(pIndex->nIndex)] = {
                    pFrame->nFrameLen, hashBytes(pFrame->pFrame, pFrame->nFrameLen)};
            }
        }
        self->cond.notify_all();
        return 0;
    }

    // Waits until the end call (or, with bFirst, the first entry) arrived.
    bool wait(bool bFirst)
    {
        std::unique_lock<std::mutex> guard(lock);
        return cond.wait_for(guard, std::chrono::seconds(kEndWaitSeconds),
                             [&] { return bEnded || (bFirst && nEntries > 0); });
    }
};

void readBack(int h, int type, const Pass* pass)
{
    int nCount = 0;
    if (ParserGetIndexCount(h, -1, &nCount) != 0 || nCount <= 0)
        return;
    std::vector<IndexInfo> indexes(static_cast<size_t>(nCount));
    std::vector<FrameInfo> frames(static_cast<size_t>(nCount));
    int nListed = 0;
    if (ParserGetIndexList(h, -1, indexes.data(), frames.data(), nCount, &nListed) != 0)
        return;
    if (nListed < 0 || nListed > nCount) {
        fprintf(stderr, "index list gave %d of %d entries\n", nListed, nCount);
        abort();
    }
    for (int i = 0; i < nListed; ++i) {
        // Listed records carry no frame bytes; any pointer they hold must be readable.
        touchFrame(frames[static_cast<size_t>(i)]);
        IndexInfo index = indexes[static_cast<size_t>(i)];
        FrameInfo frame;
        memset(&frame, 0, sizeof frame);
        if (ParserReadFrame(h, &index, &frame) == 0) {
            touchFrame(frame);
            if (pass != nullptr && static_cast<size_t>(i) < pass->seen.size()) {
                const Pass::Seen& seen = pass->seen[static_cast<size_t>(i)];
                if (seen.nLen != frame.nFrameLen ||
                    seen.nHash != hashBytes(frame.pFrame, frame.nFrameLen)) {
                    fprintf(stderr,
                            "type %d entry %d at %llu: read back %d bytes, indexed %d (%s)\n", type,
                            i, static_cast<unsigned long long>(index.nFrameOffset), frame.nFrameLen,
                            seen.nLen,
                            seen.nLen == frame.nFrameLen ? "other bytes" : "other length");
                    abort();
                }
            }
        }
        memset(&index, 0, sizeof index);
        memset(&frame, 0, sizeof frame);
        if (ParserGetFrameByIndex(h, i, &index, &frame) == 0)
            touchFrame(frame);
    }
    // Outside the index: answered with an error, never a read.
    IndexInfo index{};
    FrameInfo frame{};
    ParserGetFrameByIndex(h, nCount, &index, &frame);
    ParserGetFrameByIndex(h, -1, &index, &frame);
    // By kind, into part of one array (a running pass may have added entries
    // since the arrays were sized).
    for (int flags : {1, 2, 4, 8, 16, 3}) {
        int nKind = 0;
        ParserGetIndexCount(h, flags, &nKind);
        ParserGetIndexList(h, flags, indexes.data(), nullptr, std::min(nKind / 2, nCount), &nKind);
        ParserGetIndexList(h, flags, nullptr, frames.data(), nCount, &nKind);
    }
}

// 0 runs to the end and reads back; 1 destroys at once; 2 reads back from the
// first entry on, then destroys (the pass may still run). Type -1 detects the
// type and indexes only the given byte range.
int runType(const std::string& path, int type, int mode, uint32_t rangeStart = 0,
            uint32_t rangeLength = 0)
{
    Pass pass;
    int h = type == 0    ? ParserCreateFile(path.c_str(), &Pass::OnIndex, &pass)
            : type == -1 ? ParserCreateFileRange(path.c_str(), &Pass::OnIndex, &pass, rangeStart, 0,
                                                 rangeLength, 0)
                         : ParserCreateFileByType(type, path.c_str(), &Pass::OnIndex, &pass);
    if (h <= 0)
        return -1;
    if (mode == 0 || mode == 2) {
        if (!pass.wait(mode == 2)) {
            fprintf(stderr, "type %d: indexing did not end within %d s\n", type, kEndWaitSeconds);
            abort();
        }
    }
    if (mode == 0) {
        int nPercent = -1;
        ParserGetProgress(h, &nPercent);
        if (nPercent != 100 || pass.nEndProgress != 100) {
            fprintf(stderr, "type %d: progress %d (end call %d) after the end\n", type, nPercent,
                    pass.nEndProgress);
            abort();
        }
        readBack(h, type, &pass);
    } else if (mode == 2) {
        // Reads while the pass may still be adding entries.
        readBack(h, type, nullptr);
    }
    ParserDestroy(h);
    return pass.nEntries;
}

const std::string& tempPath()
{
    static const std::string path = "/tmp/kavro_filefuzz_" + std::to_string(getpid()) + ".bin";
    return path;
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
    if (size < 1)
        return 0;
    const std::string& path = tempPath();
    // One input size in 64 lies behind filler: a 1 MiB pass takes about a
    // second under ASan.
    size_t prefix = 0;
    if (size % 64 == 13) {
        size_t cut = 1 + (static_cast<size_t>(data[0]) << 8 | data[size / 2]) % size;
        prefix = (static_cast<size_t>(1) << 20) - cut;
    }
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    // 0xFF: no start code, and the raw scanners skip it fastest.
    static const std::vector<uint8_t> filler(static_cast<size_t>(1) << 20, 0xFF);
    size_t written = fwrite(filler.data(), 1, prefix, f) + fwrite(data, 1, size, f);
    if (fclose(f) != 0 || written != prefix + size) {
        unlink(path.c_str());
        return 0;
    }
    // One input size in eight destroys during indexing. Not a byte of the data:
    // formats end in zero bytes often, and the seeds must be indexed whole.
    const int mode = size % 16 == 15 ? 1 : size % 16 == 14 ? 2 : 0;
    // KAVRO_FUZZ_TIMES=1 prints how long each parser took (to find slow inputs)
    // and how many entries it indexed (-1: no handle).
    static const bool times = getenv("KAVRO_FUZZ_TIMES") != nullptr;
    for (int type : kFileTypes) {
        auto start = std::chrono::steady_clock::now();
        int entries = runType(path, type, mode);
        if (times) {
            double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            fprintf(stderr, "type %d: %.1f ms, %d entries\n", type, ms, entries);
        }
    }
    // A range from the first two bytes, with a length from the next two: 0 to
    // the end, 0xFFFF empty.
    if (mode == 0 && size >= 4) {
        uint32_t start =
            (static_cast<uint32_t>(data[0]) << 8 | data[1]) % static_cast<uint32_t>(size);
        uint32_t length = static_cast<uint32_t>(data[2]) << 8 | data[3];
        if (length == 0)
            length = static_cast<uint32_t>(size) - start;
        if (length == 0xFFFF)
            length = 0;
        runType(path, -1, mode, static_cast<uint32_t>(prefix) + start, length);
    }
    // libFuzzer may leave without running exit handlers: nothing stays behind.
    unlink(path.c_str());
    return 0;
}
