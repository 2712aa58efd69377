// Fixture writers of the small recorder formats and of Kaer recordings: each
// wraps real H.264 access units (and A-law blocks where the format has audio)
// in the format's headers and lists the records its parser must give.
#pragma once

#include <cstdint>
#include <vector>

#include "VendorFixture.h"

namespace KavroTest {
namespace Vendor {

struct SmallRecord {
    int nFrameType;
    int nSequence;
    Bytes body;
};

struct SmallFixture {
    Bytes bytes;
    std::vector<SmallRecord> records; // the good records, in order
};

// Every writer takes the access units (key frame first) and, where the
// format carries audio, one A-law block behind every second picture.
SmallFixture BuildSanli(const std::vector<AccessUnit>& video);
SmallFixture BuildZwsj(const std::vector<AccessUnit>& video);
// A 0x11000902 block follows the second picture.
SmallFixture BuildDvr(const std::vector<AccessUnit>& video);
SmallFixture BuildPu8000(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio);
// "MDVRX" file magic first; "03wb" audio blocks are passed over.
SmallFixture BuildMdvrx(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio);
// Each picture in three pieces.
SmallFixture BuildH3c(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio);
// "LVFF" file header first; frame rate 25 in every header.
SmallFixture BuildLvff(const std::vector<AccessUnit>& video);
// "DALI264" first; picture i at 1623752430 + i seconds, fraction i.
SmallFixture BuildDali(const std::vector<AccessUnit>& video);
// Sequence numbers 100 + i in the headers; a skip block after every
// picture, one more at the end.
SmallFixture BuildTdwy(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio);
// Key frames behind the long "LAUNCHDIGITAL" header (320x240, "H264").
SmallFixture BuildLangChi(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio);
SmallFixture BuildHuangHe(const std::vector<AccessUnit>& video);
// With the file header: frame rate 30, sample rate 8000.
SmallFixture BuildHengYi(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio,
                         bool bFileHeader);

// Kaer: "KAER" first; each picture in two packets (the second one's payload
// behind a dropped 00 00 00 01, kind 0xE0), ticks (90 + 5 i) mod 100; an
// A-law packet behind every second picture.
SmallFixture BuildKaer(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio);
// One packet: header (frame id, tick, kind, payload length) and the payload.
Bytes KaerPacket(uint16_t wFrameId, uint8_t byTick, uint8_t byKind, const Bytes& payload);

// IFV: the four header objects (video FourCC, time divisor 90), then one
// data object per group of nPerObject pictures: its table (time 3600 i, kind
// 3 for key frames) and the pictures. Total size = file size.
struct IfvOptions {
    const char* fourCC = "H264";
    size_t nPerObject = 4;
};
Bytes BuildIfv(const std::vector<AccessUnit>& video, const IfvOptions& options = IfvOptions());
// Offsets in an IFV fixture: header objects, the first data object.
enum { kIfvVideoObjectAt = 68, kIfvFirstDataAt = 68 + 56 + 48 + 28 };

Bytes DaliH264Header(uint8_t byFlag, uint8_t byFraction, uint32_t nSeconds, uint32_t nLen);
Bytes DaliMpeg4Header(uint8_t byFlag, uint16_t wLen);
Bytes H3cPiece(uint8_t byKind, bool bLast, const Bytes& payload);

} // namespace Vendor
} // namespace KavroTest
