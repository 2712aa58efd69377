// The stream component's writer: output that grows past the hand-on bound
// within one input goes to the writer at once, in order, and the rest waits
// for getPacket; a writer that fails fails the call with the write code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Infra3/Error.h"
#include "convertor/PaddedSets.h"
#include "convertor/StreamConvManager.h"
#include "convertor/StreamToStream.h"

namespace {

using namespace Kavro::StreamConvertor;
typedef std::vector<uint8_t> Bytes;

struct Collector {
    Bytes* pAll;
    std::vector<int> pieces;
    bool bFail = false;
    bool write(IStreamConvertorData& piece)
    {
        pieces.push_back(piece.getSize());
        if (bFail)
            return false;
        pAll->insert(pAll->end(), piece.getData(), piece.getData() + piece.getSize());
        return true;
    }
};

struct Converted {
    bool bInput = false, bFlush = false;
    int nInputError = 0;
    Bytes out;
    std::vector<int> pieces; // handed to the writer
    int nLargestPacket = 0;  // fetched with getPacket
};

// Converts the whole source as one input, as TS; with a writer unless
// bWriter is false.
Converted Convert(Bytes source, bool bWriter, bool bWriterFails = false)
{
    Converted run;
    CStreamToStream conv("UNKNOWN", "ts");
    Collector collector{&run.out, {}};
    collector.bFail = bWriterFails;
    if (bWriter)
        EXPECT_TRUE(conv.setWriter(ConvertWriteProc(&Collector::write, &collector)));
    Kavro::Memory::TSharedPtr<IStreamConvertorData> packet;
    auto fetch = [&] {
        while (conv.getPacket(packet)) {
            const int n = packet->getSize();
            run.nLargestPacket = std::max(run.nLargestPacket, n);
            run.out.insert(run.out.end(), packet->getData(), packet->getData() + n);
        }
    };
    Kavro::Infra::setLastError(0);
    run.bInput = conv.input(source.data(), int32_t(source.size()));
    run.nInputError = run.bInput ? 0 : Kavro::Infra::getLastError();
    fetch();
    run.bFlush = conv.flush();
    fetch();
    run.pieces = collector.pieces;
    return run;
}

TEST(StreamHandOn, OutputPastTheBoundGoesToTheWriterInOrder)
{
    // 1,500 pictures of 4 KB sets: some 7 MB of TS from one 60 KB input.
    const Bytes source = PaddedSets::Avi(1500, 2000);
    const Converted kept = Convert(source, false);
    ASSERT_TRUE(kept.bInput && kept.bFlush);
    ASSERT_GT(kept.out.size(), size_t(CStreamToStream::kHandOnBytes));
    EXPECT_TRUE(kept.pieces.empty());

    const Converted handed = Convert(source, true);
    ASSERT_TRUE(handed.bInput && handed.bFlush);
    ASSERT_FALSE(handed.pieces.empty());
    for (int n : handed.pieces) {
        EXPECT_GE(n, int(CStreamToStream::kHandOnBytes));
        EXPECT_LT(n, int(CStreamToStream::kHandOnBytes) + (1 << 20));
    }
    EXPECT_LT(handed.nLargestPacket, int(CStreamToStream::kHandOnBytes));
    // The same bytes, whichever way they went out.
    EXPECT_TRUE(handed.out == kept.out);
}

TEST(StreamHandOn, SmallOutputStaysForGetPacket)
{
    const Converted run = Convert(PaddedSets::Avi(50, 2000), true);
    ASSERT_TRUE(run.bInput && run.bFlush);
    EXPECT_TRUE(run.pieces.empty());
    EXPECT_GT(run.out.size(), 50u * 4000);
}

TEST(StreamHandOn, WriterThatFailsFailsTheInputWithTheWriteCode)
{
    const Converted run = Convert(PaddedSets::Avi(1500, 2000), true, true);
    EXPECT_FALSE(run.bInput);
    EXPECT_EQ(SC_ERR_WRITE, run.nInputError);
    // Once the output is broken nothing more is offered to it in that input.
    EXPECT_EQ(1u, run.pieces.size());
}

// The writer runs behind the conversion: a piece that fails after its input
// returned fails the flush (found there, or by the fetch before it), and
// nothing of the output is taken for written.
TEST(StreamHandOn, FailureFoundAfterTheInputFailsTheFlush)
{
    // One and a half hand-on bounds of TS (some 5 KB a picture): one piece
    // goes to the writer within the input.
    Bytes source = PaddedSets::Avi(int(CStreamToStream::kHandOnBytes) * 3 / 2 / 5000, 2000);
    for (bool bFetch : {false, true}) {
        SCOPED_TRACE(bFetch ? "fetched before the flush" : "flushed at once");
        CStreamToStream conv("UNKNOWN", "ts");
        Bytes out;
        Collector collector{&out, {}};
        collector.bFail = true;
        ASSERT_TRUE(conv.setWriter(ConvertWriteProc(&Collector::write, &collector)));
        conv.input(source.data(), int32_t(source.size()));
        if (bFetch) {
            Kavro::Memory::TSharedPtr<IStreamConvertorData> packet;
            while (conv.getPacket(packet)) {
            }
        }
        Kavro::Infra::setLastError(0);
        EXPECT_FALSE(conv.flush());
        EXPECT_EQ(SC_ERR_WRITE, Kavro::Infra::getLastError());
        EXPECT_EQ(1u, collector.pieces.size());
    }
}

TEST(StreamHandOn, ComponentPathTakesNoWriter)
{
    CStreamToStream conv("UNKNOWN", "ts_new");
    Collector collector{nullptr, {}};
    EXPECT_FALSE(conv.setWriter(ConvertWriteProc(&Collector::write, &collector)));
}

} // namespace
