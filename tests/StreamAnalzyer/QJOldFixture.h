// Test fixture writer of the maker's older block streams (0x1F0 audio,
// 0x1FA-0x1FD frames in three header layouts, 0x1F1 data, QJPT pictures, HB
// blocks) around real elementary streams made by ffmpeg, and the runners that
// parse them in pieces, through the C interface and in file mode.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace KavroTest {
namespace QJOldFix {

typedef std::vector<uint8_t> Bytes;

// ------------------------------------------------------------ sources

// 60 pictures of 320x240 at 25 fps, a key picture every 12, no B pictures:
// H.264 with an access unit delimiter in front of each, MPEG-4 visual
// (raw m4v, no encoder text); 2.4 s of 8 kHz A-law.
std::string MakeH264Source();
std::string MakeMpeg4Source();
std::string MakeAlawSource();

struct Picture {
    Bytes bytes;
    bool bKey;
};
// Cuts an H.264 stream at each access unit delimiter.
std::vector<Picture> SplitH264(const Bytes& es);
// Cuts an MPEG-4 visual stream before the first start code behind each VOP
// (headers stay with the picture they precede).
std::vector<Picture> SplitMpeg4(const Bytes& es);
// Blocks of nLen bytes (the last one may be shorter).
std::vector<Bytes> SplitBlocks(const Bytes& data, size_t nLen);

// ffprobe's count of decoded frames of a file ("-count_frames"); -1 on failure.
int ProbeFrameCount(const std::string& path, const std::string& format);
// ffmpeg's per-frame MD5 lines of a file ("" on failure).
std::string FrameMd5(const std::string& path, const std::string& format);
// Writes bytes into the media folder under a name unique to this process.
std::string WriteTempFile(const std::string& name, const Bytes& bytes);

// ------------------------------------------------------------- blocks

// 0x1F0 audio: code, codec, rate index, 16-bit body length; the 16-byte
// layout adds 8 bytes nobody reads.
Bytes AudioBlock(int nCodec, int nRateIndex, const Bytes& body, bool bLongHeader = false);

// The three layouts of the 0x1FA-0x1FD frames.
enum class NewKind { Short = 4, Swapped = 192, Long = 193 };

struct NewVideoHeader {
    NewKind eKind = NewKind::Short;
    bool bIFrame = true;
    bool bH264 = true;
    int nCodecSubType = 0;
    int nFrameRate = 25;
    int nScanMode = 0;
    int nWidth = 320;  // written / 8
    int nHeight = 240; // written / 8
    uint32_t nPackedTime = 0;
    int nBodyLenOverride = -1; // written in place of the body's length when >= 0
};
// The frame code of a picture of this layout, kind and codec.
uint8_t NewVideoCode(NewKind eKind, bool bIFrame, bool bH264);
Bytes NewVideoBlock(const NewVideoHeader& head, const Bytes& body);
// 0x1F1 data: code, kind byte, filler up to the kind's header length, body.
Bytes DataBlock(int nDataKind, int nHeaderLen, const Bytes& body);
// The packed date-time of the frame headers.
uint32_t PackTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond);

// "QJPT", signed body length, body.
Bytes QJPTBlock(const Bytes& body, int32_t nLenOverride = INT32_MIN);

struct HBBlockHeader {
    int nFrameRate = 25;
    int nWidth = 320;
    int nHeight = 240;
    uint32_t nSeconds = 0; // since 1970, UTC
    uint32_t nNumber = 1;
};
// 16-byte header and exactly 1024 bytes of body (zero-padded).
Bytes HBVideoBlock(const HBBlockHeader& head, const Bytes& body);

// ------------------------------------------------------------ streams

struct OldStream {
    Bytes bytes;
    int nVideo = 0; // video blocks (pictures, or HB blocks)
    int nAudio = 0;
    int nData = 0;
};

// One A-law block in front, then each picture followed by an audio block
// (8-byte layout, rate index 2, codec 14). Data blocks after every tenth
// picture when asked.
OldStream BuildNewStream(NewKind eKind, bool bH264, const std::vector<Picture>& pictures,
                         const std::vector<Bytes>& audio, bool bWithData = false);
OldStream BuildQJPTStream(const std::vector<Picture>& pictures, const std::vector<Bytes>& audio);

struct HBOptions {
    uint32_t nFirstNumber = 1;
    int nSkipBlock = -1;    // this block (index) is left out: a number gap
    int nAudioEvery = 4;    // a 16-byte audio block behind every n-th video block; 0 none
    int nChangeSizeAt = -1; // from this block index on the header says 640x480
};
OldStream BuildHBStream(const Bytes& mpeg4, const std::vector<Bytes>& audio,
                        const HBOptions& options);

// ------------------------------------------------------------- parsing

struct OldFrame {
    Kavro::StreamParser::FrameInfo info;
    Bytes body;
    Bytes whole;
};

class COldCollectSink : public Kavro::StreamParser::IFrameCallBack {
public:
    int OnFrame(Kavro::StreamParser::FrameInfo* pFrame) override;
    std::vector<OldFrame> frames;
    int nBadPointers = 0; // body outside the frame, or a null pointer with a length
};

// Feeds a copy of the bytes in pieces through a CLogicData as the stream
// analyser does, then Flush when asked.
std::vector<OldFrame> ParsePieces(Kavro::StreamParser::IStreamAnalzyer* pParser, const Bytes& bytes,
                                  int nPiece, bool bFlush = true);
// The same through a detecting stream handle of the C interface; *pnType
// gets the type the handle reports at the end (0 when none).
std::vector<OldFrame> ParseApi(const Bytes& bytes, int nPiece, int* pnType);

std::vector<const OldFrame*> Select(const std::vector<OldFrame>& frames, int nFrameType,
                                    int nState = 0);
// The bodies of the selected records joined.
Bytes JoinBodies(const std::vector<const OldFrame*>& frames);

// Parses the bytes cut short at many points and with random bytes changed,
// in pieces of varying size: each run must end without a sanitizer finding
// and deliver only records whose pointers stay in their frame.
void CheckSurvivesDamage(const std::function<Kavro::StreamParser::IStreamAnalzyer*()>& make,
                         const Bytes& bytes);

} // namespace QJOldFix
} // namespace KavroTest
