/*
 * Builds small recordings of the vendor formats in memory and runs parsers over them. The Put
 * functions and Append write fields in byte order, the format builders stack them into blocks,
 * groups and packs, and the Build functions fill those with real H.264 and A-law data from the
 * shared test media. Parse feeds a parser made by the caller, while ParseDetected goes through the
 * C interface; both cut the input into pieces and copy the records out. CheckSurvivesDamage feeds
 * cut and altered streams and checks only that the record lengths stay consistent. Field offsets
 * follow from the order of the writes, so moving one shifts all those after it.
 */
#include "VendorFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "StreamAnalzyer/StreamParser.h"
#include "common/TestMedia.h"

using namespace Kavro::StreamParser;

namespace KavroTest {
namespace Vendor {

// Keeps the low 16 bits and silently drops the rest: 0x1234 is stored as 34 12, and so is 0x51234.
void PutLE16(Bytes* p, uint32_t v)
{
    p->push_back(static_cast<uint8_t>(v));
    p->push_back(static_cast<uint8_t>(v >> 8));
}

void PutLE32(Bytes* p, uint32_t v)
{
    PutLE16(p, v & 0xFFFF);
    PutLE16(p, v >> 16);
}

// High byte first, as the MPEG program stream fields need it: 0x1234 is stored as 12 34.
void PutBE16(Bytes* p, uint32_t v)
{
    p->push_back(static_cast<uint8_t>(v >> 8));
    p->push_back(static_cast<uint8_t>(v));
}

void PutBE32(Bytes* p, uint32_t v)
{
    PutBE16(p, v >> 16);
    PutBE16(p, v & 0xFFFF);
}

// more must be a different vector from *p, since inserting a vector's own range into itself is
// undefined.
void Append(Bytes* p, const Bytes& more)
{
    p->insert(p->end(), more.begin(), more.end());
}

// Returns at most nCount units, fewer if the source is shorter. Tests that index the result rely
// on the source having enough.
std::vector<AccessUnit> SourceVideo(size_t nCount)
{
    std::vector<AccessUnit> units = SplitH264AccessUnits(readFile(MakeH264Source()));
    if (units.size() > nCount)
        units.resize(nCount);
    return units;
}

std::vector<Bytes> SourceAudio(size_t nCount)
{
    std::vector<Bytes> blocks = SplitAudioBlocks(readFile(MakeAlawSource()));
    if (blocks.size() > nCount)
        blocks.resize(nCount);
    return blocks;
}

// ------------------------------------------------------------- Hik private

Bytes HikFileHeader(const HikFileHeaderFields& f)
{
    // Resulting offsets: version 8, standard 18, channels 20, bits 22, sample rate 24, resolution
    // 28, audio codec 32. The two resize calls fill the gaps with zeros and bring the header to 40
    // bytes.
    Bytes b = {'4', 'H', 'K', 'H'};
    PutLE32(&b, 0);
    PutLE32(&b, f.nVersion);
    b.resize(18, 0);
    PutLE16(&b, f.wStandard);
    PutLE16(&b, 0x1000u + f.wChannels);
    PutLE16(&b, f.wBits);
    PutLE32(&b, f.nSampleRate);
    PutLE32(&b, f.nResolution);
    PutLE16(&b, f.wAudioCodec);
    b.resize(40, 0);
    return b;
}

Bytes HikMediaHeader(uint16_t wSystemFormat, uint16_t wVideoCodec, uint16_t wAudioCodec,
                     uint8_t byChannels, uint8_t byBits, uint32_t nSampleRate, uint32_t nBitRate)
{
    // Resulting offsets: system format 8, video codec 10, audio codec 12, channels 14, bits 15,
    // sample rate 16, bit rate 20, then zeros up to 40 bytes. The system format tells the parsers
    // what follows: the tests use 1 for private groups and 2 for a program stream.
    Bytes b = {'I', 'M', 'K', 'H'};
    PutLE32(&b, 0);
    PutLE16(&b, wSystemFormat);
    PutLE16(&b, wVideoCodec);
    PutLE16(&b, wAudioCodec);
    b.push_back(byChannels);
    b.push_back(byBits);
    PutLE32(&b, nSampleRate);
    PutLE32(&b, nBitRate);
    b.resize(40, 0);
    return b;
}

// Packs a time into 32 bits: 6 for the year since 2000, 4 month, 5 day, 5 hour, 6 minute, 6
// second. 2021-06-15 10:20:30 becomes 0x559EA51E. Nothing is masked, so a value too large for its
// field runs into the next one.
uint32_t HikPackedTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond)
{
    return (static_cast<uint32_t>(nYear - 2000) << 26) | (static_cast<uint32_t>(nMonth) << 22) |
           (static_cast<uint32_t>(nDay) << 17) | (static_cast<uint32_t>(nHour) << 12) |
           (static_cast<uint32_t>(nMinute) << 6) | static_cast<uint32_t>(nSecond);
}

// Writes a 48-byte group header and then the blocks. A negative nCount announces the true number
// of blocks; any other value is written as it is, so a test can announce more or fewer than the
// group holds.
Bytes HikGroup(uint32_t nKind, uint32_t nResolution, uint32_t nRate, uint32_t nDateTime,
               const std::vector<HikBlock>& blocks, int nCount)
{
    Bytes b;
    PutLE32(&b, 1);
    PutLE32(&b, 0); // not 1: no other format's block
    PutLE32(&b, 0);
    PutLE32(&b, nKind);
    // Count and rate are stored with 0x1000 added: two blocks give 0x1002, a rate of 25 gives
    // 0x1019.
    PutLE32(&b, 0x1000u + static_cast<uint32_t>(nCount >= 0 ? static_cast<size_t>(nCount)
                                                            : blocks.size()));
    PutLE32(&b, nResolution);
    // The header repeats the type of the first block; a group without blocks needs a substitute,
    // as blocks[0] would not exist.
    PutLE32(&b, blocks.empty() ? 0x1001u : blocks[0].wType);
    PutLE32(&b, 0x1000u + nRate);
    // The eight fields so far fill 32 bytes; the padding puts the time at offset 44.
    b.resize(44, 0);
    PutLE32(&b, nDateTime);
    for (const HikBlock& block : blocks) {
        // Each block has a 20-byte header with the type at 0, the flags at 8 and the data length
        // at 16. The length does not include the header.
        PutLE16(&b, block.wType);
        PutLE16(&b, 0);
        PutLE32(&b, 0);
        PutLE32(&b, block.nFlags);
        PutLE32(&b, 0);
        PutLE32(&b, static_cast<uint32_t>(block.data.size()));
        Append(&b, block.data);
    }
    return b;
}

// Makes one group per picture, with the audio block of the same index behind it if there is one.
// Audio beyond the last picture is left out.
HikStream BuildHikPrivate(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio,
                          bool bFileHeader)
{
    HikStream s;
    if (bFileHeader)
        s.bytes = HikFileHeader();
    for (size_t i = 0; i < video.size(); ++i) {
        std::vector<HikBlock> blocks;
        // Key pictures are type 0x1003 and others 0x1004. The flag 0x20 is set on even pictures
        // only, so both values occur in a stream.
        blocks.push_back({static_cast<uint16_t>(video[i].bKey ? 0x1003 : 0x1004),
                          i % 2 == 0 ? 0x20u : 0u, video[i].bytes});
        if (i < audio.size())
            blocks.push_back({0x1001, 0, audio[i]});
        // Taken before the append, so it is the offset of the group's first byte, after the file
        // header if there is one.
        s.groupStarts.push_back(s.bytes.size());
        Append(&s.bytes,
               HikGroup(0x1000, 320 | (240u << 16), 25,
                        HikPackedTime(2021, 6, 15, 10, 20, 30 + static_cast<int>(i)), blocks));
    }
    return s;
}

// ------------------------------------------------------------------ Hik PS

Bytes HikPsPack(uint64_t nScr, uint32_t nSequence)
{
    // The 33-bit SCR is spread over bytes 4 to 8 with marker bits between its parts. For 90000
    // these bytes are 44 00 16 FC 84.
    Bytes b = {0, 0, 1, 0xBA};
    b.push_back(static_cast<uint8_t>(0x44 | ((nScr >> 27) & 0x38) | ((nScr >> 28) & 0x03)));
    b.push_back(static_cast<uint8_t>(nScr >> 20));
    b.push_back(static_cast<uint8_t>(((nScr >> 12) & 0xF8) | 0x04 | ((nScr >> 13) & 0x03)));
    b.push_back(static_cast<uint8_t>(nScr >> 5));
    b.push_back(static_cast<uint8_t>(((nScr << 3) & 0xF8) | 0x04));
    b.push_back(0x01); // SCR extension 0, marker
    b.push_back(0x01); // mux rate
    b.push_back(0x89);
    b.push_back(0xC3);
    // The low three bits announce 6 stuffing bytes. The sequence number takes the last four of
    // them, which makes the pack 20 bytes long and still valid for an ordinary program stream
    // reader.
    b.push_back(0xF8 | 6);
    b.push_back(0xFF);
    b.push_back(0xFF);
    PutBE32(&b, nSequence);
    return b;
}

namespace {

// The length is a single byte, so body may hold at most 255 bytes.
Bytes Descriptor(uint8_t byTag, const Bytes& body)
{
    Bytes b = {byTag, static_cast<uint8_t>(body.size())};
    Append(&b, body);
    return b;
}

// Splits a 33-bit PTS into 3, 15 and 15 bits, each part closed by a marker bit of 1. 90000 becomes
// 21 00 05 BF 21.
Bytes PTSBytes(uint64_t nPts)
{
    return {static_cast<uint8_t>(0x21 | ((nPts >> 29) & 0x0E)), static_cast<uint8_t>(nPts >> 22),
            static_cast<uint8_t>(((nPts >> 14) & 0xFE) | 1), static_cast<uint8_t>(nPts >> 7),
            static_cast<uint8_t>(((nPts << 1) & 0xFE) | 1)};
}

} // namespace

Bytes HikPsMap(const HikPsMapFields& f)
{
    // 0x40: bytes 2-3 "HK", byte 6 year, then the packed month .. millisecond.
    Bytes d40 = {'H', 'K', 0, 0, static_cast<uint8_t>(f.nYear - 2000)};
    // The fields run across byte borders: 4 bits month, 5 day, 5 hour, 6 minute, 6 second, 11
    // millisecond. June 15, 10:20:30.000 gives 67 A9 47 80 00.
    d40.push_back(static_cast<uint8_t>((f.nMonth << 4) | (f.nDay >> 1)));
    d40.push_back(static_cast<uint8_t>(((f.nDay & 1) << 7) | (f.nHour << 2) | (f.nMinute >> 4)));
    d40.push_back(static_cast<uint8_t>(((f.nMinute & 15) << 4) | (f.nSecond >> 2)));
    d40.push_back(static_cast<uint8_t>(((f.nSecond & 3) << 6) | ((f.nMilliSecond >> 5) & 0x3F)));
    d40.push_back(static_cast<uint8_t>((f.nMilliSecond & 31) << 3));
    Bytes d42 = {'H', 'K', 0, 0};
    PutBE16(&d42, static_cast<uint32_t>(f.nWidth));
    PutBE16(&d42, static_cast<uint32_t>(f.nHeight));
    d42.push_back(0x00); // progressive, no B pictures
    d42.push_back(0);
    d42.push_back(0);
    // The period is a 23-bit value that ends one bit above the bottom of the third byte: 3600 is
    // stored as 00 1C 20.
    d42.push_back(static_cast<uint8_t>(f.nFramePeriod >> 15));
    d42.push_back(static_cast<uint8_t>(f.nFramePeriod >> 7));
    d42.push_back(static_cast<uint8_t>((f.nFramePeriod & 0x7F) << 1));
    // Sample rate and bit rate are 22-bit values shifted up by two bits: 8000 is stored as 00 7D
    // 00 and 64000 as 03 E8 00.
    Bytes d43 = {0,
                 0x90,
                 0,
                 static_cast<uint8_t>(8000 >> 14),
                 static_cast<uint8_t>(8000 >> 6),
                 static_cast<uint8_t>((8000 & 63) << 2),
                 static_cast<uint8_t>(64000 >> 14),
                 static_cast<uint8_t>(64000 >> 6),
                 static_cast<uint8_t>((64000 & 63) << 2)};
    // Time and picture descriptors describe the whole program and go into the program info; the
    // audio descriptor belongs to the entry of stream 0xC0 in the stream list.
    Bytes info = Descriptor(0x40, d40);
    Append(&info, Descriptor(0x42, d42));
    Bytes audioInfo = Descriptor(0x43, d43);
    // Two entries of type, stream id and info length. 0x1B is H.264 on stream 0xE0 without
    // descriptors; the length for 0xC0 follows on the next statement. The ids must match those
    // BuildHikPs gives its PES packets.
    Bytes es = {0x1B, 0xE0, 0, 0, 0x90, 0xC0};
    PutBE16(&es, static_cast<uint32_t>(audioInfo.size()));
    Append(&es, audioInfo);

    Bytes body = {0x80, 0x01};
    PutBE16(&body, static_cast<uint32_t>(info.size()));
    Append(&body, info);
    PutBE16(&body, static_cast<uint32_t>(es.size()));
    Append(&body, es);
    // The four CRC bytes count in the map length written below, so they have to be in body before
    // its size is taken.
    PutBE32(&body, 0); // CRC
    Bytes b = {0, 0, 1, 0xBC};
    PutBE16(&b, static_cast<uint32_t>(body.size()));
    Append(&b, body);
    return b;
}

Bytes HikPsPES(uint8_t byStreamId, const Bytes& payload, uint64_t nPts, uint8_t byFlags,
               uint8_t byPriority)
{
    Bytes b = {0, 0, 1, byStreamId};
    // The length counts what follows it: 3 fixed bytes, 6 bytes of header data and the payload. It
    // has 16 bits, so a payload may hold at most 65526 bytes.
    PutBE16(&b, static_cast<uint32_t>(3 + 6 + payload.size()));
    b.push_back(static_cast<uint8_t>(0x80 | byPriority));
    b.push_back(0x80);
    // Five bytes of PTS and one for byFlags; the payload starts right after them.
    b.push_back(6);
    Append(&b, PTSBytes(nPts));
    b.push_back(byFlags);
    Append(&b, payload);
    return b;
}

// Writes a media header and then, for each picture, a pack with the map (key pictures only) and
// one video PES. Audio gets a pack of its own with the same time and sequence number as its
// picture.
HikPsStream BuildHikPs(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio,
                       const HikPsMapFields& map)
{
    HikPsStream s;
    s.bytes = HikMediaHeader(2, 0x100, 0x7111, 1, 16, 8000, 64000);
    for (size_t i = 0; i < video.size(); ++i) {
        // 3600 ticks of the 90 kHz clock are 40 ms, which is 25 pictures per second.
        const uint64_t nPts = 90000 + 3600 * i;
        Bytes unit = HikPsPack(nPts, static_cast<uint32_t>(100 + i));
        if (video[i].bKey)
            Append(&unit, HikPsMap(map));
        Append(&unit, HikPsPES(0xE0, video[i].bytes, nPts));
        // The units are kept apart from the stream as well, so a test can compare a whole frame
        // with its pack, map and PES headers.
        s.videoUnits.push_back(unit);
        Append(&s.bytes, unit);
        if (i < audio.size()) {
            Bytes a = HikPsPack(nPts, static_cast<uint32_t>(100 + i));
            Append(&a, HikPsPES(0xC0, audio[i], nPts));
            s.audioUnits.push_back(a);
            Append(&s.bytes, a);
        }
    }
    return s;
}

// -------------------------------------------------------------------- SSAV

Bytes SsavBlock(uint8_t byKind, const Bytes& data)
{
    // The header has 25 bytes: marker, kind at 4, zeros, data length at 21. The length does not
    // include the header.
    Bytes b = {'S', 'S', 'A', 'V', byKind};
    b.resize(21, 0);
    PutLE32(&b, static_cast<uint32_t>(data.size()));
    Append(&b, data);
    return b;
}

// Puts the media header into a kind-1 block and cuts the stream into kind-2 blocks without regard
// to its structure: 2500 bytes with nChunk 1000 give 1000, 1000 and 500. nChunk must not be 0, or
// the loop would not advance.
Bytes BuildSsav(const Bytes& mediaHeader, const Bytes& stream, size_t nChunk)
{
    Bytes b = SsavBlock(1, mediaHeader);
    for (size_t i = 0; i < stream.size(); i += nChunk)
        Append(&b, SsavBlock(2, Bytes(stream.begin() + i,
                                      stream.begin() + std::min(stream.size(), i + nChunk))));
    return b;
}

// ------------------------------------------------------------------ Liyuan

namespace {

// The NAL units of an access unit (start codes of 3 or 4 bytes removed).
std::vector<Bytes> SplitNalUnits(const Bytes& au)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= au.size(); ++i) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            starts.push_back(i + 3);
            // Together with the loop's own step this moves past the three bytes of the start code.
            i += 2;
        }
    }
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t nEnd = k + 1 < starts.size() ? starts[k + 1] - 3 : au.size();
        // Removes the extra zero of a following 4-byte start code and any zero padding. In 00 00
        // 00 01 65 88 00 00 00 01 41 the first unit ends at 7 before this loop and at 6 after it,
        // leaving 65 88.
        while (nEnd > starts[k] && au[nEnd - 1] == 0)
            --nEnd;
        units.emplace_back(au.begin() + starts[k], au.begin() + nEnd);
    }
    return units;
}

} // namespace

