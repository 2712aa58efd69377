#include "package/RtpJpeg.h"

#include <cstring>

namespace Kavro {
namespace StreamPackage {

namespace {
// Segment length of the marker at p (p[2..3]); -1 when it is not all there.
int SegmentLength(const uint8_t* p, size_t nLeft)
{
    if (nLeft < 4)
        return -1;
    int n = p[2] << 8 | p[3];
    if (n < 2 || size_t(n) + 2 > nLeft)
        return -1;
    return n;
}
} // namespace

int ParseJpegSof0(const uint8_t* p, size_t nLeft, JpegInfo* pInfo)
{
    int n = SegmentLength(p, nLeft);
    if (n <= 6)
        return -1;
    pInfo->nHeight8 = ((p[5] << 8 | p[6]) / 8) & 0xFF;
    pInfo->nWidth8 = ((p[7] << 8 | p[8]) / 8) & 0xFF;
    return n + 2;
}

int ParseJpegDqt(const uint8_t* p, size_t nLeft, JpegInfo* pInfo)
{
    int n = SegmentLength(p, nLeft);
    if (n < 2)
        return -1;
    size_t pos = 4, end = size_t(n) + 2;
    while (pos < end) {
        if (pInfo->nTables >= 4)
            return -1;
        int nPrecision = p[pos] >> 4 & 1;
        size_t nTable = size_t(nPrecision + 1) * 64;
        if (pos + 1 + nTable > end)
            return -1;
        memcpy(pInfo->abyTables + pInfo->nTablesLen, p + pos + 1, nTable);
        pInfo->byPrecision =
            static_cast<uint8_t>(pInfo->byPrecision | nPrecision << pInfo->nTables);
        pInfo->nTablesLen += static_cast<int>(nTable);
        ++pInfo->nTables;
        pos += 1 + nTable;
    }
    return n + 2;
}

int ParseJpegDri(const uint8_t* p, size_t nLeft, JpegInfo* pInfo)
{
    int n = SegmentLength(p, nLeft);
    if (n != 4)
        return -1;
    pInfo->nRestartInterval = p[4] << 8 | p[5];
    pInfo->bHasRestart = true;
    return 6;
}

int ParseJpegSos(const uint8_t* p, size_t nLeft)
{
    int n = SegmentLength(p, nLeft);
    return n < 0 ? -1 : n + 2;
}

int ParseJpegHeaders(const uint8_t* pData, size_t nLen, JpegInfo* pInfo)
{
    size_t pos = 0;
    while (pos + 1 < nLen) {
        if (pData[pos] != 0xFF) {
            ++pos;
            continue;
        }
        uint8_t m = pData[pos + 1];
        int n = 0;
        switch (m) {
        case 0xC0:
            n = ParseJpegSof0(pData + pos, nLen - pos, pInfo);
            break;
        case 0xDB:
            n = ParseJpegDqt(pData + pos, nLen - pos, pInfo);
            break;
        case 0xDD:
            n = ParseJpegDri(pData + pos, nLen - pos, pInfo);
            break;
        case 0xDA:
            n = ParseJpegSos(pData + pos, nLen - pos);
            return n < 0 ? -1 : static_cast<int>(pos) + n;
        default:
            n = 1;
            break; // other markers are stepped over byte by byte
        }
        if (n < 0)
            return -1;
        pos += size_t(n);
    }
    return -1;
}

int WriteJpegMainHeader(uint8_t* p, size_t nRoom, uint32_t nOffset, int nType, int nQ, int nWidth8,
                        int nHeight8)
{
    if (nRoom < 8)
        return -1;
    p[0] = 0;
    p[1] = static_cast<uint8_t>(nOffset >> 16);
    p[2] = static_cast<uint8_t>(nOffset >> 8);
    p[3] = static_cast<uint8_t>(nOffset);
    p[4] = static_cast<uint8_t>(nType);
    p[5] = static_cast<uint8_t>(nQ);
    p[6] = static_cast<uint8_t>(nWidth8);
    p[7] = static_cast<uint8_t>(nHeight8);
    return 8;
}

int WriteJpegRestartHeader(uint8_t* p, size_t nRoom, int nInterval)
{
    if (nRoom < 4)
        return -1;
    const int nCount = 0x3FFF;
    p[0] = static_cast<uint8_t>(nInterval >> 8);
    p[1] = static_cast<uint8_t>(nInterval);
    p[2] = static_cast<uint8_t>(1 << 7 | 1 << 6 | nCount >> 8);
    p[3] = static_cast<uint8_t>(nCount);
    return 4;
}

int WriteJpegQuantHeader(uint8_t* p, size_t nRoom, const JpegInfo& info)
{
    if (nRoom < size_t(info.nTablesLen) + 4)
        return -1;
    p[0] = 0;
    p[1] = info.byPrecision;
    p[2] = static_cast<uint8_t>(info.nTablesLen >> 8);
    p[3] = static_cast<uint8_t>(info.nTablesLen);
    memcpy(p + 4, info.abyTables, size_t(info.nTablesLen));
    return info.nTablesLen + 4;
}

} // namespace StreamPackage
} // namespace Kavro
