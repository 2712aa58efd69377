// Shared pieces of the container parser tests: a sink that copies every
// frame (bodies may live outside the frame's bytes), feeding a parser in
// pieces, ffprobe's packet list of a file, and the damage runs (cut short,
// bytes changed) every container parser must survive.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FileAnalzyer/IFileAnalzyer.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace KavroTest {

struct CopiedFrame {
    Kavro::StreamParser::FrameInfo info;
    std::vector<uint8_t> body;
    std::vector<uint8_t> whole;
};

class CCopySink : public Kavro::StreamParser::IFrameCallBack {
public:
    int OnFrame(Kavro::StreamParser::FrameInfo* pFrame) override;
    std::vector<CopiedFrame> frames;
};

// Pulls every frame the analyser has ready (GetOneFrame until it has none)
// and appends a copy of each, with its body, to frames.
template <class Analyzer>
void TakeReadyFrames(Analyzer& analyzer, std::vector<CopiedFrame>& frames)
{
    Kavro::StreamParser::FrameInfo f;
    while (analyzer.GetOneFrame(&f) == 0) {
        CopiedFrame copy;
        copy.info = f;
        if (f.pFrameBody != nullptr && f.nFrameBodyLen > 0)
            copy.body.assign(f.pFrameBody, f.pFrameBody + f.nFrameBodyLen);
        frames.push_back(copy);
    }
}

// Feeds a copy of the bytes in nPiece-byte pieces through a CLogicData, then
// flushes; returns the copies of every frame delivered.
std::vector<CopiedFrame> FeedInPieces(Kavro::StreamParser::IStreamAnalzyer* pParser,
                                      const std::vector<uint8_t>& bytes, int nPiece);

// Frames of one type and parse state 0.
std::vector<const CopiedFrame*> Complete(const std::vector<CopiedFrame>& frames, int nFrameType);

// One packet as ffprobe lists it.
struct ProbePacket {
    std::string codecType; // "video" / "audio"
    int nSize = 0;
    bool bKey = false;
};
std::vector<ProbePacket> ProbePackets(const std::string& path);
int CountPackets(const std::vector<ProbePacket>& packets, const std::string& codecType,
                 bool bNonEmptyOnly = true);

// Runs a fresh parser over copies cut short at many points and over copies
// with bytes changed (some near the given offsets, where headers are), in
// odd-sized pieces: every run must end, and every delivered pointer must be
// readable for its length (the sanitizers watch the copies).
void CheckSurvivesDamage(const std::function<Kavro::StreamParser::IStreamAnalzyer*()>& make,
                         const std::vector<uint8_t>& bytes, const std::vector<size_t>& hotSpots);

// Writes bytes into the media folder; returns the path.
std::string WriteMediaFile(const std::string& name, const std::vector<uint8_t>& bytes);
// ffmpeg's MD5 of the decoded samples/pictures of the input (extra input
// options before -i), "" on failure.
std::string DecodedMd5(const std::string& path, const std::vector<std::string>& inputOptions,
                       const std::vector<std::string>& outputOptions);

} // namespace KavroTest

namespace KavroTest {

// File mode: the parser indexes the file, then every entry is read back.
struct FileModeResult {
    int nResult = -1;
    Kavro::StreamParser::ParseStatistics statistics = {};
    std::vector<Kavro::StreamParser::IndexInfo> indexes;
    std::vector<CopiedFrame> frames;
};
FileModeResult IndexAndReadBack(Kavro::StreamParser::IFileAnalzyer* pParser,
                                const std::string& path);

} // namespace KavroTest
