// Decode times of QJAV pictures: each stores one millisecond stamp, its
// presentation time, in decode order. Pictures shown out of that order (B
// frames) are read back with decode times that rise and never pass their
// presentation times; pictures in order keep decode time = presentation time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "QJAVFixture.h"
#include "StreamAnalzyer/QJAV/QJAVFile.h"
#include "StreamAnalzyer/QJAV/QJAVStream.h"
#include "StreamAnalzyer/WXAV/WXAVStream.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"

using namespace Kavro::StreamParser;
using namespace KavroTest;

namespace {

const int kStep = 40; // ms between pictures, 25 a second

// Presentation times in ms of the pictures in decode order, with the decode
// times the reader must give them.
struct Timing {
    std::vector<int> pts, dts;
};

// Places in display order of the pictures in decode order.
// I P B B ...: each P shown after the two B frames stored behind it.
int TwoB(int n)
{
    if (n == 0)
        return 0;
    const int g = (n - 1) / 3, r = (n - 1) % 3;
    return r == 0 ? 3 * g + 3 : 3 * g + r;
}
// I P B b b ...: the middle B is a reference, shown between the other two.
int Pyramid(int n)
{
    if (n == 0)
        return 0;
    const int g = (n - 1) / 4, r = (n - 1) % 4;
    static const int kOrder[4] = {4, 2, 1, 3};
    return 4 * g + kOrder[r];
}

// nCount pictures nStep ms apart from nBase ms, shown as pattern says;
// decoded in order, nDepth pictures back.
Timing Reordered(int nCount, int nBase, const std::function<int(int)>& pattern, int nDepth,
                 int nStep = kStep)
{
    Timing t;
    for (int n = 0; n < nCount; ++n) {
        t.pts.push_back(nBase + nStep * pattern(n));
        t.dts.push_back(nBase + nStep * (n - nDepth));
    }
    return t;
}

Timing InOrder(int nCount, int nBase, const std::vector<std::pair<int, int>>& late = {})
{
    Timing t;
    for (int n = 0; n < nCount; ++n)
        t.pts.push_back(nBase + kStep * n);
    for (const auto& l : late)
        t.pts[l.first] += l.second;
    t.dts = t.pts; // as the stamps say: a late stamp is left to the writers' clocks
    return t;
}

Timing Joined(const Timing& a, const Timing& b)
{
    Timing t = a;
    t.pts.insert(t.pts.end(), b.pts.begin(), b.pts.end());
    t.dts.insert(t.dts.end(), b.dts.begin(), b.dts.end());
    return t;
}

struct Case {
    const char* name;
    Timing timing;
};

std::vector<Case> Cases()
{
    return {
        {"no B frames", InOrder(40, 1000)},
        // A stamp that steps back once is no reordering, while the depth is
        // learned and later on.
        {"no B frames, two late pictures", InOrder(50, 1000, {{6, 300}, {45, 300}})},
        {"two B frames", Reordered(40, 1000, TwoB, 1)},
        {"B pyramid", Reordered(41, 1000, Pyramid, 2)},
        // Two pictures a second: the reader holds the first ones for seconds
        // only.
        {"two B frames, low rate", Reordered(40, 1000, TwoB, 1, 500)},
        {"fewer pictures than the reader waits for", Reordered(7, 1000, TwoB, 1)},
        {"fewer pictures, over more seconds than it waits", Reordered(12, 1000, TwoB, 1, 500)},
        // The clock steps back 10 s: the order starts afresh there.
        {"two B frames, then a new clock",
         Joined(Reordered(31, 20000, TwoB, 1), Reordered(31, 10000, TwoB, 1))},
    };
}

struct Stream {
    Bytes bytes;
    std::vector<std::string> order; // "v<seq>" and "a<seq>" as stored
};

Bytes Payload(int n, size_t nLen)
{
    Bytes payload(nLen, static_cast<uint8_t>(n));
    payload[0] = static_cast<uint8_t>(n >> 8);
    return payload;
}

Stream Build(const Timing& t, FrameMagic eMagic, bool bSound, size_t nPayload)
{
    Stream s;
    for (size_t n = 0; n < t.pts.size(); ++n) {
        FrameParts video;
        video.eMagic = eMagic;
        video.byType = n == 0 ? 0xFD : 0xFC;
        video.nSequence = static_cast<uint32_t>(n + 1);
        video.wTimeStamp = static_cast<uint16_t>(t.pts[n]);
        if (n == 0)
            video.ext = ItemVideoCodec(8, 25);
        video.payload = Payload(static_cast<int>(n), nPayload);
        const Bytes v = BuildFrame(video);
        s.bytes.insert(s.bytes.end(), v.begin(), v.end());
        s.order.push_back("v" + std::to_string(n + 1));
        if (!bSound)
            continue;
        FrameParts sound;
        sound.eMagic = eMagic;
        sound.byType = 0xF0;
        sound.nSequence = static_cast<uint32_t>(500 + n);
        sound.wTimeStamp = static_cast<uint16_t>(t.dts[n] + 20);
        sound.ext = ItemAudio(1, 14, 2);
        sound.payload = Bytes(64, 0x55);
        const Bytes a = BuildFrame(sound);
        s.bytes.insert(s.bytes.end(), a.begin(), a.end());
        s.order.push_back("a" + std::to_string(500 + n));
    }
    return s;
}

void Check(const Timing& t, const Stream& s, const std::vector<ParsedFrame>& frames,
           size_t nPayload)
{
    std::vector<std::string> order;
    size_t nPicture = 0;
    for (const ParsedFrame& f : frames) {
        const FrameInfo& i = f.info;
        ASSERT_EQ(PARSE_STATE_OK, i.nParseState);
        if (i.nFrameType == FRAME_TYPE_AUDIO) {
            order.push_back("a" + std::to_string(i.nSequence));
            EXPECT_EQ(uint32_t(FRAME_TIME_PTS), i.nTimeFlags);
            EXPECT_EQ(i.nTimeStamp * 90, i.nPts);
            continue;
        }
        ASSERT_EQ(FRAME_TYPE_VIDEO, i.nFrameType);
        order.push_back("v" + std::to_string(i.nSequence));
        ASSERT_LT(nPicture, t.pts.size());
        SCOPED_TRACE("picture " + std::to_string(nPicture));
        EXPECT_EQ(uint32_t(FRAME_TIME_PTS | FRAME_TIME_DTS), i.nTimeFlags);
        EXPECT_EQ(int64_t(t.pts[nPicture]) * 90, i.nPts);
        EXPECT_EQ(int64_t(t.dts[nPicture]) * 90, i.nDts);
        EXPECT_EQ(Payload(static_cast<int>(nPicture), nPayload), f.body);
        ++nPicture;
    }
    EXPECT_EQ(s.order, order);
}

// Every case read as streams in pieces, with and without the end of data, as
// sound and pictures, through the C interface, in file mode and as WXAV.
TEST(QJAVDecodeTimesTest, PicturesOutOfOrderAreDecodedBeforeTheyAreShown)
{
    KavroTest::TempDir dir("qjavdts");
    ASSERT_FALSE(dir.path().empty());
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const Timing& t = c.timing;
        const size_t nSmall = 60;
        {
            SCOPED_TRACE("whole, then the end of data");
            CQJAVStream parser;
            const Stream s = Build(t, FrameMagic::QJAV, false, nSmall);
            Check(t, s, ParseInPieces(&parser, s.bytes, 1 << 20, true), nSmall);
        }
        {
            SCOPED_TRACE("37-byte pieces with sound, then the end of data");
            CQJAVStream parser;
            const Stream s = Build(t, FrameMagic::QJAV, true, nSmall);
            Check(t, s, ParseInPieces(&parser, s.bytes, 37, true), nSmall);
        }
        {
            // Records are held only while the reorder depth is learned from
            // the first pictures: a live stream is not held back for good.
            SCOPED_TRACE("pieces, no end of data");
            CQJAVStream parser;
            const Stream s = Build(t, FrameMagic::QJAV, true, nSmall);
            const std::vector<ParsedFrame> frames = ParseInPieces(&parser, s.bytes, 500, false);
            const int64_t nSpan =
                int64_t(*std::max_element(t.pts.begin(), t.pts.end()) - t.pts[0]) * 90;
            if (t.pts.size() < CQJAVFrameParser::kWindowPictures &&
                nSpan <= CQJAVFrameParser::kWindowSpan)
                EXPECT_TRUE(frames.empty());
            else
                Check(t, s, frames, nSmall);
        }
        {
            // The detector waits for a few KiB.
            SCOPED_TRACE("through the C interface");
            const size_t nDetectable = 1000;
            const Stream s = Build(t, FrameMagic::QJAV, true, nDetectable);
            Check(t, s, ParseThroughApi(s.bytes, 1000), nDetectable);
        }
        {
            SCOPED_TRACE("WXAV");
            CWXAVStream parser;
            const Stream s = Build(t, FrameMagic::WXAV, true, nSmall);
            Check(t, s, ParseInPieces(&parser, s.bytes, 999, true), nSmall);
        }
        {
            // Pictures large enough that the held ones span the file reads:
            // the index keeps each frame's own offset.
            SCOPED_TRACE("file mode");
            const size_t nLarge = 90000;
            const Stream s = Build(t, FrameMagic::QJAV, true, nLarge);
            const std::string path = dir.file("stream.qjav");
            ASSERT_TRUE(writeFileAtomically(path, s.bytes.data(), s.bytes.size()));
            CQJAVFile file;
            const FileParseResult r = ParseFileAndReadBack(&file, path);
            EXPECT_EQ(0, r.nResult);
            Check(t, s, r.frames, nLarge);
        }
    }
}

} // namespace
