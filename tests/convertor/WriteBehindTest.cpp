// Output written behind the conversion: each full buffer reaches the writer
// whole, in order and on a thread of its own, without a copy of its bytes;
// a failed piece is told once, at the next hand or wait; a wait returns only
// once every piece handed was written.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "convertor/WriteBehind.h"

namespace {

using namespace Kavro::StreamConvertor;

struct Recorder {
    std::vector<std::string> pieces;
    std::vector<const uint8_t*> blocks;
    std::thread::id caller = std::this_thread::get_id();
    bool bElsewhere = true; // every call came on another thread
    int nFailAt = -1;       // the piece (counted from 0) that fails
    std::atomic<bool> bHold{false};
    bool write(IStreamConvertorData& piece)
    {
        while (bHold.load())
            std::this_thread::yield();
        bElsewhere = bElsewhere && std::this_thread::get_id() != caller;
        blocks.push_back(piece.getData());
        pieces.emplace_back(reinterpret_cast<const char*>(piece.getData()), size_t(piece.getSize()));
        return int(pieces.size()) - 1 != nFailAt;
    }
};

void Fill(CSCBuffer& buffer, const std::string& text)
{
    buffer.clear();
    buffer.append(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()));
}

TEST(WriteBehind, PiecesReachTheWriterInOrderOnItsThreadWithoutACopy)
{
    Recorder recorder;
    CWriteBehind behind;
    CSCBuffer buffer;
    std::vector<std::string> sent;
    std::vector<const uint8_t*> blocks;
    for (int i = 0; i < 50; ++i) {
        sent.push_back(std::string(size_t(1000 + 37 * i), char('a' + i % 26)));
        Fill(buffer, sent.back());
        blocks.push_back(buffer.getData());
        ASSERT_TRUE(behind.Hand(buffer, ConvertWriteProc(&Recorder::write, &recorder)));
        EXPECT_EQ(0, buffer.getLength()); // the caller fills the other block
    }
    EXPECT_TRUE(behind.Wait());
    EXPECT_EQ(sent, recorder.pieces);
    EXPECT_EQ(blocks, recorder.blocks);
    EXPECT_TRUE(recorder.bElsewhere);
    // Two blocks take turns.
    EXPECT_EQ(blocks[0], blocks[2]);
    EXPECT_NE(blocks[0], blocks[1]);
    EXPECT_TRUE(behind.Stop());
    // Another thread after a stop.
    Fill(buffer, "after");
    ASSERT_TRUE(behind.Hand(buffer, ConvertWriteProc(&Recorder::write, &recorder)));
    EXPECT_TRUE(behind.Stop());
    EXPECT_EQ("after", recorder.pieces.back());
}

TEST(WriteBehind, FailedPieceIsToldOnceAtTheNextHandOrWait)
{
    for (bool bAtWait : {false, true}) {
        SCOPED_TRACE(bAtWait ? "found by a wait" : "found by the next hand");
        Recorder recorder;
        recorder.nFailAt = 1;
        CWriteBehind behind;
        CSCBuffer buffer;
        const ConvertWriteProc writer(&Recorder::write, &recorder);
        Fill(buffer, "zero");
        ASSERT_TRUE(behind.Hand(buffer, writer));
        Fill(buffer, "one");
        ASSERT_TRUE(behind.Hand(buffer, writer)); // taken: it fails later
        if (bAtWait) {
            EXPECT_FALSE(behind.Wait());
        } else {
            Fill(buffer, "two");
            EXPECT_FALSE(behind.Hand(buffer, writer));
            // Refused: the caller still holds its bytes.
            EXPECT_EQ("two", std::string(reinterpret_cast<const char*>(buffer.getData()),
                                         size_t(buffer.getLength())));
        }
        // Told once: the writer is offered pieces again.
        Fill(buffer, "three");
        EXPECT_TRUE(behind.Hand(buffer, writer));
        EXPECT_TRUE(behind.Stop());
        EXPECT_EQ((std::vector<std::string>{"zero", "one", "three"}), recorder.pieces);
    }
}

TEST(WriteBehind, WaitReturnsOnceTheLastPieceIsWritten)
{
    Recorder recorder;
    recorder.bHold = true;
    CWriteBehind behind;
    CSCBuffer buffer;
    Fill(buffer, "held");
    ASSERT_TRUE(behind.Hand(buffer, ConvertWriteProc(&Recorder::write, &recorder)));
    std::atomic<bool> bWaited{false};
    std::thread waiter([&] {
        behind.Wait();
        bWaited = true;
    });
    // The writer is held: the piece cannot have been written.
    EXPECT_FALSE(bWaited.load());
    recorder.bHold = false;
    waiter.join();
    EXPECT_TRUE(bWaited.load());
    EXPECT_EQ(std::vector<std::string>{"held"}, recorder.pieces);
}

} // namespace