// Packs each NAL unit as a 4-byte prefix and the unit with a 4-byte start code. *pExpected is
// emptied first and then collects what the parser should unpack, which is less than the input for
// some types.
Bytes LiyuanPayload(const Bytes& accessUnit, Bytes* pExpected)
{
    Bytes b;
    pExpected->clear();
    for (const Bytes& nal : SplitNalUnits(accessUnit)) {
        Bytes unit = {0, 0, 0, 1};
        Append(&unit, nal);
        const int nType = nal.empty() ? 0 : nal[0] & 0x1F;
        const uint32_t nCount = static_cast<uint32_t>(unit.size());
        // These filler bytes stay as they are for units whose length is not stored in the prefix.
        Bytes prefix = {0xAA, 0xAA, 0xAA, 0xAA};
        // Of an SPS only the first 16 bytes are expected back, start code included.
        if (nType == 7) {
            Append(pExpected,
                   Bytes(unit.begin(), unit.begin() + std::min<size_t>(16, unit.size())));
        } else if (nType == 8 ||
                   ((nType == 1 || nType == 5) && unit.size() > 5 && unit[5] > 0x80)) {
            // A PPS, or a slice whose second NAL byte is above 0x80, has its full length in prefix
            // bytes 0 and 1: 300 bytes give 2C 01 AA AA. The size test above keeps unit[5] in
            // range; a shorter slice takes the branch below.
            prefix[0] = static_cast<uint8_t>(nCount);
            prefix[1] = static_cast<uint8_t>(nCount >> 8);
            Append(pExpected, unit);
        } else if (nType == 1 || nType == 5) {
            // Other slices store the length less one, and one byte further on: 300 bytes give AA
            // 2B 01 AA. Units of any other type are packed but add nothing to *pExpected.
            prefix[1] = static_cast<uint8_t>(nCount - 1);
            prefix[2] = static_cast<uint8_t>((nCount - 1) >> 8);
            Append(pExpected, unit);
        }
        Append(&b, prefix);
        Append(&b, unit);
    }
    return b;
}

