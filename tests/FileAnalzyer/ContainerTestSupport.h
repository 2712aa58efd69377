// Shared pieces of the container file-parser tests (MP4, Matroska): a sink
// that keeps every entry, ffprobe's packets, ffmpeg's per-frame hashes and
// the damaged-copy run.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FileAnalzyer/FileManipulate.h"
#include "FileAnalzyer/IFileAnalzyer.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"

namespace ContainerTest {

using Bytes = std::vector<uint8_t>;

struct Entry {
    Kavro::StreamParser::IndexInfo index;
    Kavro::StreamParser::FrameInfo frame;
    Bytes bytes; // the frame's bytes when the entry carried them
};

// Keeps every entry it is given (with a copy of the bytes) and the statistics.
class CCollectSink : public Kavro::StreamParser::IIndexCallBack {
public:
    int OnIndex(Kavro::StreamParser::IndexInfo* pIndex,
                Kavro::StreamParser::FrameInfo* pFrame) override
    {
        Entry e{*pIndex, *pFrame, {}};
        if (pFrame->pFrame != nullptr && pFrame->nFrameLen > 0)
            e.bytes.assign(pFrame->pFrame, pFrame->pFrame + pFrame->nFrameLen);
        entries.push_back(std::move(e));
        return nAnswer;
    }
    int OnFinish(Kavro::StreamParser::ParseStatistics* pStatistics) override
    {
        ++nFinishCalls;
        statistics = *pStatistics;
        return 0;
    }
    std::vector<Entry> entries;
    int nAnswer = 0;
    int nFinishCalls = 0;
    Kavro::StreamParser::ParseStatistics statistics = {};
};

inline int IndexFile(Kavro::StreamParser::IFileAnalzyer* pParser, const std::string& path,
                     Kavro::StreamParser::IIndexCallBack* pSink)
{
    Kavro::StreamParser::CSPSmartPtr<Kavro::StreamParser::IFileManipulate> file =
        Kavro::StreamParser::CreateFileManip(path.c_str(), Kavro::StreamParser::FILE_MANIP_READ);
    return pParser->ParseFile(&file, pSink);
}

struct Packet {
    bool bVideo;
    int nSize;
    uint64_t nPos;
    bool bKey;
    double dPts;
};

// ffprobe's packets in file order.
inline std::vector<Packet> ProbePackets(const std::string& path)
{
    std::vector<Packet> packets;
    for (const std::string& line : KavroTest::ffprobeLines(
             path, {"-show_entries", "packet=codec_type,pts_time,size,pos,flags"})) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, ','))
            f.push_back(field);
        if (f.size() < 5 || (f[0] != "video" && f[0] != "audio"))
            continue;
        packets.push_back({f[0] == "video", std::stoi(f[2]), std::stoull(f[3]),
                           f[4].find('K') != std::string::npos, std::stod(f[1])});
    }
    return packets;
}

inline std::string WriteFile(const std::string& name, const Bytes& bytes)
{
    const std::string path = KavroTest::mediaDir() + "/tmp" + std::to_string(getpid()) + "_" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The hash column of ffmpeg's framemd5 over the first stream of the kind
// ("v" or "a"); pszFormat forces the input format when given.
inline std::vector<std::string> FrameHashes(const std::string& path, const char* pszStream,
                                            const char* pszFormat = nullptr)
{
    // One decoding thread: the hashes are the same and the short clips
    // decode with far less work than with a thread per core.
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-threads", "1"};
    if (pszFormat != nullptr) {
        argv.push_back("-f");
        argv.push_back(pszFormat);
    }
    argv.insert(argv.end(),
                {"-i", path, "-map", std::string("0:") + pszStream + ":0", "-f", "framemd5", "-"});
    const KavroTest::ProcessResult result = KavroTest::runProcess(argv);
    std::vector<std::string> hashes;
    if (result.exitCode != 0)
        return hashes; // a failed run gives no hashes rather than a partial list
    std::stringstream ss(result.out);
    std::string line;
    while (std::getline(ss, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    return hashes;
}

// Copies cut at many points and copies with random bytes changed; each is
// handed to the run, which parses it (sanitizers watch the reads).
inline void ForEachDamagedCopy(const Bytes& bytes, const std::string& name,
                               const std::function<void(const std::string& path)>& run)
{
    std::mt19937 rng(1234);
    std::vector<Bytes> copies;
    for (size_t nCut : {size_t(0), size_t(7), size_t(40), bytes.size() / 7, bytes.size() / 3,
                        bytes.size() / 2, bytes.size() - 1000, bytes.size() - 9}) {
        if (nCut < bytes.size())
            copies.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(nCut));
    }
    for (int i = 0; i < 24; ++i) {
        Bytes copy = bytes;
        const int nFlips = 1 + i % 8;
        for (int k = 0; k < nFlips; ++k) {
            // Half of the changes land in the first 4 KiB and the last 8 KiB,
            // where the headers and index structures lie.
            size_t nAt = rng() % copy.size();
            if (k % 2 == 0)
                nAt = (i % 2 == 0) ? rng() % std::min<size_t>(4096, copy.size())
                                   : copy.size() - 1 - rng() % std::min<size_t>(8192, copy.size());
            copy[nAt] = static_cast<uint8_t>(rng());
        }
        copies.push_back(std::move(copy));
    }
    for (size_t i = 0; i < copies.size(); ++i) {
        const std::string path = WriteFile(std::to_string(i) + "_" + name, copies[i]);
        run(path);
        unlink(path.c_str());
    }
}

} // namespace ContainerTest
