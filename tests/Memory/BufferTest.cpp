/*
 * Checks how CBuffer manages the one block behind its pointer as bytes are appended, the growth
 * step is set, and the size or capacity is changed. Each test builds its own buffers, so no state
 * passes between tests and their order does not matter. The checks read size and capacity after a
 * call, because those two show whether a block was made, kept or replaced. contentOf turns the
 * stored bytes into a string, so a growth that lost or moved data shows as a plain text
 * difference.
 */
#include "Memory/Buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using Kavro::Memory::CBuffer;

// Size, capacity and step must therefore be reached through the block, which is why a cleared
// buffer forgets its step too.
static_assert(sizeof(CBuffer) == sizeof(void*), "a buffer is one pointer to its block");

namespace {

// getBuffer gives null while the size is zero, even if a block exists, so null has to map to an
// empty string here. The length comes from size(), so zero bytes inside the data are kept.
std::string contentOf(const CBuffer& buf)
{
    const uint8_t* p = buf.getBuffer();
    return p ? std::string(reinterpret_cast<const char*>(p), buf.size()) : std::string();
}

} // namespace

TEST(BufferTest, EmptyBufferHasNothing)
{
    CBuffer buf;
    EXPECT_EQ(nullptr, buf.getBuffer());
    EXPECT_EQ(0u, buf.size());
    EXPECT_EQ(0u, buf.capacity());
    buf.clear();
    EXPECT_EQ(0u, buf.capacity());
}

TEST(BufferTest, FirstPutMakesAnExactBlock)
{
    CBuffer buf;
    EXPECT_EQ(10u, buf.putbuffer("0123456789", 10));
    EXPECT_EQ(10u, buf.capacity());
    EXPECT_EQ("0123456789", contentOf(buf));
    // Without a step, growth is exact and keeps the old bytes.
    EXPECT_EQ(3u, buf.putbuffer("abc", 3));
    EXPECT_EQ(13u, buf.capacity());
    EXPECT_EQ("0123456789abc", contentOf(buf));
}

TEST(BufferTest, GrowthRoundsUpToTheStep)
{
    CBuffer buf;
    // Setting a step on a buffer without a block makes one at once: capacity 1024, size still 0.
    buf.setIncreasedSize(1024);
    EXPECT_EQ(1024u, buf.capacity());
    EXPECT_EQ(0u, buf.size());
    std::string first(1000, 'x');
    std::string second(100, 'y');
    EXPECT_EQ(1000u, buf.putbuffer(first.data(), 1000));
    EXPECT_EQ(1024u, buf.capacity());
    // 1000 + 100 = 1100 bytes no longer fit in 1024, so the capacity becomes two steps, 2048.
    EXPECT_EQ(100u, buf.putbuffer(second.data(), 100));
    EXPECT_EQ(2048u, buf.capacity());
    EXPECT_EQ(first + second, contentOf(buf));
    // An exact fit does not grow.
    std::string fill(2048 - 1100, 'z');
    EXPECT_EQ(fill.size(), buf.putbuffer(fill.data(), static_cast<uint32_t>(fill.size())));
    EXPECT_EQ(2048u, buf.capacity());
}

TEST(BufferTest, ResizeRoundsToTheStepButReserveIsExact)
{
    CBuffer resized;
    resized.setIncreasedSize(4096);
    // 5000 lies between one and two steps of 4096, hence 8192.
    resized.resize(5000);
    EXPECT_EQ(8192u, resized.capacity());
    EXPECT_EQ(5000u, resized.size());
    EXPECT_NE(nullptr, resized.getBuffer());

    CBuffer reserved;
    reserved.setIncreasedSize(4096);
    reserved.reserve(5000);
    EXPECT_EQ(5000u, reserved.capacity());
    EXPECT_EQ(0u, reserved.size());
    // A block exists but holds no bytes: no data pointer.
    EXPECT_EQ(nullptr, reserved.getBuffer());
}