Bytes LiyuanFrame(uint8_t byKind, const Bytes& payload, bool bTrailer)
{
    // The header has 16 bytes with the payload size at 4 and the kind at 11. The size covers
    // neither the header nor the trailer.
    Bytes b = {'N', 'W', 'J', 'K'};
    PutLE32(&b, static_cast<uint32_t>(payload.size()));
    b.resize(11, 0);
    b.push_back(byKind);
    b.resize(16, 0);
    Append(&b, payload);
    // Without the proper trailer four other bytes take its place, so the frame keeps its length
    // and only the closing marker is wrong.
    const Bytes trailer = bTrailer ? Bytes{'n', 'w', 'j', 'k'} : Bytes{'x', 'x', 'x', 'x'};
    Append(&b, trailer);
    return b;
}

// -------------------------------------------------------------------- Star

Bytes StarGroup(uint32_t nBaseTime, const std::vector<StarEntry>& entries)
{
    // The group header has 20 bytes with the base time at 8 and the entry count at 16. Each entry
    // takes another 20, so the frames of a group with four entries start at offset 100.
    Bytes b = {'F', 'G', 'G', 'F'};
    PutLE32(&b, 0);
    PutLE32(&b, nBaseTime);
    PutLE32(&b, 0);
    PutLE16(&b, static_cast<uint32_t>(entries.size()));
    PutLE16(&b, 0);
    for (const StarEntry& e : entries) {
        PutLE32(&b, static_cast<uint32_t>(e.frame.size()));
        PutLE32(&b, e.nTime);
        b.insert(b.end(), e.fourCC, e.fourCC + 4);
        PutLE16(&b, 0);
        PutLE16(&b, e.wWidth);
        PutLE16(&b, e.wHeight);
        PutLE16(&b, e.wKind);
    }
    // All frames lie behind the entry table. The entries hold lengths but no offsets, so both
    // loops must go through them in the same order.
    for (const StarEntry& e : entries)
        Append(&b, e.frame);
    return b;
}

