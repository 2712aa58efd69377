// CDvdLpcm: linear PCM as DVD-style program streams carry it in private
// stream 1 (sub-streams 0xA0..0xA7). Each payload starts with the sub-stream
// id, the number of frame headers, the first access unit pointer and three
// bytes of format (emphasis, mute and frame number; quantisation, rate and
// channels; dynamic range). Samples are big-endian; 20- and 24-bit samples
// come in groups of two per channel, the upper 16 bits of each first and
// the low bits behind. The unpacker gives signed 16-bit little-endian
// interleaved samples (the upper bits of wider ones), carrying a group cut
// by a packet's end over to the next packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kavro {
namespace StreamParser {

class CDvdLpcm {
public:
    enum {
        kHeaderLen = 7, // sub-stream id and the six header bytes
        kMaxChannels = 8,
    };
    struct Format {
        int nSampleRate = 0;
        int nChannels = 0;
        int nBits = 0; // 16, 20 or 24 as stored
    };

    // True for a private stream 1 payload of an LPCM sub-stream.
    static bool IsLpcm(const uint8_t* pPayload, int nLen);
    // The format the header states; false for a reserved quantisation.
    static bool ReadFormat(const uint8_t* pPayload, int nLen, Format* pFormat);

    // Unpacks the samples of one payload into *pOut (replaced). Returns the
    // samples per channel carried in from the packet before (they come first
    // in *pOut), or -1 when the header is not LPCM or states a reserved
    // quantisation. A change of format drops the carried bytes.
    int Unpack(const uint8_t* pPayload, int nLen, std::vector<uint8_t>* pOut, Format* pFormat);
    // Bytes of one group: the unit the samples are unpacked in.
    static int GroupBytes(const Format& format);

private:
    Format m_format;
    std::vector<uint8_t> m_rest; // a group cut by the last packet's end
};

} // namespace StreamParser
} // namespace Kavro
