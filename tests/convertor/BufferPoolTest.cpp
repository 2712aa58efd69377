// The buffers frames are copied into and given back again: copies are exact,
// the buffers come back into use (the smallest that fits), and what the pool
// keeps stays within its bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "convertor/BufferPool.h"

using Kavro::StreamConvertor::CBufferPool;

namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t seed)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 7);
    return b;
}

} // namespace

TEST(BufferPool, CopiesAreExactAndBuffersComeBackIntoUse)
{
    CBufferPool pool;
    const std::vector<uint8_t> big = Bytes(65536, 1), small = Bytes(2000, 2);
    std::vector<uint8_t> a = pool.Copy(big.data(), big.size());
    std::vector<uint8_t> b = pool.Copy(small.data(), small.size());
    EXPECT_EQ(a, big);
    EXPECT_EQ(b, small);
    EXPECT_TRUE(pool.Copy(nullptr, 10).empty());
    EXPECT_TRUE(pool.Copy(big.data(), 0).empty());
    const uint8_t* pBig = a.data();
    const uint8_t* pSmall = b.data();
    pool.Give(std::move(a));
    pool.Give(std::move(b));
    EXPECT_EQ(pool.Buffers(), 2u);
    // The smallest that fits: the small buffer for small bytes, the big one
    // for big bytes, whatever order they were given back in.
    const std::vector<uint8_t> other = Bytes(1500, 3);
    std::vector<uint8_t> c = pool.Copy(other.data(), other.size());
    EXPECT_EQ(c.data(), pSmall);
    EXPECT_EQ(c, other);
    const std::vector<uint8_t> picture = Bytes(40000, 4);
    std::vector<uint8_t> d = pool.Copy(picture.data(), picture.size());
    EXPECT_EQ(d.data(), pBig);
    EXPECT_EQ(d, picture);
    EXPECT_EQ(pool.Buffers(), 0u);
    EXPECT_EQ(pool.Bytes(), 0u);
    // None fits: the largest is taken and grows.
    pool.Give(std::move(c));
    const std::vector<uint8_t> larger = Bytes(3000, 5);
    std::vector<uint8_t> e = pool.Copy(larger.data(), larger.size());
    EXPECT_EQ(e, larger);
    EXPECT_EQ(pool.Buffers(), 0u);
}

TEST(BufferPool, KeepsNoMoreThanItsBounds)
{
    const struct {
        const char* name;
        size_t nBuffers, nSize;
        size_t nKept;
    } cases[] = {
        {"more buffers than kept", CBufferPool::kMaxBuffers + 10, 100, CBufferPool::kMaxBuffers},
        {"more bytes than kept", 4, CBufferPool::kMaxBytes / 3, 3},
        {"one buffer above the bytes", 1, CBufferPool::kMaxBytes + 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CBufferPool pool;
        for (size_t i = 0; i < c.nBuffers; ++i)
            pool.Give(std::vector<uint8_t>(c.nSize));
        EXPECT_EQ(pool.Buffers(), c.nKept);
        EXPECT_LE(pool.Bytes(), size_t(CBufferPool::kMaxBytes));
        pool.Give(std::vector<uint8_t>());
        EXPECT_EQ(pool.Buffers(), c.nKept) << "an empty buffer is not kept";
    }
}
