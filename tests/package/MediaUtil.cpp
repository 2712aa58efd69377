/*
 * Cuts raw H.264 and ADTS streams into frames, packs them through the packager's handle interface
 * and reads finished files back with ffprobe and ffmpeg. The splitters' lists have the form Pack
 * takes; it merges picture and sound by time and returns the collected bytes with the last result
 * code. WriteFile puts such bytes on disk for the probing functions, which take a path. No state
 * is kept between calls.
 */
#include "MediaUtil.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/TestMedia.h"
#include "common/TestProcess.h"

namespace PackageTest {

std::vector<EsFrame> SplitH264(const std::vector<uint8_t>& es)
{
    std::vector<size_t> starts; // start code offsets
    // Stopping three bytes before the end guarantees a NAL header byte behind each start code
    // found, so es[h] below stays in range.
    for (size_t i = 0; i + 3 < es.size(); ++i) {
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
            starts.push_back(i > 0 && es[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    std::vector<EsFrame> out;
    EsFrame cur;
    bool bHasSlice = false;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t b = starts[k];
        size_t e = k + 1 < starts.size() ? starts[k + 1] : es.size();
        size_t h = es[b + 2] == 1 ? b + 3 : b + 4;
        int nType = es[h] & 0x1F;
        bool bSlice = nType == 1 || nType == 5;
        bool bFirstMb = bSlice && h + 1 < es.size() && (es[h + 1] & 0x80);
        // Types 6 to 9 are SEI, SPS, PPS and delimiter. A set top bit after the slice header byte
        // is the one-bit Exp-Golomb code for 0. Requiring an earlier slice keeps leading parameter
        // sets in the same unit as their picture.
        bool bBoundary = bHasSlice && ((nType >= 6 && nType <= 9) || bFirstMb);
        if (bBoundary) {
            out.push_back(cur);
            cur = EsFrame();
            bHasSlice = false;
        }
        cur.data.insert(cur.data.end(), es.begin() + static_cast<long>(b),
                        es.begin() + static_cast<long>(e));
        if (nType == 5)
            cur.bKey = true;
        if (bSlice)
            bHasSlice = true;
    }
    if (!cur.data.empty())
        out.push_back(cur);
    return out;
}

std::vector<std::vector<uint8_t>> SplitAdts(const std::vector<uint8_t>& es)
{
    std::vector<std::vector<uint8_t>> out;
    size_t pos = 0;
    while (pos + 7 <= es.size() && es[pos] == 0xFF && (es[pos + 1] & 0xF0) == 0xF0) {
        // The 13-bit length counts the header too and is spread over three bytes: for 40 they hold
        // 0, 5 and 0, and 5 << 3 gives 40.
        size_t nLen = size_t(es[pos + 3] & 3) << 11 | size_t(es[pos + 4]) << 3 | es[pos + 5] >> 5;
        // A length of 0 would never advance pos; a cut-off last frame is left out.
        if (nLen < 7 || pos + nLen > es.size())
            break;
        out.emplace_back(es.begin() + static_cast<long>(pos),
                         es.begin() + static_cast<long>(pos + nLen));
        pos += nLen;
    }
    return out;
}

Packed Pack(int nType, const std::vector<EsFrame>& video,
            const std::vector<std::vector<uint8_t>>& audio, int nSampleRate, int nChannels,
            const PackageStreamInfo* pInfo)
{
    Sink sink;
    PackageCreateParam param = sink.Param();
    PackageHandle h = PackageCreate(nType, &param);
    Packed out;
    if (!h) {
        out.nResult = -1;
        return out;
    }
    out.nResult = PackageOpen(h, pInfo);
    size_t v = 0, a = 0;
    uint64_t nAudioSamples = 0;
    while (out.nResult == 0 && (v < video.size() || a < audio.size())) {
        uint32_t tv = static_cast<uint32_t>(v * 40);
        // Sound time comes from the samples sent so far, so rounding does not add up: 3072 samples
        // at 48000 Hz give 64 ms. The rate must not be 0.
        uint32_t ta =
            static_cast<uint32_t>(nAudioSamples * 1000 / static_cast<uint64_t>(nSampleRate));
        // On equal times the picture goes first, so at time 0 the video frame precedes the sound.
        if (v < video.size() && (a >= audio.size() || tv <= ta)) {
            PackageFrame f = VideoFrame(video[v].data, video[v].bKey ? 0 : 1, tv);
            f.nFrameSeq = static_cast<uint32_t>(v);
            out.nResult = PackageInputFrame(h, &f);
            ++v;
        } else {
            PackageFrame f = AudioFrame(audio[a], ta, 26, nSampleRate);
            f.nChannels = nChannels;
            out.nResult = PackageInputFrame(h, &f);
            // One entry may hold several ADTS frames, each worth 1024 samples, so the clock
            // advances by the number found in it.
            nAudioSamples += 1024 * static_cast<uint64_t>(SplitAdts(audio[a]).size());
            ++a;
        }
    }
    // The loop stops at the first refused frame, and skipping the finish keeps that code in
    // nResult.
    if (out.nResult == 0)
        out.nResult = PackageFinish(h, 0);
    PackageDestroy(h);
    out.bytes = sink.bytes;
    return out;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

std::vector<ProbePacket> ProbePackets(const std::string& path)
{
    std::vector<ProbePacket> out;
    for (const auto& line :
         KavroTest::ffprobeLines(path, {"-show_entries", "packet=codec_type,pts,size"})) {
        std::stringstream ss(line);
        ProbePacket p;
        std::string pts, size;
        std::getline(ss, p.type, ',');
        std::getline(ss, pts, ',');
        std::getline(ss, size, ',');
        // atoll would turn "N/A" into 0, which is also a real time stamp.
        p.nPts = pts == "N/A" ? -1 : std::atoll(pts.c_str());
        p.nSize = static_cast<size_t>(std::atoll(size.c_str()));
        out.push_back(p);
    }
    return out;
}

std::vector<ProbePacket> OfType(const std::vector<ProbePacket>& all, const std::string& type)
{
    std::vector<ProbePacket> out;
    for (const auto& p : all)
        if (p.type == type)
            out.push_back(p);
    return out;
}

std::string DecodeMessages(const std::string& path)
{
    return KavroTest::decodeErrors(path);
}

std::vector<uint8_t> AudioPacketBytes(const std::string& path, const std::string& out)
{
    // Stream copy into the "data" format writes the packet payloads without any container around
    // them.
    KavroTest::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-map", "0:a",
                           "-c", "copy", "-f", "data", out},
                          {}, true);
    return KavroTest::readFile(out);
}

} // namespace PackageTest
