/*
 * Builds small synthetic recordings in several old container layouts, feeds them to a stream
 * parser and collects what comes out. Encoded test media is cut into pictures or fixed-size
 * blocks, each piece gets a block header, and the builders join the blocks into one byte stream
 * while counting the video, audio and data blocks written. Tests can compare those counts and
 * payloads with the frames gathered by the collecting sink, which copies each frame's bytes and
 * counts inconsistent pointers. The parser can be driven directly through its class or through the
 * handle-based C functions. A last helper feeds truncated and randomly altered streams to fresh
 * parsers.
 */
#include "QJOldFixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>

#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/StreamParser.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"

using namespace Kavro::StreamParser;

namespace KavroTest {
namespace QJOldFix {

namespace {

// Writes only the low 16 bits, low byte first, so a larger value is silently cut: 0x12345 becomes
// 45 23.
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

void PutBE32(Bytes* p, uint32_t v)
{
    for (int nShift = 24; nShift >= 0; nShift -= 8)
        p->push_back(static_cast<uint8_t>(v >> nShift));
}

void PutCode(Bytes* p, uint8_t byCode)
{
    p->insert(p->end(), {0, 0, 1, byCode});
}

void Append(Bytes* p, const Bytes& more)
{
    p->insert(p->end(), more.begin(), more.end());
}

// Bytes no reader looks at; not start-code-like, so they never fake a body.
const uint8_t kFiller = 0xEE;

} // namespace

// ------------------------------------------------------------ sources

std::string MakeH264Source()
{
    // The access unit delimiters requested by aud=1 are what SplitH264 cuts on; without them it
    // would return no pictures. Turning B-frames off keeps stored order equal to display order.
    return makeMedia("qjold_src_320x240.h264",
                     {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-frames:v", "60",
                      "-c:v", "libx264", "-x264-params", "aud=1", "-g", "12", "-bf", "0",
                      "-pix_fmt", "yuv420p", "-f", "h264"});
}

std::string MakeMpeg4Source()
{
    return makeMedia("qjold_src_320x240.m4v",
                     {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-frames:v", "60",
                      "-c:v", "mpeg4", "-g", "12", "-bf", "0", "-f", "m4v", "-flags", "+bitexact"});
}

// 2.4 seconds matches the 60 pictures at 25 per second of the video sources. At 8000 one-byte
// samples per second that gives 19200 bytes.
std::string MakeAlawSource()
{
    return makeMedia("qjold_src_8k.alaw",
                     {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000", "-t", "2.4",
                      "-ac", "1", "-ar", "8000", "-f", "alaw"});
}

// Each picture runs from one delimiter to the next, and the last one to the end of the data. Bytes
// before the first delimiter are dropped, and a stream without delimiters gives an empty result.
std::vector<Picture> SplitH264(const Bytes& es)
{
    std::vector<size_t> cuts;
    std::vector<bool> keys;
    for (size_t i = 0; i + 4 < es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1)
            continue;
        // The low five bits hold the NAL unit type, so 0x65 gives 5, an IDR slice. Such a slice
        // marks the most recently opened picture as a key picture.
        const int nType = es[i + 3] & 0x1F;
        if (nType == 9) {
            // The delimiter's start code is 00 00 00 01: cut before its zero.
            cuts.push_back((i > 0 && es[i - 1] == 0) ? i - 1 : i);
            keys.push_back(false);
        } else if (nType == 5 && !keys.empty()) {
            keys.back() = true;
        }
    }
    std::vector<Picture> pictures;
    for (size_t k = 0; k < cuts.size(); ++k) {
        const size_t nEnd = k + 1 < cuts.size() ? cuts[k + 1] : es.size();
        pictures.push_back(Picture{
            Bytes(es.begin() + static_cast<long>(cuts[k]), es.begin() + static_cast<long>(nEnd)),
            keys[k]});
    }
    return pictures;
}

// A picture ends at the first start code after its VOP, whatever that code is. Sequence or group
// headers standing between two VOPs therefore go to the front of the later picture, and the
// headers at the start of the stream go with the first.
std::vector<Picture> SplitMpeg4(const Bytes& es)
{
    std::vector<Picture> pictures;
    size_t nStart = 0;
    bool bVop = false;
    bool bKey = false;
    for (size_t i = 0; i + 4 < es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1)
            continue;
        // Closing the old picture must come before the VOP test below, because the same start code
        // may both end one picture and begin the next.
        if (bVop) {
            const auto itStart = es.begin() + static_cast<long>(nStart);
            pictures.push_back(Picture{Bytes(itStart, es.begin() + static_cast<long>(i)), bKey});
            nStart = i;
            bVop = false;
        }
        if (es[i + 3] == 0xB6) {
            bVop = true;
            // The top two bits after the VOP start code are the coding type, where 0 means intra
            // coded: 0x10 gives 0 and is key, 0x50 gives 1 and is not.
            bKey = (es[i + 4] >> 6) == 0;
        }
    }
    if (nStart < es.size())
        pictures.push_back(Picture{Bytes(es.begin() + static_cast<long>(nStart), es.end()), bKey});
    return pictures;
}