// ---------------------------------------------------------------- parsing

namespace {

// Copies every record; the body may lie behind the frame's bytes in the same
// block (unpacked NAL units), so it is copied on its own.
class CVendorSink : public IFrameCallBack {
public:
    int OnFrame(FrameInfo* pFrame) override
    {
        ParsedFrame parsed;
        // Copies the pointers in FrameInfo too, and these may be stale once the callback returns.
        // Tests should read the bytes from whole and body.
        parsed.info = *pFrame;
        if (pFrame->pFrame != nullptr && pFrame->nFrameLen > 0)
            parsed.whole.assign(pFrame->pFrame, pFrame->pFrame + pFrame->nFrameLen);
        if (pFrame->pFrameBody != nullptr && pFrame->nFrameBodyLen > 0)
            parsed.body.assign(pFrame->pFrameBody, pFrame->pFrameBody + pFrame->nFrameBodyLen);
        EXPECT_GE(pFrame->nFrameBodyLen, 0);
        frames.push_back(std::move(parsed));
        return 0;
    }
    std::vector<ParsedFrame> frames;
};

} // namespace

// Feeds the input in pieces of nPiece bytes, which must be above 0, to a parser that stays the
// caller's. A fresh parser is needed for each stream, as its state carries over between calls.
std::vector<ParsedFrame> Parse(IStreamAnalzyer* pParser, const Bytes& bytes, int nPiece)
{
    Bytes input = bytes;
    CLogicData data;
    EXPECT_EQ(0, data.Init());
    CVendorSink sink;
    for (size_t nAt = 0; nAt < input.size(); nAt += static_cast<size_t>(nPiece)) {
        const int nLen =
            static_cast<int>(std::min<size_t>(static_cast<size_t>(nPiece), input.size() - nAt));
        // A refused piece ends the input, but Flush below still runs and the records collected so
        // far are returned.
        if (data.SetData(input.data() + nAt, nLen) != 0)
            break;
        pParser->ParseData(&data, &sink);
    }
    pParser->Flush(&data, &sink);
    // frames is a member of the local sink and would be copied without the explicit move.
    return std::move(sink.frames);
}

