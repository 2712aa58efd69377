// File classes of the other makers' formats on damaged inputs: a frame read
// back by its entry is the bytes and payload the index sink was given during
// the pass. Each row is the smallest input known to have broken that.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "SmallFormatFixture.h"
#include "vendor/KaerStream.h"

using namespace Kavro::StreamParser;
using namespace KavroTest;
using namespace KavroTest::Vendor;

namespace {

// Keeps a copy of each entry with the frame's bytes and payload.
class CFrameCopySink : public IIndexCallBack {
public:
    struct Entry {
        IndexInfo index;
        Bytes frame;
        Bytes body;
    };
    int OnIndex(IndexInfo* pIndex, FrameInfo* pFrame) override
    {
        Entry e{*pIndex, {}, {}};
        if (pFrame->pFrame != nullptr && pFrame->nFrameLen > 0)
            e.frame.assign(pFrame->pFrame, pFrame->pFrame + pFrame->nFrameLen);
        if (pFrame->pFrameBody != nullptr && pFrame->nFrameBodyLen > 0)
            e.body.assign(pFrame->pFrameBody, pFrame->pFrameBody + pFrame->nFrameBodyLen);
        entries.push_back(std::move(e));
        return 0;
    }
    int OnFinish(ParseStatistics*) override { return 0; }
    std::vector<Entry> entries;
};

struct ReadBackCase {
    const char* name;
    std::function<IFileAnalzyer*()> makeFile;
    Bytes bytes;
    std::vector<Bytes> bodies; // of the entries, in order
};

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        Append(&all, part);
    return all;
}

std::vector<ReadBackCase> Cases()
{
    const Bytes first = KaerPacket(1, 0, 0x60, {0, 0, 0, 1, 0x09, 0x10});
    const Bytes second = KaerPacket(1, 0, 0xE0, {0, 0, 0, 1, 0x65, 0x88});
    const Bytes next = KaerPacket(2, 4, 0x60, {0, 0, 0, 1, 0x09, 0x30});
    return {
        // Bytes that form no packet lie between two packets of one frame:
        // the pass skips them, so the frame is not the file's bytes at its
        // offset.
        {"KaerPacketsApart",
         [] { return new CKaerFile(); },
         Concat({first, {0xFF, 0x00, 0x07}, second, next}),
         {{0, 0, 0, 1, 0x09, 0x10, 0x65, 0x88}, {0, 0, 0, 1, 0x09, 0x30}}},
    };
}

} // namespace

TEST(FileReadBackTest, ReadBackIsWhatThePassReported)
{
    for (const ReadBackCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<IFileAnalzyer> pFile(c.makeFile());
        CFrameCopySink sink;
        ASSERT_EQ(0, IndexFile(pFile.get(),
                               WriteTempFile(std::string("readback_") + c.name + ".bin", c.bytes),
                               &sink));
        ASSERT_EQ(c.bodies.size(), sink.entries.size());
        for (size_t i = 0; i < sink.entries.size(); ++i) {
            SCOPED_TRACE(i);
            const CFrameCopySink::Entry& seen = sink.entries[i];
            EXPECT_EQ(c.bodies[i], seen.body);
            IndexInfo index = seen.index;
            FrameInfo frame = {};
            ASSERT_EQ(0, pFile->ReadFrame(&index, &frame));
            ASSERT_EQ(static_cast<int>(seen.frame.size()), frame.nFrameLen);
            EXPECT_EQ(seen.frame, Bytes(frame.pFrame, frame.pFrame + frame.nFrameLen));
            EXPECT_EQ(seen.body, Bytes(frame.pFrameBody, frame.pFrameBody + frame.nFrameBodyLen));
        }
    }
}