// The last block may be short: 2500 bytes in steps of 1024 give 1024, 1024 and 452. nLen must not
// be zero, or the loop would never advance.
std::vector<Bytes> SplitBlocks(const Bytes& data, size_t nLen)
{
    std::vector<Bytes> blocks;
    for (size_t nAt = 0; nAt < data.size(); nAt += nLen)
        blocks.emplace_back(data.begin() + static_cast<long>(nAt),
                            data.begin() + static_cast<long>(std::min(data.size(), nAt + nLen)));
    return blocks;
}

// Returns -1 when the probe prints nothing. Text that is not a number reads as 0 through atoi, so
// the two results mean different things.
int ProbeFrameCount(const std::string& path, const std::string& format)
{
    const std::vector<std::string> lines =
        ffprobeLines(path, {"-f", format, "-count_frames", "-select_streams", "v:0",
                            "-show_entries", "stream=nb_read_frames"});
    if (lines.empty())
        return -1;
    return std::atoi(lines[0].c_str());
}

// A failed run gives an empty string, so two failures compare equal; check that a result is not
// empty before comparing it with another.
std::string FrameMd5(const std::string& path, const std::string& format)
{
    const ProcessResult result = runProcess(
        {"ffmpeg", "-nostdin", "-v", "error", "-f", format, "-i", path, "-f", "framemd5", "-"});
    return result.exitCode == 0 ? result.out : "";
}

// The process id in the name keeps test processes running side by side from overwriting each
// other's files. Reusing a name within one process replaces the earlier content. The stream is
// closed on return, so a caller can open the path at once.
std::string WriteTempFile(const std::string& name, const Bytes& bytes)
{
    const std::string path = mediaDir() + "/tmp" + std::to_string(getpid()) + "_" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
}

// ------------------------------------------------------------- blocks

Bytes AudioBlock(int nCodec, int nRateIndex, const Bytes& body, bool bLongHeader)
{
    // The 16-bit length counts the body alone; the eight extra bytes of the long header are not
    // included. A 320-byte body is stored as 40 01.
    Bytes block;
    PutCode(&block, 0xF0);
    block.push_back(static_cast<uint8_t>(nCodec));
    block.push_back(static_cast<uint8_t>(nRateIndex));
    PutLE16(&block, static_cast<uint32_t>(body.size()));
    if (bLongHeader)
        block.insert(block.end(), 8, kFiller);
    Append(&block, body);
    return block;
}

// Swapped exchanges only the code byte: an H.264 I-frame then carries 0xFC instead of 0xFD.
// NewVideoBlock still picks the header layout from bIFrame, so the long I-frame header appears
// under the other code.
uint8_t NewVideoCode(NewKind eKind, bool bIFrame, bool bH264)
{
    const bool bHighCode = (eKind == NewKind::Swapped) ? !bIFrame : bIFrame;
    if (bH264)
        return bHighCode ? 0xFD : 0xFC;
    return bHighCode ? 0xFB : 0xFA;
}

