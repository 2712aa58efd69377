// Helpers of the packager's whole-file tests: ffmpeg-made elementary streams
// cut into frames, and readers of what ffprobe and ffmpeg say about an output.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace PackageTest {

struct EsFrame {
    std::vector<uint8_t> data;
    bool bKey = false;
};

// Cuts an Annex-B H.264 stream into access units.
std::vector<EsFrame> SplitH264(const std::vector<uint8_t>& es);
// Cuts an ADTS stream into its frames.
std::vector<std::vector<uint8_t>> SplitAdts(const std::vector<uint8_t>& es);

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

struct ProbePacket {
    std::string type;
    long long nPts;
    size_t nSize;
};
std::vector<ProbePacket> ProbePackets(const std::string& path);
std::vector<ProbePacket> OfType(const std::vector<ProbePacket>& all, const std::string& type);
// What "ffmpeg -v error" says while decoding the whole file.
std::string DecodeMessages(const std::string& path);

}  // namespace PackageTest
