/*
 * Computes MD5 digests of data that may arrive in pieces. input() gathers bytes into 64-byte
 * blocks and runs transform() on each full one; finish() pads the message, stores the digest and
 * wipes the working state. final() and hex() both call finish() first, so either can be called
 * repeatedly, in any order, for the same result. The next non-empty input() then starts a new
 * message. All state lives in one heap block that the object owns.
 */
#include "Utils/Md5.h"

#include <cstdint>
#include <cstring>

#include "Infra3/Assert.h"

namespace Kavro {
namespace Utils {

struct CMd5::Internal {
    uint32_t state[4];
    uint32_t count[2]; // bits hashed, low word first
    // Bytes waiting for a full block; their number is not stored but follows from count.
    unsigned char block[64];
    unsigned char digest[16];
    // Set while digest holds a finished result.
    bool finalised;
};

namespace {

const uint32_t kInitialState[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// Per-step shift amounts and the sine-derived constants floor(abs(sin(i + 1)) * 2^32).
const unsigned kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                             5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                             4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                             6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

const uint32_t kSine[64] = {
    0xd76aa478u, 0xe8c7b756u, 0x242070dbu, 0xc1bdceeeu, 0xf57c0fafu, 0x4787c62au, 0xa8304613u,
    0xfd469501u, 0x698098d8u, 0x8b44f7afu, 0xffff5bb1u, 0x895cd7beu, 0x6b901122u, 0xfd987193u,
    0xa679438eu, 0x49b40821u, 0xf61e2562u, 0xc040b340u, 0x265e5a51u, 0xe9b6c7aau, 0xd62f105du,
    0x02441453u, 0xd8a1e681u, 0xe7d3fbc8u, 0x21e1cde6u, 0xc33707d6u, 0xf4d50d87u, 0x455a14edu,
    0xa9e3e905u, 0xfcefa3f8u, 0x676f02d9u, 0x8d2a4c8au, 0xfffa3942u, 0x8771f681u, 0x6d9d6122u,
    0xfde5380cu, 0xa4beea44u, 0x4bdecfa9u, 0xf6bb4b60u, 0xbebfbc70u, 0x289b7ec6u, 0xeaa127fau,
    0xd4ef3085u, 0x04881d05u, 0xd9d4d039u, 0xe6db99e5u, 0x1fa27cf8u, 0xc4ac5665u, 0xf4292244u,
    0x432aff97u, 0xab9423a7u, 0xfc93a039u, 0x655b59c3u, 0x8f0ccc92u, 0xffeff47du, 0x85845dd1u,
    0x6fa87e4fu, 0xfe2ce6e0u, 0xa3014314u, 0x4e0811a1u, 0xf7537e82u, 0xbd3af235u, 0x2ad7d2bbu,
    0xeb86d391u};

inline uint32_t rotl(uint32_t x, unsigned n)
{
    // n must be 1 to 31, since a shift by 32 is undefined; the table's amounts lie between 4 and
    // 23.
    return (x << n) | (x >> (32 - n));
}

void transform(uint32_t state[4], const unsigned char* p)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(p[i * 4]) | uint32_t(p[i * 4 + 1]) << 8 | uint32_t(p[i * 4 + 2]) << 16 |
               uint32_t(p[i * 4 + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        switch (i / 16) {
        case 0:
            f = (b & c) | (~b & d);
            g = i;
            break;
        case 1:
            f = (d & b) | (~d & c);
            // Each round visits all 16 words in its own order: step 17 takes word 86 % 16 = 6.
            g = (5 * i + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
            break;
        }
        // The registers move round by one place each step, and only b receives a newly mixed
        // value.
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kSine[i] + x[g], kShift[i]);
        a = t;
    }
    // Adding to the old state, not replacing it, chains this block to the ones before.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

CMd5::CMd5() : m_internal(new Internal)
{
    reset();
}

CMd5::~CMd5()
{
    delete m_internal;
}

void CMd5::reset()
{
    // Also clears finalised and any earlier digest.
    memset(m_internal, 0, sizeof *m_internal);
    memcpy(m_internal->state, kInitialState, sizeof kInitialState);
}

void CMd5::input(const void* data, size_t len)
{
    if (!data || len == 0)
        return;
    Internal* ctx = m_internal;
    // More data after a finished digest belongs to a new message.
    if (ctx->finalised)
        reset();
    const unsigned char* p = static_cast<const unsigned char*>(data);

    // Taken before the count is updated: after 70 bytes, 560 bits are counted and 70 & 63 = 6
    // bytes wait in block.
    size_t used = (ctx->count[0] >> 3) & 63;
    // Done in 64 bits so that a carry out of the low word reaches the high one.
    uint64_t bits = (uint64_t(ctx->count[1]) << 32 | ctx->count[0]) + uint64_t(len) * 8;
    ctx->count[0] = uint32_t(bits);
    ctx->count[1] = uint32_t(bits >> 32);

    if (used) {
        size_t take = 64 - used;
        if (len < take) {
            memcpy(ctx->block + used, p, len);
            return;
        }
        memcpy(ctx->block + used, p, take);
        transform(ctx->state, ctx->block);
        p += take;
        len -= take;
    }
    // Full blocks are hashed straight from the caller's buffer; only the rest, under 64 bytes, is
    // copied.
    for (; len >= 64; p += 64, len -= 64)
        transform(ctx->state, p);
    memcpy(ctx->block, p, len);
}

void CMd5::finish()
{
    Internal* ctx = m_internal;
    // The state has been wiped by then, so padding it again would replace the digest with a wrong
    // one.
    if (ctx->finalised)
        return;
    unsigned char lengthBytes[8];
    for (int i = 0; i < 4; ++i) {
        lengthBytes[i] = static_cast<unsigned char>(ctx->count[0] >> (8 * i));
        lengthBytes[4 + i] = static_cast<unsigned char>(ctx->count[1] >> (8 * i));
    }
    // One 0x80 byte, zeros up to 56 modulo 64, then the bit count taken before padding.
    static const unsigned char kPadding[64] = {0x80};
    size_t used = (ctx->count[0] >> 3) & 63;
    // With 3 bytes waiting this adds 53; with 60 it adds 60, running through a further block to
    // reach 120, which is 56 modulo 64. The amount lies between 1 and 64, so kPadding is long
    // enough.
    input(kPadding, used < 56 ? 56 - used : 120 - used);
    // These 8 bytes complete the block, so its transform has run before the digest is taken from
    // state.
    input(lengthBytes, 8);
    for (int i = 0; i < 16; ++i)
        ctx->digest[i] = static_cast<unsigned char>(ctx->state[i / 4] >> (8 * (i % 4)));
    // Nothing of the message stays behind in the context.
    memset(ctx->state, 0, sizeof ctx->state);
    memset(ctx->count, 0, sizeof ctx->count);
    memset(ctx->block, 0, sizeof ctx->block);
    // Set last, because input() would otherwise reset the context during the padding above.
    ctx->finalised = true;
}

void CMd5::final(unsigned char digest[16])
{
    KAVRO_ASSERT(digest != NULL);
    finish();
    memcpy(digest, m_internal->digest, 16);
}

// Writes exactly 32 lowercase digits and no terminating zero; a caller wanting a C string must add
// it.
void CMd5::hex(char hash[32])
{
    KAVRO_ASSERT(hash != NULL);
    finish();
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        // High half first: byte 0xd4 becomes d, then 4.
        hash[2 * i] = kDigits[m_internal->digest[i] >> 4];
        hash[2 * i + 1] = kDigits[m_internal->digest[i] & 15];
    }
}

} // namespace Utils
} // namespace Kavro