Bytes NewVideoBlock(const NewVideoHeader& head, const Bytes& body)
{
    // A negative override means the true body size is written; zero or more plants a false length
    // while the body itself stays unchanged.
    const uint32_t nLen = head.nBodyLenOverride >= 0 ? static_cast<uint32_t>(head.nBodyLenOverride)
                                                     : static_cast<uint32_t>(body.size());
    Bytes block;
    PutCode(&block, NewVideoCode(head.eKind, head.bIFrame, head.bH264));
    if (head.bIFrame) {
        block.push_back(static_cast<uint8_t>(head.nCodecSubType & 0x0F));
        // The frame rate takes the low five bits and the scan mode the three above: rate 25 with
        // mode 1 gives 0x39.
        block.push_back(static_cast<uint8_t>((head.nFrameRate & 0x1F) | (head.nScanMode << 5)));
        // Sizes are stored in units of 8 in one byte, so 320 becomes 40. A remainder is lost and
        // anything above 2040 wraps.
        block.push_back(static_cast<uint8_t>(head.nWidth / 8));
        block.push_back(static_cast<uint8_t>(head.nHeight / 8));
        PutLE32(&block, head.nPackedTime);
        PutLE32(&block, nLen & 0xFFFFFF);
    } else {
        PutLE32(&block, nLen & 0xFFFFFF);
    }
    // These bytes sit between the header and the body and are not counted in the length, making
    // the header 20 bytes for an I-frame and 12 otherwise.
    if (head.eKind == NewKind::Long)
        block.insert(block.end(), 4, kFiller);
    Append(&block, body);
    return block;
}

// nHeaderLen counts the whole header, including the four code bytes and the kind byte, so anything
// below 5 still produces 5. No body length is written into the block.
Bytes DataBlock(int nDataKind, int nHeaderLen, const Bytes& body)
{
    Bytes block;
    PutCode(&block, 0xF1);
    block.push_back(static_cast<uint8_t>(nDataKind));
    if (nHeaderLen > 5)
        block.insert(block.end(), static_cast<size_t>(nHeaderLen - 5), kFiller);
    Append(&block, body);
    return block;
}

// Fields are packed from the top as year since 2000, month, day, hour, minute and second, with the
// lower five taking 4, 5, 5, 6 and 6 bits. 2021-06-15 10:20:30 gives 0x559EA51E. Nothing is range
// checked, so an oversized field spills into its neighbour.
uint32_t PackTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond)
{
    return static_cast<uint32_t>(nYear - 2000) << 26 | static_cast<uint32_t>(nMonth) << 22 |
           static_cast<uint32_t>(nDay) << 17 | static_cast<uint32_t>(nHour) << 12 |
           static_cast<uint32_t>(nMinute) << 6 | static_cast<uint32_t>(nSecond);
}

Bytes QJPTBlock(const Bytes& body, int32_t nLenOverride)
{
    Bytes block = {'Q', 'J', 'P', 'T'};
    // INT32_MIN stands for no override, which leaves other negative lengths such as -1 available
    // to be written on purpose.
    PutLE32(&block,
            static_cast<uint32_t>(nLenOverride != INT32_MIN ? nLenOverride
                                                            : static_cast<int32_t>(body.size())));
    Append(&block, body);
    return block;
}