std::vector<ParsedFrame> ParseDetected(const Bytes& bytes, int nPiece, int* pnType)
{
    Bytes input = bytes;
    std::vector<ParsedFrame> frames;
    const int hParser = ParserCreateStream(0);
    EXPECT_NE(0, hParser);
    // A handle of 0 means that no parser was created; *pnType is left untouched in this case.
    if (hParser == 0)
        return frames;
    FrameInfo frame;
    // Takes out all records that are ready and copies their bytes before the next call reuses
    // frame. It runs after each piece and again after the flush, which can release more records.
    auto drain = [&]() {
        while (ParserGetOneFrame(hParser, &frame) == 0) {
            ParsedFrame p;
            p.info = frame;
            if (frame.pFrame != nullptr && frame.nFrameLen > 0)
                p.whole.assign(frame.pFrame, frame.pFrame + frame.nFrameLen);
            if (frame.pFrameBody != nullptr && frame.nFrameBodyLen > 0)
                p.body.assign(frame.pFrameBody, frame.pFrameBody + frame.nFrameBodyLen);
            frames.push_back(p);
        }
    };
    for (size_t nAt = 0; nAt < input.size(); nAt += static_cast<size_t>(nPiece)) {
        const int nLen =
            static_cast<int>(std::min<size_t>(static_cast<size_t>(nPiece), input.size() - nAt));
        ParserInputData(hParser, input.data() + nAt, nLen);
        drain();
    }
    ParserFlushStream(hParser);
    drain();
    *pnType = 0;
    // Asked after all data has gone in, when detection has had its chance, and before the handle
    // is destroyed.
    EXPECT_EQ(0, ParserGetStreamType(hParser, pnType));
    ParserDestroy(hParser);
    return frames;
}

