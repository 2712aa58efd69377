#include "package/RtpHeader.h"

#include <cstring>

namespace Kavro {
namespace StreamPackage {
namespace RtpHeaderAccessors {

namespace {

bool Has(const uint8_t* p, size_t nLen, size_t nOffset, size_t nSize)
{
    return p && nOffset <= nLen && nSize <= nLen - nOffset;
}

uint32_t Read(const uint8_t* p, size_t nSize)
{
    uint32_t n = 0;
    for (size_t i = 0; i < nSize; ++i)
        n = n << 8 | p[i];
    return n;
}

void Write(uint8_t* p, size_t nSize, uint32_t n)
{
    for (size_t i = nSize; i-- > 0; n >>= 8)
        p[i] = static_cast<uint8_t>(n);
}

bool SetBit(uint8_t* p, size_t nLen, size_t nOffset, uint8_t byMask, bool bOn)
{
    if (!Has(p, nLen, nOffset, 1))
        return false;
    p[nOffset] = static_cast<uint8_t>(bOn ? p[nOffset] | byMask : p[nOffset] & ~byMask);
    return true;
}

bool GetBit(const uint8_t* p, size_t nLen, size_t nOffset, uint8_t byMask)
{
    return Has(p, nLen, nOffset, 1) && (p[nOffset] & byMask);
}

// Where the extension header starts: after the CSRC list.
size_t ExtensionOffset(const uint8_t* p, size_t nLen)
{
    return kFixedHeaderLen + 4 * size_t(GetCsrcCount(p, nLen));
}

} // namespace

int GetVersion(const uint8_t* p, size_t nLen)
{
    return Has(p, nLen, 0, 1) ? p[0] >> 6 : 0;
}

bool SetVersion(uint8_t* p, size_t nLen, int nVersion)
{
    if (!Has(p, nLen, 0, 1))
        return false;
    p[0] = static_cast<uint8_t>((nVersion & 3) << 6);
    return true;
}

bool GetPadding(const uint8_t* p, size_t nLen)
{
    return GetBit(p, nLen, 0, 0x20);
}

bool SetPadding(uint8_t* p, size_t nLen, bool bPadding)
{
    return SetBit(p, nLen, 0, 0x20, bPadding);
}

bool SetPaddingCount(uint8_t* p, size_t nLen, uint8_t nCount)
{
    if (!GetPadding(p, nLen) || nLen < kFixedHeaderLen)
        return false;
    p[nLen - 1] = nCount;
    return true;
}

bool GetExtension(const uint8_t* p, size_t nLen)
{
    return GetBit(p, nLen, 0, 0x10);
}

bool SetExtension(uint8_t* p, size_t nLen, bool bExtension)
{
    return SetBit(p, nLen, 0, 0x10, bExtension);
}

int GetCsrcCount(const uint8_t* p, size_t nLen)
{
    return Has(p, nLen, 0, 1) ? p[0] & 0x0F : 0;
}

bool SetCsrcCount(uint8_t* p, size_t nLen, int nCount)
{
    if (!Has(p, nLen, 0, 1))
        return false;
    // Replaced rather than ORed in, so a second call cannot leave a mix.
    p[0] = static_cast<uint8_t>((p[0] & 0xF0) | (nCount & 0x0F));
    return true;
}

bool GetMarker(const uint8_t* p, size_t nLen)
{
    return GetBit(p, nLen, 1, 0x80);
}

bool SetMarker(uint8_t* p, size_t nLen, bool bMarker)
{
    return SetBit(p, nLen, 1, 0x80, bMarker);
}

int GetPayloadType(const uint8_t* p, size_t nLen)
{
    return Has(p, nLen, 1, 1) ? p[1] & 0x7F : 0;
}

bool SetPayloadType(uint8_t* p, size_t nLen, int nPayloadType)
{
    if (!Has(p, nLen, 1, 1))
        return false;
    p[1] = static_cast<uint8_t>((p[1] & 0x80) | (nPayloadType & 0x7F));
    return true;
}

uint16_t GetSequence(const uint8_t* p, size_t nLen)
{
    return Has(p, nLen, 2, 2) ? static_cast<uint16_t>(Read(p + 2, 2)) : 0;
}

bool SetSequence(uint8_t* p, size_t nLen, uint16_t nSequence)
{
    if (!Has(p, nLen, 2, 2))
        return false;
    Write(p + 2, 2, nSequence);
    return true;
}

uint32_t GetTimeStamp(const uint8_t* p, size_t nLen)
{
    return Has(p, nLen, 4, 4) ? Read(p + 4, 4) : 0;
}

bool SetTimeStamp(uint8_t* p, size_t nLen, uint32_t nTimeStamp)
{
    if (!Has(p, nLen, 4, 4))
        return false;
    Write(p + 4, 4, nTimeStamp);
    return true;
}

uint32_t GetSsrc(const uint8_t* p, size_t nLen)
{
    return Has(p, nLen, 8, 4) ? Read(p + 8, 4) : 0;
}

bool SetSsrc(uint8_t* p, size_t nLen, uint32_t nSsrc)
{
    if (!Has(p, nLen, 8, 4))
        return false;
    Write(p + 8, 4, nSsrc);
    return true;
}

uint32_t GetCsrc(const uint8_t* p, size_t nLen, int n)
{
    const size_t nAt = kFixedHeaderLen + 4 * size_t(n);
    if (n < 0 || n >= GetCsrcCount(p, nLen) || !Has(p, nLen, nAt, 4))
        return 0;
    return Read(p + nAt, 4);
}

bool SetCsrc(uint8_t* p, size_t nLen, int n, uint32_t nCsrc)
{
    const size_t nAt = kFixedHeaderLen + 4 * size_t(n);
    if (n < 0 || n >= GetCsrcCount(p, nLen) || !Has(p, nLen, nAt, 4))
        return false;
    Write(p + nAt, 4, nCsrc);
    return true;
}

int GetExtensionProfile(const uint8_t* p, size_t nLen)
{
    const size_t nAt = ExtensionOffset(p, nLen);
    if (!GetExtension(p, nLen) || !Has(p, nLen, nAt, 2))
        return -1;
    return int(Read(p + nAt, 2));
}

bool SetExtensionProfile(uint8_t* p, size_t nLen, uint16_t nProfile)
{
    const size_t nAt = ExtensionOffset(p, nLen);
    if (!Has(p, nLen, nAt, 2))
        return false;
    Write(p + nAt, 2, nProfile);
    return true;
}

int GetExtensionLength(const uint8_t* p, size_t nLen)
{
    const size_t nAt = ExtensionOffset(p, nLen) + 2;
    if (!GetExtension(p, nLen) || !Has(p, nLen, nAt, 2))
        return 0;
    return int(Read(p + nAt, 2));
}

bool SetExtensionLength(uint8_t* p, size_t nLen, size_t nBytes)
{
    const size_t nAt = ExtensionOffset(p, nLen) + 2;
    if (!Has(p, nLen, nAt, 2))
        return false;
    Write(p + nAt, 2, static_cast<uint32_t>((nBytes + 3) / 4) & 0x7FFF);
    return true;
}

const uint8_t* GetExtensionData(const uint8_t* p, size_t nLen, size_t* pnDataLen)
{
    if (pnDataLen)
        *pnDataLen = 0;
    const size_t nAt = ExtensionOffset(p, nLen) + 4;
    const size_t nBytes = 4 * size_t(GetExtensionLength(p, nLen));
    if (!GetExtension(p, nLen) || !Has(p, nLen, nAt, nBytes))
        return nullptr;
    if (pnDataLen)
        *pnDataLen = nBytes;
    return p + nAt;
}

bool SetExtensionData(uint8_t* p, size_t nLen, const uint8_t* pData, size_t nDataLen)
{
    const size_t nAt = ExtensionOffset(p, nLen) + 4;
    const size_t nWords = (nDataLen + 3) / 4;
    if ((nDataLen && !pData) || nWords > 0x7FFF || !Has(p, nLen, nAt, 4 * nWords))
        return false;
    if (nDataLen)
        memcpy(p + nAt, pData, nDataLen);
    memset(p + nAt + nDataLen, 0, 4 * nWords - nDataLen);
    return SetExtensionLength(p, nLen, nDataLen);
}

size_t GetHeaderLength(const uint8_t* p, size_t nLen)
{
    if (!Has(p, nLen, 0, 1))
        return 0;
    size_t n = ExtensionOffset(p, nLen);
    if (GetExtension(p, nLen)) {
        if (!Has(p, nLen, n, 4))
            return 0;
        n += 4 + 4 * size_t(GetExtensionLength(p, nLen));
    }
    return n;
}

const uint8_t* GetPayload(const uint8_t* p, size_t nLen, size_t* pnPayloadLen)
{
    if (pnPayloadLen)
        *pnPayloadLen = 0;
    const size_t nHeader = GetHeaderLength(p, nLen);
    if (nHeader == 0 || nHeader > nLen)
        return nullptr;
    if (pnPayloadLen)
        *pnPayloadLen = nLen - nHeader;
    return p + nHeader;
}

bool SetPayload(uint8_t* p, size_t nCapacity, const uint8_t* pPayload, size_t nPayloadLen,
                size_t* pnPacketLen)
{
    const size_t nHeader = GetHeaderLength(p, nCapacity);
    if (nHeader == 0 || (nPayloadLen && !pPayload) || !Has(p, nCapacity, nHeader, nPayloadLen))
        return false;
    if (nPayloadLen)
        memcpy(p + nHeader, pPayload, nPayloadLen);
    if (pnPacketLen)
        *pnPacketLen = nHeader + nPayloadLen;
    return true;
}

} // namespace RtpHeaderAccessors
} // namespace StreamPackage
} // namespace Kavro