Bytes HBVideoBlock(const HBBlockHeader& head, const Bytes& body)
{
    Bytes block;
    PutCode(&block, 0xF2);
    block.push_back(kFiller);
    block.push_back(static_cast<uint8_t>(head.nFrameRate << 3));
    // Width and height are in units of 16, at bits 3 and 9: 320x240 gives 20 << 3 | 15 << 9, which
    // is 0x1EA0.
    PutLE16(&block, static_cast<uint32_t>((head.nWidth / 16) << 3 | (head.nHeight / 16) << 9));
    // The seconds are big-endian while the block number after them is little-endian; the order
    // differs within the same header.
    PutBE32(&block, head.nSeconds);
    PutLE32(&block, head.nNumber);
    Bytes padded = body;
    // Every block carries exactly 1024 body bytes after a 16-byte header. A short body is padded
    // with zeros, so joined bodies can be longer than the source, and a longer body would be cut.
    padded.resize(1024, 0);
    Append(&block, padded);
    return block;
}

// ------------------------------------------------------------ streams

namespace {

// Wraps around when there are more requests than blocks, so a short audio source can serve any
// number of pictures. The result is a reference into the vector or to a static block, so the
// vector must outlive its use.
const Bytes& AudioAt(const std::vector<Bytes>& audio, size_t i)
{
    static const Bytes kSilence(320, 0xD5);
    return audio.empty() ? kSilence : audio[i % audio.size()];
}

} // namespace

OldStream BuildNewStream(NewKind eKind, bool bH264, const std::vector<Picture>& pictures,
                         const std::vector<Bytes>& audio, bool bWithData)
{
    OldStream stream;
    Append(&stream.bytes, AudioBlock(14, 2, AudioAt(audio, 0)));
    ++stream.nAudio;
    for (size_t i = 0; i < pictures.size(); ++i) {
        NewVideoHeader head;
        head.eKind = eKind;
        head.bIFrame = pictures[i].bKey;
        head.bH264 = bH264;
        // The clock moves on one second for every 25 pictures, so 60 pictures span seconds 30 to
        // 32.
        head.nPackedTime = PackTime(2021, 6, 15, 10, 20, 30 + static_cast<int>(i / 25));
        Append(&stream.bytes, NewVideoBlock(head, pictures[i].bytes));
        ++stream.nVideo;
        Append(&stream.bytes, AudioBlock(14, 2, AudioAt(audio, i + 1)));
        ++stream.nAudio;
        // A data block follows the 10th, 20th and every further tenth picture, after that
        // picture's audio.
        if (bWithData && i % 10 == 9) {
            Append(&stream.bytes, DataBlock(5, 16, Bytes(40, static_cast<uint8_t>(0x30 + i % 10))));
            ++stream.nData;
        }
    }
    return stream;
}

OldStream BuildQJPTStream(const std::vector<Picture>& pictures, const std::vector<Bytes>& audio)
{
    OldStream stream;
    Append(&stream.bytes, AudioBlock(14, 2, AudioAt(audio, 0)));
    ++stream.nAudio;
    for (size_t i = 0; i < pictures.size(); ++i) {
        Append(&stream.bytes, QJPTBlock(pictures[i].bytes));
        ++stream.nVideo;
        Append(&stream.bytes, AudioBlock(14, 2, AudioAt(audio, i + 1)));
        ++stream.nAudio;
    }
    return stream;
}

// The source is cut every 1024 bytes without regard to picture borders, so one picture may span
// several blocks and one block may hold parts of two.
OldStream BuildHBStream(const Bytes& mpeg4, const std::vector<Bytes>& audio,
                        const HBOptions& options)
{
    OldStream stream;
    Append(&stream.bytes, AudioBlock(14, 2, AudioAt(audio, 0), true));
    ++stream.nAudio;
    const std::vector<Bytes> bodies = SplitBlocks(mpeg4, 1024);
    for (size_t i = 0; i < bodies.size(); ++i) {
        // The skipped block's audio is left out too. Later numbers still come from i, so the
        // stream shows a gap in the numbering, and a negative option skips nothing.
        if (static_cast<int>(i) == options.nSkipBlock)
            continue;
        HBBlockHeader head;
        head.nNumber = options.nFirstNumber + static_cast<uint32_t>(i);
        head.nSeconds = 1600000000u + static_cast<uint32_t>(i / 4);
        // Only the size in the header changes from this block on; the bodies go on with the same
        // source data.
        if (options.nChangeSizeAt >= 0 && static_cast<int>(i) >= options.nChangeSizeAt) {
            head.nWidth = 640;
            head.nHeight = 480;
        }
        Append(&stream.bytes, HBVideoBlock(head, bodies[i]));
        ++stream.nVideo;
        if (options.nAudioEvery > 0 && i % static_cast<size_t>(options.nAudioEvery) == 0) {
            Append(&stream.bytes, AudioBlock(22, 2, AudioAt(audio, i + 1), true));
            ++stream.nAudio;
        }
    }
    return stream;
}

