// CWavStream and CWavFile over WAV files made by ffmpeg (16-bit stereo PCM,
// IMA ADPCM) and hand-made headers: frames cover every data byte, encode
// types name only what the samples are, split headers, damaged copies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "StreamAnalzyer/ContainerTestSupport.h"
#include "StreamAnalzyer/StreamTypeDetector.h"
#include "StreamAnalzyer/WAV/WavFile.h"
#include "StreamAnalzyer/WAV/WavStream.h"
#include "common/TestMedia.h"

using namespace Kavro::StreamParser;
using namespace KavroTest;

namespace {

// Checks the WAV parser on generated recordings and on headers built byte by byte, in stream mode
// and in file mode. A header builder and a small chunk walker supply the input and the expected
// sample bytes. The stream is then fed to a fresh parser in pieces of several sizes, and the
// joined frame bodies or their lengths are compared with what went in. File mode indexes the same
// recording and reads it back, which must give the same bytes. Later cases alter a good recording
// and use ffprobe's byte count as the reference.
typedef std::vector<uint8_t> Bytes;

// Appends the low n bytes of v, least significant first: 0x1234 with n = 2 gives 34 12. Keep n at
// 4 or less, since a 32-bit value cannot be shifted by 32.
void PutLE(Bytes* p, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        p->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The canonical 44-byte header.
Bytes Header(int nTag, int nChannels, uint32_t nRate, int nBlockAlign, int nBits, uint32_t nDataLen)
{
    Bytes h = {'R', 'I', 'F', 'F'};
    // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for
    // the data chunk header make 36. With a data size of 0xFFFFFFFF the unsigned sum wraps to 35.
    PutLE(&h, 36 + nDataLen, 4);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLE(&h, 16, 4);
    PutLE(&h, static_cast<uint32_t>(nTag), 2);
    PutLE(&h, static_cast<uint32_t>(nChannels), 2);
    PutLE(&h, nRate, 4);
    // Bytes per second, so 44100 Hz with 4-byte blocks gives 176400.
    PutLE(&h, nRate * static_cast<uint32_t>(nBlockAlign), 4);
    PutLE(&h, static_cast<uint32_t>(nBlockAlign), 2);
    PutLE(&h, static_cast<uint32_t>(nBits), 2);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    // Only the declared size is written here. Callers append the samples themselves, so a test can
    // make the declared and the real length differ.
    PutLE(&h, nDataLen, 4);
    return h;
}

// The data chunk of a RIFF file, walked chunk by chunk, and where its bytes begin.
Bytes DataChunk(const Bytes& file, size_t* pnOffset)
{
    // The first chunk follows "RIFF", the file size and "WAVE", 12 bytes together.
    size_t i = 12;
    while (i + 8 <= file.size()) {
        // The top byte is widened to unsigned first, because shifting an int by 24 could reach the
        // sign bit.
        const uint32_t n =
            file[i + 4] | (file[i + 5] << 8) | (file[i + 6] << 16) | (uint32_t(file[i + 7]) << 24);
        if (std::memcmp(&file[i], "data", 4) == 0) {
            *pnOffset = i + 8;
            // The declared size must lie within the file, as n is not clamped here. That is why
            // copies with an altered size field are not passed through this function.
            return Bytes(file.begin() + static_cast<long>(i + 8),
                         file.begin() + static_cast<long>(i + 8 + n));
        }
        // Chunks start on even offsets, so an odd size is followed by one pad byte that the size
        // does not count: a size of 5 moves on by 8 + 5 + 1 = 14.
        i += 8 + n + (n & 1);
    }
    // Without a data chunk the result is empty and *pnOffset keeps the caller's value.
    return {};
}

Bytes JoinBodies(const std::vector<CopiedFrame>& frames)
{
    Bytes out;
    for (const CopiedFrame& f : frames)
        out.insert(out.end(), f.body.begin(), f.body.end());
    return out;
}

} // namespace

TEST(WavStream, FramesCoverEveryDataByte)
{
    struct Case {
        const char* pszName;
        std::vector<std::string> codec;
        int nEncodeType;
    };
    const Case cases[] = {
        {"wav_pcm16_stereo.wav", {"-c:a", "pcm_s16le"}, ENCODE_AUDIO_PCM16},
        {"wav_ima_adpcm.wav", {"-c:a", "adpcm_ima_wav"}, ENCODE_AUDIO_IMA_ADPCM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<std::string> args = {
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "1.3", "-ac", "2"};
        args.insert(args.end(), c.codec.begin(), c.codec.end());
        args.insert(args.end(), {"-f", "wav"});
        const std::string path = makeMedia(c.pszName, args);
        ASSERT_FALSE(path.empty());
        const Bytes bytes = readFile(path);
        size_t nDataOffset = 0;
        const Bytes data = DataChunk(bytes, &nDataOffset);
        ASSERT_GT(data.size(), 4096u);
        // The block align sits at offset 32 when the format chunk comes first: 12 for the RIFF
        // header, 8 for the chunk header and 12 for the fields before it.
        const int nBlockAlign = bytes[32] | (bytes[33] << 8);
        // ADPCM is cut at its block size so that a frame holds one whole block, while PCM is cut
        // every 4096 bytes.
        const int nFrameSize = c.nEncodeType == ENCODE_AUDIO_IMA_ADPCM ? nBlockAlign : 4096;

        // One byte at a time splits every header field, and 999 is no multiple of the frame size,
        // so frames have to be assembled across pieces.
        for (int nPiece : {1, 999, 102400}) {
            SCOPED_TRACE(nPiece);
            CWavStream parser;
            const std::vector<CopiedFrame> frames = FeedInPieces(&parser, bytes, nPiece);
            // Rounds up, because a shorter rest still makes a frame: 229320 bytes of PCM in
            // 4096-byte frames are 55 full ones and a last one of 4040.
            ASSERT_EQ((data.size() + nFrameSize - 1) / nFrameSize, frames.size());
            EXPECT_EQ(data, JoinBodies(frames));
            for (size_t i = 0; i < frames.size(); ++i) {
                const FrameInfo& f = frames[i].info;
                EXPECT_EQ(static_cast<int>(i + 1), f.nSequence);
                EXPECT_EQ(c.nEncodeType, f.nEncodeType);
                EXPECT_EQ(FRAME_TYPE_AUDIO, f.nFrameType);
                EXPECT_EQ(STREAM_TYPE_WAV, f.nStreamType);
                EXPECT_EQ(2, f.nChannels);
                EXPECT_EQ(44100, f.nSampleRate);
                if (i + 1 < frames.size()) {
                    EXPECT_EQ(nFrameSize, f.nFrameLen);
                }
                EXPECT_EQ(16, f.nBitsPerSample); // 16-bit PCM; ADPCM's 4 bits are reported as 16
            }
        }

        CWavFile file;
        const FileModeResult result = IndexAndReadBack(&file, path);
        EXPECT_EQ(data, JoinBodies(result.frames));
        ASSERT_FALSE(result.indexes.empty());
        // The index points at the first sample byte, not at the chunk header before it.
        EXPECT_EQ(nDataOffset, result.indexes[0].nFrameOffset);
    }
}

TEST(WavStream, HandMadeHeaders)
{
    struct Case {
        const char* pszName;
        Bytes header;
        size_t nDataBytes; // bytes fed behind the header
        std::vector<int> frameLens;
        int nEncodeType;
        int nBits;
    };
    // The frame lengths add up to the bytes that belong to the data chunk: 4096 + 4096 + 1808 =
    // 10000. A block align of 0 falls back to 4096-byte frames. With 100 bytes declared and 5000
    // fed, a single frame of 100 comes out and the rest is ignored.
    const Case cases[] = {
        {"16-bit stereo, 10000 bytes",
         Header(1, 2, 44100, 4, 16, 10000),
         10000,
         {4096, 4096, 1808},
         16,
         16},
        {"8-bit mono", Header(1, 1, 8000, 1, 8, 5000), 5000, {4096, 904}, ENCODE_AUDIO_PCM8, 8},
        {"IMA ADPCM, block 1024",
         Header(17, 1, 8000, 1024, 4, 3000),
         3000,
         {1024, 1024, 952},
         9,
         16},
        {"IMA ADPCM, block align 0", Header(17, 1, 8000, 0, 4, 5000), 5000, {4096, 904}, 9, 16},
        {"24-bit PCM is not 16-bit PCM",
         Header(1, 2, 48000, 6, 24, 6000),
         6000,
         {4096, 1904},
         0,
         24},
        {"A-law", Header(6, 1, 8000, 1, 8, 100), 100, {100}, ENCODE_AUDIO_G711A, 8},
        {"mu-law", Header(7, 1, 8000, 1, 8, 100), 100, {100}, ENCODE_AUDIO_G711U, 8},
        // A recorder still writing leaves the size at 0xFFFFFFFF or 0: the
        // samples run to the end of the stream.
        {"open-ended data",
         Header(1, 1, 8000, 2, 16, 0xFFFFFFFFu),
         9000,
         {4096, 4096, 808},
         16,
         16},
        {"data size 0", Header(1, 1, 8000, 2, 16, 0), 9000, {4096, 4096, 808}, 16, 16},
        {"data cut short of its size", Header(1, 1, 8000, 2, 16, 9000), 5000, {4096, 904}, 16, 16},
        {"trailing chunk after the data", Header(1, 1, 8000, 2, 16, 100), 5000, {100}, 16, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Bytes stream = c.header;
        for (size_t i = 0; i < c.nDataBytes; ++i)
            stream.push_back(static_cast<uint8_t>(i * 7));
        // Pieces of 3 and 40 bytes both split the 44-byte header, while 100000 holds each of these
        // streams whole.
        for (int nPiece : {3, 40, 100000}) {
            CWavStream parser;
            const std::vector<CopiedFrame> frames = FeedInPieces(&parser, stream, nPiece);
            ASSERT_EQ(c.frameLens.size(), frames.size()) << nPiece;
            for (size_t i = 0; i < frames.size(); ++i) {
                EXPECT_EQ(c.frameLens[i], frames[i].info.nFrameLen);
                EXPECT_EQ(c.nEncodeType, frames[i].info.nEncodeType);
                EXPECT_EQ(c.nBits, frames[i].info.nBitsPerSample);
            }
        }
    }
}

TEST(WavStream, HeaderSplitInsideTheDataChunkHeader)
{
    Bytes stream = Header(1, 2, 44100, 4, 16, 8);
    stream.insert(stream.end(), 8, 0x11);
    CLogicData data;
    ASSERT_EQ(0, data.Init());
    CCopySink sink;
    CWavStream parser;
    // The first piece ends between "data" and its size field.
    ASSERT_EQ(0, data.SetData(stream.data(), 40));
    // 40 bytes are the RIFF header, the format chunk and the four letters of "data". The size is
    // still to come, so the result is nonzero and the bytes needed later stay in the buffer.
    EXPECT_EQ(7, parser.ParseData(&data, &sink));
    ASSERT_EQ(0, data.SetData(stream.data() + 40, static_cast<int>(stream.size() - 40)));
    EXPECT_EQ(0, parser.ParseData(&data, &sink));
    // Eight bytes are far below 4096, yet the frame comes out without a flush because the declared
    // data size has been reached.
    ASSERT_EQ(1u, sink.frames.size());
    EXPECT_EQ(Bytes(8, 0x11), sink.frames[0].body);
}

TEST(WavStream, NoDataCodeKeepsOnlyATail)
{
    Bytes stream = Header(1, 2, 44100, 4, 16, 8);
    // Cuts off the last 8 bytes of the header, "data" and its size, and the filler after it never
    // spells the code.
    stream.resize(36);
    stream.resize(200000, 0x22);
    CLogicData data;
    ASSERT_EQ(0, data.Init());
    CCopySink sink;
    CWavStream parser;
    // The total has to stay a multiple of 10000, as each step hands over a full piece.
    for (size_t at = 0; at < stream.size(); at += 10000) {
        ASSERT_EQ(0, data.SetData(stream.data() + at, 10000));
        parser.ParseData(&data, &sink);
        uint8_t* pKept = nullptr;
        int nKept = 0;
        ASSERT_EQ(0, data.GetRemainData(&pKept, &nKept));
        // At most three bytes can be the start of a four-letter code continued in the next piece.
        // Keeping more would let the buffer grow with the input.
        EXPECT_LE(nKept, 3);
    }
    EXPECT_TRUE(sink.frames.empty());
}

TEST(WavStream, FactoriesMakeTheParsers)
{
    std::unique_ptr<IStreamAnalzyer> stream(
        CStreamTypeDetector::CreateStreamParser(STREAM_TYPE_WAV));
    // The cast gives null for a parser of another type as well as for a null result, so one check
    // covers both.
    EXPECT_NE(nullptr, dynamic_cast<CWavStream*>(stream.get()));
    std::unique_ptr<IFileAnalzyer> file(CStreamTypeDetector::CreateFileParser(STREAM_TYPE_WAV));
    EXPECT_NE(nullptr, dynamic_cast<CWavFile*>(file.get()));
}

TEST(WavStream, SurvivesCutAndChangedCopies)
{
    Bytes stream = Header(17, 2, 22050, 512, 4, 20000);
    stream.resize(stream.size() + 20000, 0x5A);
    CheckSurvivesDamage([] { return new CWavStream(); }, stream, {0, 16, 30, 36});
}

namespace {

// The total of ffprobe's packet sizes and its packets' first time.
struct ProbeTotals {
    size_t nBytes = 0;
    size_t nPackets = 0;
};

ProbeTotals ProbeAudio(const std::string& path)
{
    ProbeTotals t;
    for (const std::string& line :
         ffprobeLines(path, {"-select_streams", "a:0", "-show_entries", "packet=size"})) {
        // std::stoul throws on a line that does not start with a number, so the query asks for the
        // size field alone.
        t.nBytes += static_cast<size_t>(std::stoul(line));
        ++t.nPackets;
    }
    return t;
}

// The ffmpeg WAV with a "LIST" chunk moved in front of "fmt ".
Bytes WithChunkBeforeFormat(const Bytes& file)
{
    Bytes list = {'L', 'I', 'S', 'T'};
    PutLE(&list, 5, 4);
    list.insert(list.end(), {'I', 'N', 'F', 'O', 'x', 0}); // odd size: one pad byte
    // The new chunk goes in right after "WAVE". Its 14 bytes move "fmt " from offset 12 to 26, so
    // a parser reading the format at fixed offsets would get wrong values.
    Bytes out(file.begin(), file.begin() + 12);
    out.insert(out.end(), list.begin(), list.end());
    out.insert(out.end(), file.begin() + 12, file.end());
    // The RIFF size has to grow with the inserted chunk, and it does not count the first 8 bytes.
    const uint32_t nRiff = static_cast<uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<uint8_t>(nRiff >> (8 * i));
    return out;
}

// The file with the data chunk's size field set to nSize.
Bytes WithDataSize(Bytes file, uint32_t nSize)
{
    size_t nOffset = 0;
    // Called for the offset alone, and before the size is changed. The file must have a data
    // chunk, since the size field is found as the 4 bytes before its samples.
    DataChunk(file, &nOffset);
    for (int i = 0; i < 4; ++i)
        file[nOffset - 4 + i] = static_cast<uint8_t>(nSize >> (8 * i));
    return file;
}

} // namespace

// WAV files as recorders and tools leave them: A-law, a chunk in front of the
// format, a data size not filled in. Every data byte reaches a frame, in
// stream and in file mode, with the format from the "fmt " chunk and each
// frame's time from the samples before it.
TEST(WavStream, FilesAsRecordersLeaveThem)
{
    const std::string alaw =
        makeMedia("wav_alaw.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000", "-t",
                                   "1.3", "-c:a", "pcm_alaw", "-f", "wav"});
    const std::string pcm = makeMedia("wav_pcm16_stereo.wav",
                                      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
                                       "-t", "1.3", "-ac", "2", "-c:a", "pcm_s16le", "-f", "wav"});
    ASSERT_FALSE(alaw.empty());
    ASSERT_FALSE(pcm.empty());
    struct Case {
        const char* pszName;
        Bytes bytes;
        int nEncodeType, nRate, nChannels, nBits, nBlockAlign;
    };
    const Bytes pcmBytes = readFile(pcm);
    const Case cases[] = {
        {"A-law", readFile(alaw), ENCODE_AUDIO_G711A, 8000, 1, 8, 1},
        {"chunk before fmt", WithChunkBeforeFormat(pcmBytes), ENCODE_AUDIO_PCM16, 44100, 2, 16, 4},
        {"data size 0", WithDataSize(pcmBytes, 0), ENCODE_AUDIO_PCM16, 44100, 2, 16, 4},
        {"data size 0xFFFFFFFF", WithDataSize(pcmBytes, 0xFFFFFFFFu), ENCODE_AUDIO_PCM16, 44100, 2,
         16, 4},
    };
    const ProbeTotals expected = ProbeAudio(pcm);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The row's index in the table gives each case a file name of its own.
        const std::string path =
            WriteMediaFile(std::string("wav_case_") + std::to_string(&c - cases) + ".wav", c.bytes);
        // ffprobe reads the same samples from the changed copies.
        const ProbeTotals probe = ProbeAudio(path);
        ASSERT_GT(probe.nBytes, 4096u);
        // The A-law row is a separate recording, so only the PCM copies can be held against the
        // untouched PCM file.
        if (c.nEncodeType == ENCODE_AUDIO_PCM16) {
            EXPECT_EQ(expected.nBytes, probe.nBytes);
        }
        for (int nPiece : {1000, 102400}) {
            CWavStream parser;
            const std::vector<CopiedFrame> frames = FeedInPieces(&parser, c.bytes, nPiece);
            EXPECT_EQ(probe.nBytes, JoinBodies(frames).size()) << nPiece;
            size_t nBefore = 0;
            for (const CopiedFrame& f : frames) {
                EXPECT_EQ(c.nEncodeType, f.info.nEncodeType);
                EXPECT_EQ(c.nRate, f.info.nSampleRate);
                EXPECT_EQ(c.nChannels, f.info.nChannels);
                EXPECT_EQ(c.nBits, f.info.nBitsPerSample);
                EXPECT_EQ(FRAME_TIME_PTS, f.info.nTimeFlags);
                // Whole blocks before the frame, turned into 90 kHz ticks and rounded down. The
                // second PCM frame has 4096 / 4 = 1024 samples before it, and 1024 * 90000 / 44100
                // gives 2089. For A-law it is 4096 * 90000 / 8000 = 46080.
                EXPECT_EQ(static_cast<int64_t>(nBefore / c.nBlockAlign * 90000 / c.nRate),
                          f.info.nPts);
                nBefore += f.body.size();
            }
        }
        CWavFile file;
        const FileModeResult result = IndexAndReadBack(&file, path);
        EXPECT_EQ(probe.nBytes, JoinBodies(result.frames).size());
        unlink(path.c_str());
    }
}
