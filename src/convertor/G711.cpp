/*
 * Turns 16-bit PCM into A-law or mu-law codes by arithmetic, sample by sample, and turns codes
 * back through two 256-entry tables. The first decode fills both tables, which then stay
 * unchanged. Lengths in and out are bytes, and the four C functions return 1 when done, -1 for a
 * null pointer and -2 for a length they refuse.
 */
#include "convertor/G711.h"

namespace {

// Compression truncates as the ITU reference does (no rounding to the nearest level).
uint8_t AlawOf(int16_t nSample)
{
    int x = nSample;
    // ~x takes -1 to 0 and -32768 to 32767, so no negative sample overflows.
    int ix = x >= 0 ? x >> 4 : (~x) >> 4;
    if (ix > 15) {
        int nSeg = 1;
        // For 1000, ix is 62, halved once to 31 in segment 2; 31 - 16 + 32 = 47, and the final
        // code is 0xFA, which decodes to 1008.
        while (ix > 31) {
            ix >>= 1;
            ++nSeg;
        }
        ix = ix - 16 + 16 * nSeg;
    }
    if (x >= 0)
        ix |= 0x80;
    return uint8_t(ix ^ 0x55);
}

uint8_t UlawOf(int16_t nSample)
{
    int x = nSample;
    int a = (x >= 0 ? x >> 2 : (~x) >> 2) + 33;
    // Without the cap, -32768 would give 8224 and segment 9, making 8 - nSeg negative.
    if (a > 0x1FFF)
        a = 0x1FFF;
    int nSeg = 1;
    for (int v = a >> 6; v; v >>= 1)
        ++nSeg;
    int nCode = ((8 - nSeg) << 4) | (15 - ((a >> nSeg) & 15));
    if (x >= 0)
        nCode |= 0x80;
    return uint8_t(nCode);
}

int16_t LinearOfAlaw(uint8_t nCode)
{
    int v = nCode ^ 0x55;
    int t = v & 0x0F;
    int nSeg = (v & 0x70) >> 4;
    t = nSeg ? (t * 2 + 1 + 32) << (nSeg + 2) : (t * 2 + 1) << 3;
    return int16_t((v & 0x80) ? t : -t);
}

int16_t LinearOfUlaw(uint8_t nCode)
{
    int v = uint8_t(~nCode);
    // Code 0xCE inverts to 0x31: (8 + 132) << 3 = 1120, less the bias of 132, is 988.
    int t = (((v & 0x0F) << 3) + 0x84) << ((v & 0x70) >> 4);
    return int16_t((v & 0x80) ? 0x84 - t : t - 0x84);
}

struct Tables {
    int16_t anAlaw[256];
    int16_t anUlaw[256];
    Tables()
    {
        for (int i = 0; i < 256; ++i) {
            anAlaw[i] = LinearOfAlaw(uint8_t(i));
            anUlaw[i] = LinearOfUlaw(uint8_t(i));
        }
    }
};
const Tables& TablesOf()
{
    static const Tables tables;
    return tables;
}

int Decode(const int16_t* pTable, const uint8_t* pCodes, int16_t* pSamples, int nInLen,
           int* pnOutLen)
{
    if (!pCodes || !pSamples || !pnOutLen)
        return -1;
    if (nInLen <= 0)
        return -2;
    // pSamples needs room for 2 * nInLen bytes.
    for (int i = 0; i < nInLen; ++i)
        pSamples[i] = pTable[pCodes[i]];
    *pnOutLen = 2 * nInLen;
    return 1;
}

} // namespace

extern "C" {

int G711AlawEncode(const int16_t* pSamples, uint8_t* pCodes, int nInLen, int* pnOutLen)
{
    if (!pSamples || !pCodes || !pnOutLen)
        return -1;
    if (nInLen < 1 || (nInLen & 1))
        return -2;
    int n = nInLen / 2;
    for (int i = 0; i < n; ++i)
        pCodes[i] = AlawOf(pSamples[i]);
    *pnOutLen = n;
    return 1;
}

int G711UlawEncode(const int16_t* pSamples, uint8_t* pCodes, int nInLen, int* pnOutLen)
{
    if (!pSamples || !pCodes || !pnOutLen)
        return -1;
    if (nInLen < 1)
        return -2;
    int n = nInLen / 2;
    for (int i = 0; i < n; ++i)
        pCodes[i] = UlawOf(pSamples[i]);
    *pnOutLen = n;
    return 1;
}

int G711AlawDecode(const uint8_t* pCodes, int16_t* pSamples, int nInLen, int* pnOutLen)
{
    return Decode(TablesOf().anAlaw, pCodes, pSamples, nInLen, pnOutLen);
}

int G711UlawDecode(const uint8_t* pCodes, int16_t* pSamples, int nInLen, int* pnOutLen)
{
    return Decode(TablesOf().anUlaw, pCodes, pSamples, nInLen, pnOutLen);
}

} // extern "C"