// ------------------------------------------------------------- parsing

int COldCollectSink::OnFrame(FrameInfo* pFrame)
{
    OldFrame frame;
    // This copies the pointers, not the bytes behind them, so read the payload later from whole
    // and body rather than through info.
    frame.info = *pFrame;
    const bool bFrameOk =
        pFrame->nFrameLen >= 0 && (pFrame->pFrame != nullptr || pFrame->nFrameLen == 0);
    // A non-empty body must lie entirely inside its frame. An empty body passes with any pointer.
    const bool bBodyOk =
        pFrame->nFrameBodyLen >= 0 &&
        (pFrame->pFrameBody != nullptr || pFrame->nFrameBodyLen == 0) &&
        (pFrame->nFrameBodyLen == 0 ||
         (pFrame->pFrameBody >= pFrame->pFrame &&
          pFrame->pFrameBody + pFrame->nFrameBodyLen <= pFrame->pFrame + pFrame->nFrameLen));
    if (!bFrameOk || !bBodyOk) {
        // The frame is still recorded, with empty whole and body, so the frame count stays true
        // while the bad pointers are reported through the counter.
        ++nBadPointers;
    } else {
        if (pFrame->nFrameLen > 0)
            frame.whole.assign(pFrame->pFrame, pFrame->pFrame + pFrame->nFrameLen);
        if (pFrame->nFrameBodyLen > 0)
            frame.body.assign(pFrame->pFrameBody, pFrame->pFrameBody + pFrame->nFrameBodyLen);
    }
    frames.push_back(std::move(frame));
    return 0;
}

std::vector<OldFrame> ParsePieces(IStreamAnalzyer* pParser, const Bytes& bytes, int nPiece,
                                  bool bFlush)
{
    // Parsing works on a private copy through a mutable pointer, so the caller's bytes stay
    // unchanged. The parser must already be initialised by the caller, and nPiece must be positive
    // for the loop to advance.
    Bytes input = bytes;
    CLogicData data;
    EXPECT_EQ(0, data.Init());
    COldCollectSink sink;
    for (size_t nAt = 0; nAt < input.size(); nAt += static_cast<size_t>(nPiece)) {
        const int nLen =
            static_cast<int>(std::min<size_t>(static_cast<size_t>(nPiece), input.size() - nAt));
        // A refused piece stops the feeding, but the flush below still runs if requested.
        if (data.SetData(input.data() + nAt, nLen) != 0)
            break;
        pParser->ParseData(&data, &sink);
    }
    if (bFlush)
        pParser->Flush(&data, &sink);
    EXPECT_EQ(0, sink.nBadPointers);
    // The move is explicit because a member of a local object is not moved automatically on
    // return.
    return std::move(sink.frames);
}

