/*
 * Implements AES on single blocks and, block by block, on whole buffers. The first Aes object
 * fills the shared lookup tables, and setKey uses them to expand a key into the round keys that
 * encryptBlock and decryptBlock then apply. A key must therefore be set before any block is
 * processed. The working state lives beside the round keys in the object's schedule, so two
 * threads must not run blocks on the same object at once.
 */
#include "Utils/Aes.h"

#include <cstring>
#include <mutex>
#include <new>

namespace Kavro {
namespace Utils {

namespace {

// GF(2^8) tables, computed once per process: several conversions may construct
// their ciphers at the same time.
struct AesTables {
    uint8_t log[256];
    uint8_t alog[256];
    uint8_t sbox[256];
    uint8_t invSbox[256];
    // Products used by (Inv)MixColumns.
    uint8_t mul2[256], mul3[256], mul9[256], mul11[256], mul13[256], mul14[256];
};

AesTables g_tables;
std::once_flag g_tablesOnce;

uint8_t gfMul(uint8_t a, uint8_t b)
{
    if (!a || !b)
        return 0;
    // Multiplies by adding logarithms; the exponents repeat after 255. For 3 * 3 the logs are 1 +
    // 1 = 2, and alog[2] is 5. Zero has no logarithm, which is why it is handled first.
    return g_tables.alog[(g_tables.log[a] + g_tables.log[b]) % 255];
}

void buildTables()
{
    AesTables& t = g_tables;
    // Powers of the generator 3 modulo x^8 + x^4 + x^3 + x + 1.
    uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
        t.alog[i] = x;
        t.log[x] = static_cast<uint8_t>(i);
        // Doubles x and reduces it by 0x1B when the top bit falls out; adding x once more makes
        // the step a multiplication by 3. The 255 steps visit each nonzero byte once, so log is
        // filled completely apart from log[0].
        uint8_t x2 = static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
        x = static_cast<uint8_t>(x2 ^ x);
    }
    t.alog[255] = t.alog[0];
    t.log[0] = 0;
    for (int i = 0; i < 256; ++i) {
        // The inverse of 3^n is 3^(255 - n), and 0 is mapped to itself. For i = 1 the inverse is
        // 1, the rotations give 0x1F, and 0x1F ^ 0x63 makes sbox[1] = 0x7C.
        uint8_t inv = i ? t.alog[(255 - t.log[i]) % 255] : 0;
        // Affine transformation: b ^ rotl(b,1..4) ^ 0x63.
        uint8_t s = inv;
        uint8_t r = inv;
        for (int k = 0; k < 4; ++k) {
            r = static_cast<uint8_t>((r << 1) | (r >> 7));
            s ^= r;
        }
        s ^= 0x63;
        t.sbox[i] = s;
        t.invSbox[s] = static_cast<uint8_t>(i);
    }
    // Has to come after the first loop, since gfMul reads log and alog.
    for (int i = 0; i < 256; ++i) {
        uint8_t b = static_cast<uint8_t>(i);
        t.mul2[i] = gfMul(b, 2);
        t.mul3[i] = gfMul(b, 3);
        t.mul9[i] = gfMul(b, 9);
        t.mul11[i] = gfMul(b, 11);
        t.mul13[i] = gfMul(b, 13);
        t.mul14[i] = gfMul(b, 14);
    }
}

const int kMaxRounds = 14;

} // namespace

// Sized for the longest key: 14 rounds need 15 round keys of 16 bytes, 240 in all. Shorter keys
// leave the end unused.
struct Aes::Schedule {
    int nNk;
    int nNr;
    uint8_t abyRoundKey[(kMaxRounds + 1) * 16];
    uint8_t abyState[16];
};

Aes::Aes() : m_pSchedule(nullptr), m_abyKey(), m_nKeyLen(0)
{
    std::call_once(g_tablesOnce, buildTables);
}

Aes::~Aes()
{
    clearKey();
}

void Aes::clearKey()
{
    delete m_pSchedule;
    m_pSchedule = nullptr;
    memset(m_abyKey, 0, sizeof m_abyKey);
    m_nKeyLen = 0;
}

bool Aes::setKey(const uint8_t* pKey, size_t nLen)
{
    if (!pKey || (nLen != 16 && nLen != 24 && nLen != 32))
        return false;
    if (m_pSchedule && nLen == m_nKeyLen && memcmp(pKey, m_abyKey, nLen) == 0)
        return true;

    // The new schedule is built aside and replaces the old one only when complete, so a failed
    // allocation leaves the former key working.
    Schedule* pKs = new (std::nothrow) Schedule;
    if (!pKs)
        return false;
    memset(pKs, 0, sizeof *pKs);
    // A 16-byte key gives 4 key words, 10 rounds and 44 schedule words; a 32-byte key gives 8, 14
    // and 60.
    pKs->nNk = static_cast<int>(nLen / 4);
    pKs->nNr = pKs->nNk + 6;
    uint8_t* w = pKs->abyRoundKey;
    memcpy(w, pKey, nLen);
    const int nWords = 4 * (pKs->nNr + 1);
    uint8_t byRcon = 1;
    for (int i = pKs->nNk; i < nWords; ++i) {
        uint8_t temp[4];
        memcpy(temp, w + 4 * (i - 1), 4);
        // The first word of each key-length group is rotated by one byte, substituted and mixed
        // with a round constant that doubles each time (1, 2, 4 and on to 0x80, then 0x1B). Only
        // 32-byte keys, with nNk = 8, also take the extra substitution halfway through a group.
        if (i % pKs->nNk == 0) {
            uint8_t t0 = temp[0];
            temp[0] = static_cast<uint8_t>(g_tables.sbox[temp[1]] ^ byRcon);
            temp[1] = g_tables.sbox[temp[2]];
            temp[2] = g_tables.sbox[temp[3]];
            temp[3] = g_tables.sbox[t0];
            byRcon = g_tables.mul2[byRcon];
        } else if (pKs->nNk > 6 && i % pKs->nNk == 4) {
            for (int k = 0; k < 4; ++k)
                temp[k] = g_tables.sbox[temp[k]];
        }
        for (int k = 0; k < 4; ++k)
            w[4 * i + k] = static_cast<uint8_t>(w[4 * (i - pKs->nNk) + k] ^ temp[k]);
    }
    delete m_pSchedule;
    m_pSchedule = pKs;
    memset(m_abyKey, 0, sizeof m_abyKey);
    memcpy(m_abyKey, pKey, nLen);
    m_nKeyLen = nLen;
    return true;
}

// The state is kept as the 16 input bytes in order: byte 4c + r is row r of
// column c, which is how FIPS-197 fills it column by column.
void Aes::encryptBlock(const uint8_t* pIn, uint8_t* pOut)
{
    const AesTables& t = g_tables;
    uint8_t* s = m_pSchedule->abyState;
    const uint8_t* rk = m_pSchedule->abyRoundKey;
    for (int i = 0; i < 16; ++i)
        s[i] = pIn[i] ^ rk[i];
    for (int round = 1; round <= m_pSchedule->nNr; ++round) {
        uint8_t u[16];
        // SubBytes and ShiftRows: row r moves left by r columns.
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                u[4 * c + r] = t.sbox[s[4 * ((c + r) & 3) + r]];
        // The last round of AES has no MixColumns; decryptBlock mirrors this by skipping the
        // inverse step at round 0.
        if (round != m_pSchedule->nNr) {
            for (int c = 0; c < 4; ++c) {
                uint8_t* col = u + 4 * c;
                // All four bytes are copied first, because each output byte depends on the whole
                // old column.
                uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
                col[0] = t.mul2[a0] ^ t.mul3[a1] ^ a2 ^ a3;
                col[1] = a0 ^ t.mul2[a1] ^ t.mul3[a2] ^ a3;
                col[2] = a0 ^ a1 ^ t.mul2[a2] ^ t.mul3[a3];
                col[3] = t.mul3[a0] ^ a1 ^ a2 ^ t.mul2[a3];
            }
        }
        const uint8_t* k = rk + 16 * round;
        for (int i = 0; i < 16; ++i)
            s[i] = u[i] ^ k[i];
    }
    memcpy(pOut, s, 16);
}

void Aes::decryptBlock(const uint8_t* pIn, uint8_t* pOut)
{
    const AesTables& t = g_tables;
    uint8_t* s = m_pSchedule->abyState;
    const uint8_t* rk = m_pSchedule->abyRoundKey;
    const int nNr = m_pSchedule->nNr;
    for (int i = 0; i < 16; ++i)
        s[i] = pIn[i] ^ rk[16 * nNr + i];
    // Undoes the rounds from last to first. The round key is added before the inverse column mix,
    // so the encryption round keys serve here unchanged.
    for (int round = nNr - 1; round >= 0; --round) {
        uint8_t u[16];
        // InvShiftRows and InvSubBytes: row r moves right by r columns.
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                u[4 * ((c + r) & 3) + r] = t.invSbox[s[4 * c + r]];
        const uint8_t* k = rk + 16 * round;
        for (int i = 0; i < 16; ++i)
            u[i] ^= k[i];
        if (round != 0) {
            for (int c = 0; c < 4; ++c) {
                uint8_t* col = u + 4 * c;
                uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
                col[0] = t.mul14[a0] ^ t.mul11[a1] ^ t.mul13[a2] ^ t.mul9[a3];
                col[1] = t.mul9[a0] ^ t.mul14[a1] ^ t.mul11[a2] ^ t.mul13[a3];
                col[2] = t.mul13[a0] ^ t.mul9[a1] ^ t.mul14[a2] ^ t.mul11[a3];
                col[3] = t.mul11[a0] ^ t.mul13[a1] ^ t.mul9[a2] ^ t.mul14[a3];
            }
        }
        memcpy(s, u, 16);
    }
    memcpy(pOut, s, 16);
}

size_t Aes::encryptEcb(const uint8_t* pSrc, size_t nLen, uint8_t* pDst)
{
    // Clearing the low four bits rounds down to whole blocks: 37 bytes give 32. Below 16 the loop
    // does not run and 0 is returned.
    size_t nWhole = nLen & ~size_t(15);
    for (size_t i = 0; i < nWhole; i += 16)
        encryptBlock(pSrc + i, pDst + i);
    return nWhole;
}

size_t Aes::decryptEcb(const uint8_t* pSrc, size_t nLen, uint8_t* pDst)
{
    size_t nWhole = nLen & ~size_t(15);
    for (size_t i = 0; i < nWhole; i += 16)
        decryptBlock(pSrc + i, pDst + i);
    return nWhole;
}

} // namespace Utils
} // namespace Kavro
