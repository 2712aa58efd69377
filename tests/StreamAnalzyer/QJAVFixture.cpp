/*
 * Builds synthetic QJAV and WXAV byte streams, runs them through a stream parser, the C interface
 * or a file parser, and checks the delivered records with gtest. Item builders fill a frame's
 * extension, BuildFrame wraps extension and payload in header and trailer, and BuildAVStream
 * strings such frames together from split ffmpeg output. CCollectSink receives the records on
 * every parsing path and copies their bytes, since the pointers in a record refer to memory it
 * does not own. Encryption has to come before the payload check, and the check before BuildFrame,
 * because each step works on the bytes left by the one before.
 */
#include "QJAVFixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>

#include "FileAnalzyer/FileManipulate.h"
#include "FileAnalzyer/SPSmartPtr.h"
#include "StreamAnalzyer/SPAes.h"
#include "StreamAnalzyer/StreamParser.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"

using namespace Kavro::StreamParser;

namespace KavroTest {

namespace {

// Writes the low 16 bits of v, low byte first. The vector must already reach past nAt + 1, as
// nothing is grown or range-checked here.
void PutU16(Bytes* p, size_t nAt, uint32_t v)
{
    (*p)[nAt] = static_cast<uint8_t>(v);
    (*p)[nAt + 1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(Bytes* p, size_t nAt, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        (*p)[nAt + i] = static_cast<uint8_t>(v >> (8 * i));
}

void Append(Bytes* p, const Bytes& more)
{
    p->insert(p->end(), more.begin(), more.end());
}

// A null source or a length of zero or less leaves the destination as it was, which is empty for a
// new ParsedFrame.
void CopyOut(const uint8_t* pSrc, int nLen, Bytes* pDst)
{
    if (pSrc != nullptr && nLen > 0)
        pDst->assign(pSrc, pSrc + nLen);
}

} // namespace

// Packs from the top bit down: 6 bits of year since 2000, 4 of month, 5 of day, 5 of hour, 6 of
// minute, 6 of second. Nothing is masked, so a year outside 2000 to 2063 or another oversized
// field spoils its neighbours. With seconds in the lowest bits, adding 1 to the packed value is
// one second later, as long as the field stays below 60.
uint32_t PackDateTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond)
{
    return (static_cast<uint32_t>(nYear - 2000) << 26) | (static_cast<uint32_t>(nMonth) << 22) |
           (static_cast<uint32_t>(nDay) << 17) | (static_cast<uint32_t>(nHour) << 12) |
           (static_cast<uint32_t>(nMinute) << 6) | static_cast<uint32_t>(nSecond);
}

// Bitwise reflected CRC-32: start from all ones, shift right, invert at the end. Empty input gives
// 0, which is also what inverting the untouched start value would give.
uint32_t RefCrc32(const uint8_t* pData, size_t nLen)
{
    if (nLen == 0)
        return 0;
    uint32_t nCrc = 0xFFFFFFFFu;
    for (size_t i = 0; i < nLen; ++i) {
        nCrc ^= pData[i];
        // 0u - (nCrc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial
        // is mixed in without a branch.
        for (int k = 0; k < 8; ++k)
            nCrc = (nCrc >> 1) ^ (0xEDB88320u & (0u - (nCrc & 1u)));
    }
    return ~nCrc;
}

// Sums the data as little-endian 32-bit words, modulo 2^32. A short last word is filled up with
// zero bytes: 01 00 00 00 02 gives 1 + 2 = 3.
uint32_t RefWordSum(const uint8_t* pData, size_t nLen)
{
    uint32_t nSum = 0;
    for (size_t i = 0; i < nLen; i += 4) {
        uint32_t nWord = 0;
        for (size_t k = 0; k < 4 && i + k < nLen; ++k)
            nWord |= static_cast<uint32_t>(pData[i + k]) << (8 * k);
        nSum += nWord;
    }
    return nSum;
}

// Fewer than two bytes give 0 by rule, so the single byte 5A yields 0 and not 5A.
uint8_t RefByteXor(const uint8_t* pData, size_t nLen)
{
    if (nLen < 2)
        return 0;
    uint8_t nXor = 0;
    for (size_t i = 0; i < nLen; ++i)
        nXor ^= pData[i];
    return nXor;
}

// The short form stores each side divided by 8 in one byte, so both sides must be multiples of 8
// below 2048: 320x240 becomes 40 and 30. Otherwise the long form holds the plain values in 16
// bits; 1922x1080 takes it because 1922 is not a multiple of 8.
Bytes ItemPictureSize(int nWidth, int nHeight, int nScanCode)
{
    if (nWidth % 8 == 0 && nHeight % 8 == 0 && nWidth < 2048 && nHeight < 2048)
        return {0x80, static_cast<uint8_t>(nScanCode), static_cast<uint8_t>(nWidth / 8),
                static_cast<uint8_t>(nHeight / 8)};
    Bytes item = {0x82, static_cast<uint8_t>(nScanCode), 0, 0, 0, 0, 0, 0};
    PutU16(&item, 4, nWidth);
    PutU16(&item, 6, nHeight);
    return item;
}

Bytes ItemVideoCodec(int nCode, int nFrameRate)
{
    return {0x81, 0, static_cast<uint8_t>(nCode), static_cast<uint8_t>(nFrameRate)};
}

Bytes ItemAudio(int nChannels, int nCodec, int nRateIndex)
{
    return {0x83, static_cast<uint8_t>(nChannels), static_cast<uint8_t>(nCodec),
            static_cast<uint8_t>(nRateIndex)};
}

// The payload passed in must be the one that goes into the frame, already encrypted if it is to
// be. The value sits unaligned in bytes 1 to 4 and the kind in byte 7; a kind other than 0, 1 or 2
// gets the value 0.
Bytes ItemPayloadCheck(int nKind, const Bytes& payload)
{
    uint32_t nValue = 0;
    if (nKind == 0)
        nValue = RefWordSum(payload.data(), payload.size());
    else if (nKind == 1)
        nValue = RefByteXor(payload.data(), payload.size());
    else if (nKind == 2)
        nValue = RefCrc32(payload.data(), payload.size());
    Bytes item = {0x88, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(nKind)};
    PutU32(&item, 1, nValue);
    return item;
}

Bytes ItemEncrypted(int nKindByte, uint16_t wOffset, uint32_t nLen)
{
    Bytes item = {0x95, static_cast<uint8_t>(nKindByte), 0, 0, 0, 0, 0, 0};
    PutU16(&item, 2, wOffset);
    PutU32(&item, 4, nLen);
    return item;
}

// The length covers the 24-byte header, extension, payload and 8-byte trailer, and is written in
// both header and trailer. The extension's own length has one byte, at offset 22, so it must not
// exceed 255 bytes or PayloadOffset would land in the wrong place.
Bytes BuildFrame(const FrameParts& parts)
{
    const size_t nTotal = 24 + parts.ext.size() + parts.payload.size() + 8;
    Bytes frame(24, 0);
    std::memcpy(frame.data(), parts.eMagic == FrameMagic::QJAV ? "QJAV" : "WXAV", 4);
    frame[4] = parts.byType;
    frame[5] = parts.bySubType;
    frame[6] = 1;
    frame[7] = 0;
    PutU32(&frame, 8, parts.nSequence);
    PutU32(&frame, 12, static_cast<uint32_t>(nTotal));
    PutU32(&frame, 16, parts.nDateTime);
    PutU16(&frame, 20, parts.wTimeStamp);
    frame[22] = static_cast<uint8_t>(parts.ext.size());
    // Has to follow the last header write, since the sum covers bytes 0 to 22, including the
    // extension length just stored.
    FixHeaderSum(frame.data());
    Append(&frame, parts.ext);
    Append(&frame, parts.payload);
    Bytes trailer(8, 0);
    std::memcpy(trailer.data(), parts.eMagic == FrameMagic::QJAV ? "qjav" : "wxav", 4);
    PutU32(&trailer, 4, static_cast<uint32_t>(nTotal));
    Append(&frame, trailer);
    return frame;
}

// Adds up bytes 0 to 22 modulo 256 and stores the result in byte 23, so the pointer must have 24
// writable bytes behind it. The old byte 23 does not take part, so calling it twice changes
// nothing.
void FixHeaderSum(uint8_t* pFrame)
{
    uint8_t bySum = 0;
    for (int i = 0; i < 23; ++i)
        bySum = static_cast<uint8_t>(bySum + pFrame[i]);
    pFrame[23] = bySum;
}

size_t PayloadOffset(const Bytes& frame)
{
    return 24 + frame[22];
}

// An offset at or past the end, or fewer than 16 bytes left after the cut, leaves the data
// unchanged. Offset 8 and length 100 in 200 bytes select bytes 8 to 107, of which six whole
// blocks, 96 bytes, are encrypted. The ASSERT macros leave just this function, so a caller runs on
// after a failure here.
void EncryptRegion(Bytes* pData, size_t nOffset, size_t nLen, const uint8_t* pKey, int nKeyLen)
{
    if (nOffset >= pData->size())
        return;
    // The check above keeps this subtraction from wrapping, and the cut lets a length of
    // 0xFFFFFFFF mean up to the end.
    nLen = std::min(nLen, pData->size() - nOffset);
    CSPAes aes;
    ASSERT_TRUE(aes.SetKey(pKey, nKeyLen));
    if (nLen < 16)
        return;
    Bytes out(nLen);
    int nOut = static_cast<int>(nLen);
    ASSERT_TRUE(aes.Encrypt(pData->data() + nOffset, static_cast<int>(nLen), out.data(), &nOut));
    std::memcpy(pData->data() + nOffset, out.data(), nOut);
}

std::string MakeH264Source()
{
    return makeMedia("qjav_src_320x240_25.h264",
                     {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-frames:v", "100",
                      "-c:v", "libx264", "-x264-params", "aud=1", "-g", "30", "-bf", "0",
                      "-pix_fmt", "yuv420p", "-f", "h264"});
}

// 4 seconds at 8000 one-byte samples are 32000 bytes, which SplitAudioBlocks turns into 100
// blocks, one for each picture.
std::string MakeAlawSource()
{
    return makeMedia("qjav_src_8k.alaw",
                     {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000", "-t", "4", "-ac",
                      "1", "-ar", "8000", "-f", "alaw"});
}

std::string MakeMulawSource()
{
    return makeMedia("qjav_src_8k.mulaw",
                     {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=8000", "-t", "4", "-ac",
                      "1", "-ar", "8000", "-f", "mulaw"});
}

// Looks for 00 00 01 and reads the NAL type from the low five bits of the next byte: 9 is a
// delimiter and starts a new unit, 5 is an IDR slice and marks the current unit as key. Without a
// delimiter the whole input becomes one unit; empty input gives none.
std::vector<AccessUnit> SplitH264AccessUnits(const Bytes& es)
{
    std::vector<AccessUnit> units;
    size_t nUnitStart = 0;
    bool bKey = false;
    for (size_t i = 0; i + 3 < es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1)
            continue;
        const int nType = es[i + 3] & 0x1F;
        if (nType == 9) {
            // A zero in front of 00 00 01 belongs to a four-byte start code, so the cut moves back
            // one byte and the zero goes to the new unit, not to the end of the previous one.
            const size_t nCodeStart = (i > 0 && es[i - 1] == 0) ? i - 1 : i;
            // False for a delimiter at the very start, which would otherwise produce an empty
            // first unit.
            if (nCodeStart > nUnitStart) {
                units.push_back({Bytes(es.begin() + nUnitStart, es.begin() + nCodeStart), bKey});
                bKey = false;
            }
            nUnitStart = nCodeStart;
        } else if (nType == 5) {
            bKey = true;
        }
        // Together with the loop's own step this passes the three start code bytes and resumes at
        // the NAL header.
        i += 2;
    }
    if (nUnitStart < es.size())
        units.push_back({Bytes(es.begin() + nUnitStart, es.end()), bKey});
    return units;
}

// A rest shorter than 320 bytes is dropped: 1000 bytes give three blocks and lose the last 40.
std::vector<Bytes> SplitAudioBlocks(const Bytes& samples)
{
    std::vector<Bytes> blocks;
    const size_t nBlock = 320; // 40 ms at 8000 one-byte samples per second
    for (size_t i = 0; i + nBlock <= samples.size(); i += nBlock)
        blocks.emplace_back(samples.begin() + i, samples.begin() + i + nBlock);
    return blocks;
}

uint32_t AVStreamBaseDateTime()
{
    return PackDateTime(2021, 6, 15, 10, 20, 30);
}

namespace {

// Encrypts (when asked) and adds the check item, as the writer does.
void FinishPayload(FrameParts* pParts, const AVStreamOptions& options)
{
    // Runs before the check item is made, so that the check covers the payload as stored in the
    // frame.
    if (options.pKey != nullptr) {
        EncryptRegion(&pParts->payload, options.wEncryptOffset, options.nEncryptLen, options.pKey,
                      options.nKeyLen);
    }
    if (options.nCheckKind >= 0)
        Append(&pParts->ext, ItemPayloadCheck(options.nCheckKind, pParts->payload));
    // Carries the requested length, not the one EncryptRegion cut to the payload, so the default
    // appears in the item as 0xFFFFFFFF.
    if (options.pKey != nullptr)
        Append(&pParts->ext, ItemEncrypted(0, options.wEncryptOffset, options.nEncryptLen));
}

} // namespace

// The longer input sets the number of rounds; once the shorter one runs out, frames of the other
// kind follow alone. frameStarts and clearPayloads grow together, so the same index in both means
// the same frame.
AVStream BuildAVStream(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio,
                       const AVStreamOptions& options)
{
    AVStream stream;
    const size_t nCount = std::max(video.size(), audio.size());
    for (size_t i = 0; i < nCount; ++i) {
        // Moves on one second every 25 rounds, added straight to the packed value: round 99 gives
        // 10:20:33. The seconds field starts at 30, so it holds for fewer than 750 rounds.
        const uint32_t nDateTime = AVStreamBaseDateTime() + static_cast<uint32_t>(i / 25);
        if (i < video.size()) {
            FrameParts parts;
            parts.eMagic = options.eMagic;
            parts.byType = video[i].bKey ? 0xFD : 0xFC;
            parts.nSequence = static_cast<uint32_t>(i + 1);
            parts.nDateTime = nDateTime;
            // Kept to 16 bits, so it wraps from round 1639 on, where 65560 becomes 24. The
            // 100-round streams end at 3960.
            parts.wTimeStamp = static_cast<uint16_t>(40 * i);
            if (video[i].bKey) {
                Append(&parts.ext, ItemPictureSize(320, 240));
                Append(&parts.ext, ItemVideoCodec(8, 25));
            }
            parts.payload = video[i].bytes;
            // Copied before FinishPayload, which encrypts parts.payload in place.
            stream.clearPayloads.push_back(parts.payload);
            FinishPayload(&parts, options);
            // The stream's size before the append is the offset of the frame about to be added.
            stream.frameStarts.push_back(stream.bytes.size());
            Append(&stream.bytes, BuildFrame(parts));
        }
        if (i < audio.size()) {
            FrameParts parts;
            parts.eMagic = options.eMagic;
            parts.byType = 0xF0;
            parts.nSequence = static_cast<uint32_t>(i + 1);
            parts.nDateTime = nDateTime;
            parts.wTimeStamp = static_cast<uint16_t>(40 * i);
            Append(&parts.ext, ItemAudio(1, options.nAudioCodec, 2));
            parts.payload = audio[i];
            stream.clearPayloads.push_back(parts.payload);
            FinishPayload(&parts, options);
            stream.frameStarts.push_back(stream.bytes.size());
            Append(&stream.bytes, BuildFrame(parts));
        }
    }
    return stream;
}

// Counts broken pointer or length rules in nBadPointers instead of failing, so the caller decides
// what they mean; one record can add more than one. The copied info keeps the original pointers,
// so later code should read body, whole and the ext copies.
int CCollectSink::OnFrame(FrameInfo* pFrame)
{
    ParsedFrame parsed;
    std::memcpy(static_cast<void*>(&parsed.info), pFrame, sizeof(FrameInfo));
    const uint8_t* pBegin = pFrame->pFrame;
    // A negative length is taken as 0, so the end never lies before the start.
    const uint8_t* pEnd = pBegin == nullptr ? nullptr : pBegin + std::max(pFrame->nFrameLen, 0);
    // A record that reports lost frames has no bytes of its own to show, so it is excused from the
    // minimum length of 1.
    if (pFrame->nFrameLen < 1 && pFrame->nParseState != PARSE_STATE_LOST_FRAMES)
        ++nBadPointers;
    CopyOut(pFrame->pFrame, pFrame->nFrameLen, &parsed.whole);
    if (pFrame->pFrameBody != nullptr && pFrame->nFrameBodyLen > 0) {
        // A body that starts before the frame or runs past its end is counted and not copied,
        // leaving the parsed body empty.
        if (pBegin == nullptr || pFrame->pFrameBody < pBegin ||
            pFrame->pFrameBody + pFrame->nFrameBodyLen > pEnd)
            ++nBadPointers;
        else
            CopyOut(pFrame->pFrameBody, pFrame->nFrameBodyLen, &parsed.body);
    }
    if (pFrame->nFrameBodyLen < 0)
        ++nBadPointers;
    CopyOut(pFrame->pExt9CData, pFrame->wExt9CLen, &parsed.ext9C);
    CopyOut(pFrame->pExtB0Data, pFrame->byExtB0Len, &parsed.extB0);
    CopyOut(pFrame->pExtB1Data, pFrame->byExtB1Len, &parsed.extB1);
    frames.push_back(std::move(parsed));
    return 0;
}

// nPiece must be above 0, or the loop would not advance; 10 bytes in pieces of 4 arrive as 4, 4
// and 2. Input and CLogicData end with this call, so pointers in the returned infos must not be
// followed.
std::vector<ParsedFrame> ParseInPieces(IStreamAnalzyer* pParser, const Bytes& bytes, int nPiece,
                                       bool bFlush, int* pnBadPointers)
{
    Bytes input = bytes; // the parser may decrypt in place
    CLogicData data;
    EXPECT_EQ(0, data.Init());
    CCollectSink sink;
    for (size_t nAt = 0; nAt < input.size(); nAt += nPiece) {
        const int nLen = static_cast<int>(std::min<size_t>(nPiece, input.size() - nAt));
        if (data.SetData(input.data() + nAt, nLen) != 0)
            break;
        pParser->ParseData(&data, &sink);
    }
    if (bFlush)
        pParser->Flush(&data, &sink);
    // With a counter from the caller, bad pointers are handed back for it to judge; without one
    // they fail the test here.
    if (pnBadPointers != nullptr)
        *pnBadPointers = sink.nBadPointers;
    else
        EXPECT_EQ(0, sink.nBadPointers);
    // frames is a member of a local object, which a plain return would copy rather than move.
    return std::move(sink.frames);
}

// The key is set before any input. Frames are drained after each piece and again after the flush,
// which can release what was held back; the type query and the destroy come last because they need
// the live handle.
std::vector<ParsedFrame> ParseThroughApi(const Bytes& bytes, int nPiece, const uint8_t* pKey,
                                         int nKeyLen)
{
    Bytes input = bytes;
    CCollectSink sink;
    const int hParser = ParserCreateStream(0);
    if (hParser == 0)
        return {};
    if (pKey != nullptr) {
        EXPECT_EQ(0, ParserSetKey(hParser, 1, pKey, nKeyLen));
    }
    FrameInfo frame;
    auto drain = [&]() {
        while (ParserGetOneFrame(hParser, &frame) == 0)
            sink.OnFrame(&frame);
    };
    for (size_t nAt = 0; nAt < input.size(); nAt += nPiece) {
        const int nLen = static_cast<int>(std::min<size_t>(nPiece, input.size() - nAt));
        ParserInputData(hParser, input.data() + nAt, nLen);
        drain();
    }
    ParserFlushStream(hParser);
    drain();
    int nType = 0;
    EXPECT_EQ(0, ParserGetStreamType(hParser, &nType));
    EXPECT_NE(0, nType);
    ParserDestroy(hParser);
    EXPECT_EQ(0, sink.nBadPointers);
    return std::move(sink.frames);
}

// The process id in the name keeps test processes running side by side apart, while the same name
// within one process overwrites the earlier file. The stream is closed when the function returns,
// so the caller can read the file at once, and it has to delete it.
std::string WriteTempFile(const std::string& name, const Bytes& bytes)
{
    const std::string path = mediaDir() + "/tmp" + std::to_string(getpid()) + "_" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string FrameMd5(const std::string& path)
{
    const ProcessResult result = runProcess(
        {"ffmpeg", "-nostdin", "-v", "error", "-f", "h264", "-i", path, "-f", "framemd5", "-"});
    return result.exitCode == 0 ? result.out : "";
}

// The result points into the frames passed in and is valid only while that vector lives unchanged.
// Order is kept, so entry i is the i-th good record of that type.
std::vector<const ParsedFrame*> SelectFrames(const std::vector<ParsedFrame>& frames, int nFrameType)
{
    std::vector<const ParsedFrame*> selected;
    for (const ParsedFrame& frame : frames) {
        if (frame.info.nFrameType == nFrameType && frame.info.nParseState == PARSE_STATE_OK)
            selected.push_back(&frame);
    }
    return selected;
}

void CheckAVStreamResult(const std::vector<ParsedFrame>& frames, int nStreamType,
                         int nAudioEncodeType, const std::string& h264Path)
{
    for (const ParsedFrame& frame : frames)
        EXPECT_EQ(PARSE_STATE_OK, frame.info.nParseState) << "sequence " << frame.info.nSequence;

    const std::vector<const ParsedFrame*> video = SelectFrames(frames, FRAME_TYPE_VIDEO);
    const std::vector<std::string> packets =
        ffprobeLines(h264Path, {"-show_entries", "packet=size,flags"});
    // These two must be fatal, as the loop reads packets[i] for every video record.
    ASSERT_EQ(100u, video.size());
    ASSERT_EQ(100u, packets.size());
    Bytes joined;
    for (size_t i = 0; i < video.size(); ++i) {
        const FrameInfo& info = video[i]->info;
        SCOPED_TRACE("video frame " + std::to_string(i));
        const size_t nComma = packets[i].find(',');
        ASSERT_NE(std::string::npos, nComma);
        EXPECT_EQ(std::stoi(packets[i].substr(0, nComma)), info.nFrameBodyLen);
        const bool bKey = packets[i].find('K', nComma) != std::string::npos;
        EXPECT_EQ(bKey ? FRAME_SUBTYPE_I : FRAME_SUBTYPE_P, info.nFrameSubType);
        EXPECT_EQ(nStreamType, info.nStreamType);
        EXPECT_EQ(ENCODE_VIDEO_H264, info.nEncodeType);
        EXPECT_EQ(1, info.nCodecSubType);
        // BuildAVStream puts size and codec items into key frames alone, yet every record is
        // checked, so the parser has to carry these values over to the P frames that follow.
        EXPECT_EQ(320, info.nWidth);
        EXPECT_EQ(240, info.nHeight);
        EXPECT_EQ(25, info.nFrameRate);
        EXPECT_EQ(static_cast<int>(40 * i), info.nTimeStamp);
        EXPECT_EQ(static_cast<int>(i + 1), info.nSequence);
        EXPECT_EQ(2021, info.stDateTime.nYear);
        EXPECT_EQ(6, info.stDateTime.nMonth);
        EXPECT_EQ(15, info.stDateTime.nDay);
        EXPECT_EQ(10, info.stDateTime.nHour);
        EXPECT_EQ(20, info.stDateTime.nMinute);
        EXPECT_EQ(30 + static_cast<int>(i / 25), info.stDateTime.nSecond);
        EXPECT_EQ(0, info.stDateTime.nMilliSecond);
        Append(&joined, video[i]->body);
    }

    const std::vector<const ParsedFrame*> audio = SelectFrames(frames, FRAME_TYPE_AUDIO);
    EXPECT_EQ(100u, audio.size());
    for (size_t i = 0; i < audio.size(); ++i) {
        const FrameInfo& info = audio[i]->info;
        SCOPED_TRACE("audio frame " + std::to_string(i));
        EXPECT_EQ(8000, info.nSampleRate);
        EXPECT_EQ(nAudioEncodeType, info.nEncodeType);
        EXPECT_EQ(1, info.nChannels);
        EXPECT_EQ(16, info.nBitsPerSample);
        EXPECT_EQ(320, info.nFrameBodyLen);
        EXPECT_EQ(static_cast<int>(40 * i), info.nTimeStamp);
        EXPECT_EQ(static_cast<int>(i + 1), info.nSequence);
    }

    // The payloads joined are the source stream: ffmpeg decodes the same frames.
    const std::string joinedPath = WriteTempFile("qjav_joined.h264", joined);
    const std::string expected = FrameMd5(h264Path);
    // FrameMd5 returns an empty string on failure, so without this check two failed runs would
    // compare as equal.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(expected, FrameMd5(joinedPath));
    unlink(joinedPath.c_str());
    EXPECT_EQ(readFile(h264Path), joined);
}

int IndexFile(IFileAnalzyer* pParser, const std::string& path, IIndexCallBack* pSink)
{
    CSPSmartPtr<IFileManipulate> file = CreateFileManip(path.c_str(), FILE_MANIP_READ);
    EXPECT_TRUE(static_cast<bool>(file));
    return pParser->ParseFile(&file, pSink);
}

// Indexing has to finish before the entries can be counted and read. Each frame is copied through
// CCollectSink right after it is fetched, so indexes[i] and frames[i] describe the same entry.
FileParseResult ParseFileAndReadBack(IFileAnalzyer* pParser, const std::string& path)
{
    FileParseResult result;
    CStatisticsSink sink;
    result.nResult = IndexFile(pParser, path, &sink);
    result.nFinishCalls = sink.nFinishCalls;
    result.statistics = sink.statistics;
    int nCount = 0;
    EXPECT_EQ(0, pParser->GetIndexCount(-1, &nCount));
    CCollectSink copies;
    for (int i = 0; i < nCount; ++i) {
        IndexInfo index = {};
        FrameInfo frame = {};
        EXPECT_EQ(0, pParser->GetFrameByIndex(i, &index, &frame)) << i;
        EXPECT_EQ(i, index.nIndex);
        result.indexes.push_back(index);
        copies.OnFrame(&frame);
    }
    EXPECT_EQ(0, copies.nBadPointers);
    result.frames = std::move(copies.frames);
    return result;
}

// A const at namespace scope is local to its source file by default; the extern declaration in the
// header is what lets other tests link to it.
const uint8_t kTestKey16[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

namespace {

// The standard fixes the output of mt19937, so a seed gives the same bytes on every platform.
Bytes PseudoRandomBytes(size_t nLen, uint32_t nSeed)
{
    std::mt19937 rng(nSeed);
    Bytes bytes(nLen);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(rng());
    return bytes;
}

// A 12-byte head of kind, CRC-32 and length, then the data; the CRC covers the data alone. pszKind
// needs at least four characters. The text hello makes a block of 17 bytes.
Bytes InnerBlock(const char* pszKind, const Bytes& data)
{
    Bytes block(12, 0);
    std::memcpy(block.data(), pszKind, 4);
    PutU32(&block, 4, RefCrc32(data.data(), data.size()));
    PutU32(&block, 8, static_cast<uint32_t>(data.size()));
    Append(&block, data);
    return block;
}

} // namespace

// One FrameParts is reused for all seven frames, so a field keeps its value until it is set again;
// this is why bySubType goes back to 0 and ext is cleared further down. Video frames are numbered
// 1 to 4, and the audio, text and data frames 1 to 3 on their own count.
Bytes BuildItemRichStream(FrameMagic eMagic)
{
    Bytes stream;
    FrameParts parts;
    parts.eMagic = eMagic;
    parts.nDateTime = AVStreamBaseDateTime();

    // An I frame carrying every item the parser reads.
    parts.byType = 0xFD;
    parts.nSequence = 1;
    parts.payload = PseudoRandomBytes(300, 1);
    parts.ext = ItemPictureSize(1922, 1080, 1);
    Append(&parts.ext, ItemVideoCodec(8, 30));
    Append(&parts.ext, {0x85, 1, 2, 3, 0x8A, 0, 8, 0, 0x34, 0x12, 0x78, 0x56, 0x8B, 9, 0, 0});
    Append(&parts.ext,
           {0x91, 4, 5, 6, 0, 0, 0, 0, 0x92, 0, 1, 0, 2, 0, 0, 0, 0x93, 7, 8, 9, 10, 0, 0, 0});
    Bytes grid = {0x99, 1, 1, 0x40, 0x01, 0xF0, 0x00, 0};
    Append(&grid, Bytes(16, 0x33));
    Append(&parts.ext, grid);
    Append(&parts.ext, {0x9A, 1, 2, 0, 3, 0, 4, 0, 0x9B, 1, 2, 3, 4, 0, 0, 0});
    Append(&parts.ext, {0x9C, 1, 2, 3, 5, 0, 0, 1, 'd', 'a', 't', 'a', '!'});
    Append(&parts.ext, {0xA0, 0, 0xFA, 0x00});
    // In items B0 to B4 byte 1 equals the whole item's length, here 12, so it must change along
    // with the data.
    Append(&parts.ext, {0xB0, 12, 0x11, 0x22, 0, 0, 0, 4, 'b', '0', 'b', '0'});
    Append(&parts.ext, {0xB1, 6, 'b', '1', 'b', '1'});
    Append(&parts.ext, {0xB2, 4, 1, 0});
    Append(&parts.ext, {0xB3, 8, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
    Bytes region = {0xB4, 20, 2, 1};
    Append(&region, Bytes(16, 0x44));
    Append(&parts.ext, region);
    Append(&parts.ext, {0x86, 0, 0, 0, 0xC5, 6, 0, 0, 0, 0});
    // Ends the extension at 177 bytes, within the 255 that the header's length byte can hold. Kind
    // 0 is used here, 2 and 1 in the next two frames, so the stream covers all three checks.
    Append(&parts.ext, ItemPayloadCheck(0, parts.payload));
    Append(&stream, BuildFrame(parts));

    // A P frame with an encrypted region.
    parts.byType = 0xFC;
    parts.nSequence = 2;
    parts.payload = PseudoRandomBytes(200, 2);
    EncryptRegion(&parts.payload, 8, 100, kTestKey16, 16);
    parts.ext = ItemPayloadCheck(2, parts.payload);
    Append(&parts.ext, ItemEncrypted(0, 8, 100));
    Append(&stream, BuildFrame(parts));

    // Audio with a bit rate.
    parts.byType = 0xF0;
    parts.nSequence = 1;
    parts.payload = PseudoRandomBytes(320, 3);
    parts.ext = {0x8C, 8, 1, 14, 2, 1, 0, 0};
    Append(&parts.ext, ItemPayloadCheck(1, parts.payload));
    Append(&stream, BuildFrame(parts));

    // A text block, a raw data frame with item 0x94, a JPEG picture marked
    // as encrypted as a whole, a B frame.
    parts.byType = 0xF1;
    parts.bySubType = 6;
    parts.nSequence = 2;
    parts.payload = InnerBlock("TEXT", {'h', 'e', 'l', 'l', 'o'});
    parts.ext.clear();
    Append(&stream, BuildFrame(parts));
    parts.byType = 0x55;
    parts.bySubType = 3;
    parts.nSequence = 3;
    parts.payload = PseudoRandomBytes(40, 4);
    parts.ext = {0x94, 1, 2, 0};
    Append(&stream, BuildFrame(parts));
    parts.byType = 0xFB;
    parts.bySubType = 0;
    parts.nSequence = 3;
    parts.payload = PseudoRandomBytes(64, 5);
    parts.ext = {0x89, 0, 0, 0};
    Append(&stream, BuildFrame(parts));
    parts.byType = 0xFE;
    parts.nSequence = 4;
    parts.payload = PseudoRandomBytes(50, 6);
    parts.ext.clear();
    Append(&stream, BuildFrame(parts));
    return stream;
}

// Every run gets a new parser from make, so no state passes from one damaged input to the next.
// The ASSERT inside the lambda ends that run, not the whole function.
void CheckSurvivesDamage(const std::function<IStreamAnalzyer*()>& make, const Bytes& bytes)
{
    auto run = [&](const Bytes& data, int nPiece, bool bKey) {
        std::unique_ptr<IStreamAnalzyer> pParser(make());
        ASSERT_TRUE(pParser != nullptr);
        if (bKey)
            pParser->SetKey(1, kTestKey16, 16);
        int nBad = 0;
        const std::vector<ParsedFrame> frames =
            ParseInPieces(pParser.get(), data, nPiece, true, &nBad);
        EXPECT_EQ(0, nBad);
        int64_t nCovered = 0;
        for (const ParsedFrame& frame : frames) {
            if (frame.info.nParseState == PARSE_STATE_LOST_FRAMES)
                continue;
            EXPECT_GE(frame.info.nFrameLen, 1);
            nCovered += frame.info.nFrameLen;
        }
        // Delivered frames never overlap.
        EXPECT_LE(nCovered, static_cast<int64_t>(data.size()));
    };

    // Gives at most about 60 cuts, and a step of at least 1 so that the loop advances. The nCut %
    // 7 part makes the distances uneven: 1500 bytes are cut at 0, 25, 54, 84 and so on. Cut 0
    // tests empty input.
    const size_t nStep = std::max<size_t>(1, bytes.size() / 60);
    for (size_t nCut = 0; nCut < bytes.size(); nCut += nStep + (nCut % 7)) {
        SCOPED_TRACE("cut at " + std::to_string(nCut));
        run(Bytes(bytes.begin(), bytes.begin() + nCut), 1000, nCut % 2 == 0);
    }

    // Frame starts, where a changed byte hurts most.
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (std::memcmp(&bytes[i], "QJAV", 4) == 0 || std::memcmp(&bytes[i], "WXAV", 4) == 0)
            starts.push_back(i);
    }
    // A fixed seed makes a failing run repeatable. All runs draw from one sequence, so an added or
    // removed draw changes the damage in every later run.
    std::mt19937 rng(20240611);
    for (int nRun = 0; nRun < 60; ++nRun) {
        Bytes damaged = bytes;
        const int nFlips = 1 + static_cast<int>(rng() % 8);
        for (int k = 0; k < nFlips && !damaged.empty(); ++k) {
            if (nRun % 2 == 0 && !starts.empty()) {
                // Into a header or its items; every third run keeps the
                // header's checksum right, so the changed lengths are used.
                const size_t nStart = starts[rng() % starts.size()];
                // Reaches the 24 header bytes and the 40 behind them, held to the last byte when
                // the frame start lies near the end.
                const size_t nAt = std::min(damaged.size() - 1, nStart + rng() % 64);
                damaged[nAt] = static_cast<uint8_t>(rng());
                // Inside the even-run branch this holds for runs 0, 6, 12 and so on. The length
                // check is needed because the sum is written to byte 23 of the header.
                if (nRun % 3 == 0 && nStart + 24 <= damaged.size())
                    FixHeaderSum(&damaged[nStart]);
            } else {
                damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
            }
        }
        SCOPED_TRACE("damage run " + std::to_string(nRun));
        // Pieces run from 50 to 3049 bytes, so headers get split at varying places. The key goes
        // to the odd runs, which are the ones damaged anywhere in the stream.
        run(damaged, 50 + static_cast<int>(rng() % 3000), nRun % 2 == 1);
    }
}

} // namespace KavroTest