TEST(BufferTest, ResizeAndReserveWithoutBlock)
{
    CBuffer resized;
    resized.resize(7);
    EXPECT_EQ(7u, resized.size());
    EXPECT_EQ(7u, resized.capacity());

    CBuffer reserved;
    reserved.reserve(7);
    EXPECT_EQ(0u, reserved.size());
    EXPECT_EQ(7u, reserved.capacity());
}

TEST(BufferTest, ShrinkingKeepsTheBlockAndBytes)
{
    CBuffer buf;
    buf.putbuffer("hello world", 11);
    buf.resize(5);
    EXPECT_EQ(11u, buf.capacity());
    EXPECT_EQ("hello", contentOf(buf));
    buf.reserve(3); // below capacity: nothing changes
    EXPECT_EQ(11u, buf.capacity());
    EXPECT_EQ(5u, buf.size());
    buf.resize(0);
    EXPECT_EQ(nullptr, buf.getBuffer());
    EXPECT_EQ(11u, buf.capacity());
    // Growing the size again keeps the earlier bytes inside the capacity.
    buf.resize(11);
    EXPECT_EQ("hello world", contentOf(buf));
}

TEST(BufferTest, ReserveKeepsContentAndStep)
{
    CBuffer buf;
    buf.setIncreasedSize(100);
    buf.putbuffer("abc", 3);
    buf.reserve(250);
    EXPECT_EQ(250u, buf.capacity());
    EXPECT_EQ("abc", contentOf(buf));
    std::string more(300, 'm');
    buf.putbuffer(more.data(), 300);
    EXPECT_EQ(400u, buf.capacity()); // 303 rounded up to the kept step of 100
    EXPECT_EQ("abc" + more, contentOf(buf));
}

TEST(BufferTest, StepChangeOnExistingBlockKeepsCapacity)
{
    CBuffer buf;
    buf.putbuffer("ab", 2);
    buf.setIncreasedSize(64);
    EXPECT_EQ(2u, buf.capacity());
    // The new step counts only when the block has to grow: 3 bytes do not fit in 2, and 3 rounds
    // up to 64.
    buf.putbuffer("c", 1);
    EXPECT_EQ(64u, buf.capacity());
    EXPECT_EQ("abc", contentOf(buf));
}

TEST(BufferTest, ClearEmptiesAndBufferCanBeReused)
{
    CBuffer buf;
    buf.setIncreasedSize(512);
    buf.putbuffer("data", 4);
    buf.clear();
    EXPECT_EQ(0u, buf.size());
    EXPECT_EQ(0u, buf.capacity());
    EXPECT_EQ(nullptr, buf.getBuffer());
    // The step went with the block.
    buf.putbuffer("xy", 2);
    EXPECT_EQ(2u, buf.capacity());
    EXPECT_EQ("xy", contentOf(buf));
}

TEST(BufferTest, NullDataIsRefusedWithoutChange)
{
    CBuffer buf;
    EXPECT_EQ(0u, buf.putbuffer(nullptr, 5));
    EXPECT_EQ(0u, buf.capacity());
    buf.putbuffer("ab", 2);
    EXPECT_EQ(0u, buf.putbuffer(nullptr, 5));
    EXPECT_EQ("ab", contentOf(buf));
    EXPECT_EQ(0u, buf.putbuffer(nullptr, 0));
    EXPECT_EQ(2u, buf.size());
}

TEST(BufferTest, ManySmallAppendsKeepEveryByte)
{
    CBuffer buf;
    // Pieces of 3 bytes do not divide the step of 7, so growth happens at shifting offsets: the
    // third piece needs 9 bytes and moves the capacity from 7 to 14.
    buf.setIncreasedSize(7);
    std::string expected;
    for (int i = 0; i < 500; ++i) {
        // The letter and digit pair repeats only after 130 pieces, so a lost or swapped neighbour
        // changes the text.
        char piece[3] = {static_cast<char>('a' + i % 26), static_cast<char>('0' + i % 10), '-'};
        ASSERT_EQ(3u, buf.putbuffer(piece, 3));
        expected.append(piece, 3);
        EXPECT_EQ(0u, buf.capacity() % 7);
    }
    EXPECT_EQ(expected, contentOf(buf));
}