// Runs fresh parsers over about 40 shortened copies of bytes and 120 copies with up to four
// altered bytes. What the records contain is not checked, only that the parser returns and its
// lengths agree with the data. bytes must not be empty, because positions are taken modulo its
// size.
void CheckSurvivesDamage(const std::function<IStreamAnalzyer*()>& make, const Bytes& bytes,
                         const std::vector<std::string>& markers)
{
    auto run = [&](const Bytes& data, int nPiece) {
        std::unique_ptr<IStreamAnalzyer> pParser(make());
        Bytes input = data;
        CLogicData logic;
        // ASSERT_EQ leaves only this lambda, so the remaining runs still take place.
        ASSERT_EQ(0, logic.Init());
        CCollectSink sink;
        for (size_t nAt = 0; nAt < input.size(); nAt += static_cast<size_t>(nPiece)) {
            const int nLen =
                static_cast<int>(std::min<size_t>(static_cast<size_t>(nPiece), input.size() - nAt));
            if (logic.SetData(input.data() + nAt, nLen) != 0)
                break;
            pParser->ParseData(&logic, &sink);
        }
        pParser->Flush(&logic, &sink);
        for (const ParsedFrame& f : sink.frames) {
            EXPECT_GE(f.info.nFrameBodyLen, 0);
            if (f.info.nFrameLen > 0) {
                EXPECT_EQ(static_cast<size_t>(f.info.nFrameLen), f.whole.size());
            }
        }
    };
    const size_t nStep = std::max<size_t>(1, bytes.size() / 40);
    // Starts with empty input. The added remainder keeps the cuts from falling on a regular grid:
    // with 4000 bytes they are at 0, 100, 202, 308 and so on.
    for (size_t nCut = 0; nCut < bytes.size(); nCut += nStep + (nCut % 7)) {
        SCOPED_TRACE("cut at " + std::to_string(nCut));
        run(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(nCut)), 997);
    }
    std::vector<size_t> spots;
    for (const std::string& m : markers)
        for (size_t i = 0; i + m.size() <= bytes.size(); ++i)
            if (std::memcmp(&bytes[i], m.data(), m.size()) == 0)
                spots.push_back(i);
    // The fixed seed makes a failing mutation come back under the same number on the next run.
    std::mt19937 rng(7);
    for (int k = 0; k < 120; ++k) {
        Bytes data = bytes;
        // Even runs aim at the 64 bytes from a marker on, where the header fields lie; odd runs,
        // or all if no marker was found, hit any position. A spot near the end can lead past the
        // data, and then the loop below changes nothing.
        size_t nAt = spots.empty() || k % 2 == 1 ? rng() % data.size()
                                                 : spots[rng() % spots.size()] + rng() % 64;
        for (int j = 0; j < 4 && nAt < data.size(); ++j, ++nAt) {
            static const uint8_t s_abyNasty[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0x10};
            // Two of three runs use values at the edges of signed and unsigned bytes, which turn
            // lengths and counts into zero, negative or huge numbers more often than random bytes
            // do.
            data[nAt] =
                k % 3 == 0 ? static_cast<uint8_t>(rng()) : s_abyNasty[rng() % sizeof(s_abyNasty)];
        }
        SCOPED_TRACE("mutation " + std::to_string(k));
        // Every fourth run goes in byte by byte, so that damaged headers are also met while they
        // are still incomplete.
        run(data, k % 4 == 0 ? 1 : 4096);
    }
}

} // namespace Vendor
} // namespace KavroTest