std::vector<OldFrame> ParseApi(const Bytes& bytes, int nPiece, int* pnType)
{
    Bytes input = bytes;
    COldCollectSink sink;
    *pnType = 0;
    // Zero means creation failed; the type then stays 0 and no frames are returned.
    const int hParser = ParserCreateStream(0);
    EXPECT_NE(0, hParser);
    if (hParser == 0)
        return {};
    FrameInfo frame;
    auto drain = [&]() {
        while (ParserGetOneFrame(hParser, &frame) == 0)
            sink.OnFrame(&frame);
    };
    // Frames are drained after each piece, and once more after the flush for those released only
    // at the end of the stream. The type is read before the handle is destroyed.
    for (size_t nAt = 0; nAt < input.size(); nAt += static_cast<size_t>(nPiece)) {
        const int nLen =
            static_cast<int>(std::min<size_t>(static_cast<size_t>(nPiece), input.size() - nAt));
        ParserInputData(hParser, input.data() + nAt, nLen);
        drain();
    }
    ParserFlushStream(hParser);
    drain();
    ParserGetStreamType(hParser, pnType);
    ParserDestroy(hParser);
    EXPECT_EQ(0, sink.nBadPointers);
    return std::move(sink.frames);
}

// The pointers refer to elements of the given vector, so it must outlive the result and must not
// be resized meanwhile.
std::vector<const OldFrame*> Select(const std::vector<OldFrame>& frames, int nFrameType, int nState)
{
    std::vector<const OldFrame*> selected;
    for (const OldFrame& frame : frames) {
        if (frame.info.nFrameType == nFrameType && frame.info.nParseState == nState)
            selected.push_back(&frame);
    }
    return selected;
}

Bytes JoinBodies(const std::vector<const OldFrame*>& frames)
{
    Bytes joined;
    for (const OldFrame* pFrame : frames)
        Append(&joined, pFrame->body);
    return joined;
}

void CheckSurvivesDamage(const std::function<IStreamAnalzyer*()>& make, const Bytes& bytes)
{
    // Each run gets a new parser, so damage from one input cannot affect the next. The assertion
    // leaves only this lambda, and the outer loops carry on.
    auto run = [&](const Bytes& data, int nPiece) {
        std::unique_ptr<IStreamAnalzyer> pParser(make());
        ASSERT_TRUE(pParser != nullptr);
        pParser->Init();
        const std::vector<OldFrame> frames = ParsePieces(pParser.get(), data, nPiece);
        for (const OldFrame& frame : frames)
            EXPECT_GE(frame.info.nFrameLen, 1);
    };

    const size_t nStep = std::max<size_t>(1, bytes.size() / 50);
    // Adding nCut % 7 varies the step so cuts do not fall at regular offsets: with 5000 bytes they
    // start 0, 100, 202, 308. The first cut tests empty input.
    for (size_t nCut = 0; nCut < bytes.size(); nCut += nStep + (nCut % 7)) {
        SCOPED_TRACE("cut at " + std::to_string(nCut));
        run(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(nCut)), 1000);
    }

    // Block headers, where a changed byte hurts most.
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if ((bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] >= 0xF0) ||
            std::memcmp(&bytes[i], "QJPT", 4) == 0)
            starts.push_back(i);
    }
    // The fixed seed lets a failing run number be repeated with the same damage.
    std::mt19937 rng(20240612);
    for (int nRun = 0; nRun < 50; ++nRun) {
        Bytes damaged = bytes;
        const int nFlips = 1 + static_cast<int>(rng() % 8);
        for (int k = 0; k < nFlips && !damaged.empty(); ++k) {
            // Even runs aim at block headers, odd runs at any byte. Without any header found, all
            // runs fall back to any byte.
            if (nRun % 2 == 0 && !starts.empty()) {
                // The offset reaches up to 23 bytes past the block start, and the clamp keeps it
                // inside the data when a header is near the end.
                const size_t nAt =
                    std::min(damaged.size() - 1, starts[rng() % starts.size()] + rng() % 24);
                damaged[nAt] = static_cast<uint8_t>(rng());
            } else {
                damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
            }
        }
        SCOPED_TRACE("damage run " + std::to_string(nRun));
        // Piece sizes from 50 to 3049 bytes make block headers fall across piece borders in
        // varying places.
        run(damaged, 50 + static_cast<int>(rng() % 3000));
    }
}

} // namespace QJOldFix
} // namespace KavroTest
