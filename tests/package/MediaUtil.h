// Helpers of the whole-file packager tests: ffmpeg-made elementary streams cut
// into frames, a packing loop over the plain-function interface, and readers
// of what ffprobe and ffmpeg say about the output.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "PackageTestUtil.h"

namespace PackageTest {

struct EsFrame {
    std::vector<uint8_t> data;
    bool bKey = false;
};

// Cuts an Annex-B H.264 stream into access units: a unit starts at a
// parameter set, SEI or delimiter that follows a slice, or at a slice whose
// first_mb_in_slice is 0.
std::vector<EsFrame> SplitH264(const std::vector<uint8_t>& es);
std::vector<std::vector<uint8_t>> SplitAdts(const std::vector<uint8_t>& es);

struct Packed {
    std::vector<uint8_t> bytes;
    int nResult = 0;
};

// Packs video at 25 fps and audio (groups of ADTS frames) by time stamp order.
Packed Pack(int nType, const std::vector<EsFrame>& video,
            const std::vector<std::vector<uint8_t>>& audio, int nSampleRate, int nChannels,
            const PackageStreamInfo* pInfo = nullptr);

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

// Raw bytes of the audio packets as the demuxer hands them out.
std::vector<uint8_t> AudioPacketBytes(const std::string& path, const std::string& out);

} // namespace PackageTest
