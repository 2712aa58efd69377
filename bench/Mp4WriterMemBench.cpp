// Peak memory (getrusage maxrss) of the MP4 writer over a 24-hour synthetic
// recording: 25 fps H.264 (a key frame every 2 s, composition offsets as B
// frames give them) and 48 kHz AAC, written through the packager's C
// interface into an output that discards the bytes, and the bytes the
// sample tables hold before the movie box is written. Run it alone
// (--benchmark_filter=Mp4Writer) so that the process peak is the writer's.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "package/Mp4Packet.h"
#include "package/StreamPackage.h"

namespace {

std::vector<uint8_t> AnnexB(uint8_t nNal, size_t nLen)
{
    std::vector<uint8_t> v(nLen, 0x55);
    v[0] = v[1] = v[2] = 0;
    v[3] = 1;
    v[4] = nNal;
    return v;
}

std::vector<uint8_t> Adts(size_t nLen)
{
    std::vector<uint8_t> v(nLen, 0x21);
    const uint8_t h[7] = {0xFF, 0xF1, 0x4C, 0x80, 0, 0x1F, 0xFC}; // 48 kHz, stereo
    memcpy(v.data(), h, 7);
    v[3] |= static_cast<uint8_t>((nLen >> 11) & 3);
    v[4] = static_cast<uint8_t>(nLen >> 3);
    v[5] = static_cast<uint8_t>(((nLen & 7) << 5) | 0x1F);
    return v;
}

struct Counter {
    uint64_t nBytes = 0;
};

void Discard(PackageOutputData* pData, void* pUser)
{
    static_cast<Counter*>(pUser)->nBytes += pData->nDataLen;
}

long MaxRssKiB()
{
    rusage u = {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void Mp4Writer24h(benchmark::State& state)
{
    const int64_t nVideo = 24LL * 3600 * 25;           // 2.16 M
    const int64_t nAudio = 24LL * 3600 * 48000 / 1024; // 4.05 M
    // Frame sizes as a 2 Mbit/s camera gives them, a few variants so the
    // sizes are not all alike; the audio around 128 kbit/s.
    std::vector<std::vector<uint8_t>> keys, others, sounds;
    for (size_t i = 0; i < 4; ++i) {
        keys.push_back(AnnexB(0x65, 60000 + 1000 * i));
        others.push_back(AnnexB(0x41, 7000 + 900 * i));
        sounds.push_back(Adts(330 + 17 * i));
    }
    long nBefore = MaxRssKiB();
    uint64_t nOut = 0;
    size_t nTables = 0;
    for (auto _ : state) {
        Counter counter;
        PackageCreateParam param = {};
        param.nStructSize = sizeof(param);
        param.pUserData = &counter;
        param.pfnOutput = &Discard;
        PackageHandle h = PackageCreate(PACKAGE_TYPE_MP4, &param);
        PackageStreamInfo info = {};
        info.nReserveSize = 1 << 20;
        PackageOpen(h, &info);
        PackageFrame f;
        int64_t a = 0;
        for (int64_t v = 0; v < nVideo; ++v) {
            const std::vector<uint8_t>& d = v % 50 == 0 ? keys[v / 50 % 4] : others[v % 4];
            memset(&f, 0, sizeof(f));
            f.nStructSize = PACKAGE_FRAME_SIZE;
            f.pData = d.data();
            f.nDataLen = static_cast<uint32_t>(d.size());
            f.nFrameType = PACKAGE_FRAME_VIDEO;
            f.nFrameSubType = v % 50 == 0 ? 0 : 1;
            f.nEncodeType = 4;
            f.nWidth = 1920;
            f.nHeight = 1080;
            f.nFrameRate = 25;
            f.nTimeFlags = PACKAGE_TIME_PTS | PACKAGE_TIME_DTS;
            f.nDts = v * 3600;
            f.nPts = f.nDts + (v % 3 == 0 ? 7200 : v % 3 == 1 ? 3600 : 10800);
            f.nTimeStamp = static_cast<uint32_t>(v * 40);
            PackageInputFrame(h, &f);
            // The audio up to this picture's time.
            for (; a < nAudio && a * 1024 * 25 <= v * 48000; ++a) {
                const std::vector<uint8_t>& s = sounds[a % 4];
                memset(&f, 0, sizeof(f));
                f.nStructSize = PACKAGE_FRAME_SIZE;
                f.pData = s.data();
                f.nDataLen = static_cast<uint32_t>(s.size());
                f.nFrameType = PACKAGE_FRAME_AUDIO;
                f.nEncodeType = 26;
                f.nSamplesPerSec = 48000;
                f.nChannels = 2;
                f.nBitsPerSample = 16;
                f.nTimeFlags = PACKAGE_TIME_PTS;
                f.nPts = a * 1024 * 90000 / 48000;
                f.nTimeStamp = static_cast<uint32_t>(a * 1024 * 1000 / 48000);
                PackageInputFrame(h, &f);
            }
        }
        // What the sample tables hold once the whole day is in them.
        nTables = static_cast<Kavro::StreamPackage::CMp4Packet*>(
                      static_cast<Kavro::StreamPackage::CPackage*>(h))
                      ->GetTableBytes();
        PackageFinish(h, 0);
        PackageDestroy(h);
        nOut = counter.nBytes;
    }
    long nAfter = MaxRssKiB();
    state.counters["peak_rss_MiB"] = static_cast<double>(nAfter) / 1024.0;
    state.counters["rss_growth_MiB"] = static_cast<double>(nAfter - nBefore) / 1024.0;
    state.counters["tables_MiB"] = static_cast<double>(nTables) / (1024.0 * 1024);
    state.counters["output_GiB"] = static_cast<double>(nOut) / (1024.0 * 1024 * 1024);
}

} // namespace

BENCHMARK(Mp4Writer24h)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
