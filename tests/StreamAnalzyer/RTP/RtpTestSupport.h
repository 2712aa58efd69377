// What the RTP parser tests share: packets built by hand and packets fed one
// by one through the parser's C interface.
#pragma once

#include <cstdint>
#include <vector>

#include "StreamAnalzyer/ContainerTestSupport.h"
#include "StreamAnalzyer/StreamParser.h"

namespace KavroTest {

// An RTP packet: version 2, no padding, extension or CSRC, then the payload.
inline std::vector<uint8_t> RtpPacket(int nPayloadType, bool bMarker, uint16_t nSeq,
                                      uint32_t nTime, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> p = {0x80,
                              static_cast<uint8_t>(nPayloadType | (bMarker ? 0x80 : 0)),
                              static_cast<uint8_t>(nSeq >> 8),
                              static_cast<uint8_t>(nSeq),
                              static_cast<uint8_t>(nTime >> 24),
                              static_cast<uint8_t>(nTime >> 16),
                              static_cast<uint8_t>(nTime >> 8),
                              static_cast<uint8_t>(nTime),
                              1,
                              2,
                              3,
                              4};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// Feeds each packet through the C interface as one input.
inline std::vector<CopiedFrame> ParseThroughApi(const std::vector<std::vector<uint8_t>>& packets,
                                                const Kavro::StreamParser::RtpParserParam& param)
{
    using namespace Kavro::StreamParser;
    CCopySink sink;
    const int h = ParserCreateStreamByType(STREAM_TYPE_RTP, 65536);
    EXPECT_GT(h, 0);
    EXPECT_EQ(0, ParserSetRtpParam(h, 0, &param, sizeof(param)));
    for (const std::vector<uint8_t>& p : packets) {
        std::vector<uint8_t> copy = p;
        ParserInputData(h, copy.data(), static_cast<int>(copy.size()));
        FrameInfo frame;
        while (ParserGetOneFrame(h, &frame) == 0)
            sink.OnFrame(&frame);
    }
    ParserDestroy(h);
    return std::move(sink.frames);
}

} // namespace KavroTest
