/*
 * Holds the callbacks a packer reaches its caller through and gives neutral answers for optional
 * operations. Output goes through Emit, memory through Alloc and Free, and direct buffer space
 * through Room. Emit and Room pass the same user word.
 */
#include "package/Package.h"

#include <new>

namespace Kavro {
namespace StreamPackage {

namespace {

void* defaultAlloc(size_t nSize)
{
    // Returns null instead of throwing when memory runs out; the bytes are not zeroed.
    return new (std::nothrow) uint8_t[nSize];
}

void defaultFree(void* pBlock, size_t)
{
    // Matches only new[] blocks, so a caller that replaces pfnAlloc must replace pfnFree too.
    delete[] static_cast<uint8_t*>(pBlock);
}

void discardOutput(PackageOutputData*, void*) {}

} // namespace

CPackage::CPackage(int nType, const PackageCreateParam* pParam)
    : m_nType(nType), m_pUserData(nullptr), m_pfnAlloc(defaultAlloc), m_pfnFree(defaultFree),
      m_pfnOutput(discardOutput)
{
    if (!pParam)
        return;
    if (pParam->pUserData)
        m_pUserData = pParam->pUserData;
    if (pParam->pfnAlloc)
        m_pfnAlloc = pParam->pfnAlloc;
    if (pParam->pfnFree)
        m_pfnFree = pParam->pfnFree;
    if (pParam->pfnOutput)
        m_pfnOutput = pParam->pfnOutput;
}

CPackage::~CPackage()
{
    m_pUserData = nullptr;
    m_pfnOutput = nullptr;
}

int CPackage::SetOutputCallback(PackageOutputCallback pfnOutput, void* pUserData)
{
    // A null callback becomes discardOutput, so Emit can call the pointer without a test.
    m_pfnOutput = pfnOutput ? pfnOutput : discardOutput;
    m_pUserData = pUserData;
    return PACKAGE_OK;
}

int CPackage::InputFramePacket(const PackageFrame*, Memory::CPacket&)
{
    return PACKAGE_OK;
}

int CPackage::SetExtensionData(const uint8_t*, uint32_t)
{
    return PACKAGE_OK;
}

int CPackage::GetExtensionData(const uint8_t**, uint32_t*)
{
    // Leaves both outputs unwritten, so the caller must set them beforehand.
    return PACKAGE_OK;
}

int CPackage::GetIndexBlock(PackageIndexBlock* pBlock)
{
    if (pBlock) {
        pBlock->pData = nullptr;
        pBlock->nDataLen = 0;
        pBlock->nSeekOrigin = 0;
        pBlock->nPosition = 0;
    }
    return PACKAGE_OK;
}

int CPackage::SetEncrypt(int, const uint8_t*, int)
{
    return PACKAGE_OK;
}

void* CPackage::Alloc(size_t nSize) const
{
    return m_pfnAlloc(nSize);
}

void CPackage::Free(void* pBlock, size_t nSize) const
{
    if (pBlock)
        m_pfnFree(pBlock, nSize);
}

uint8_t* CPackage::Room(size_t nNeed, size_t* pnRoom) const
{
    if (!m_pfnRoom || nNeed == 0)
        return nullptr;
    size_t nRoom = 0;
    uint8_t* p = m_pfnRoom(nNeed, &nRoom, m_pUserData);
    // Starting nRoom at 0 refuses a callback that sets no size. On refusal *pnRoom is not written.
    if (!p || nRoom < nNeed)
        return nullptr;
    *pnRoom = nRoom;
    return p;
}

uint32_t CPackage::Emit(const uint8_t* pData, uint32_t nLen, uint64_t nPosition, int nSeekOrigin)
{
    PackageOutputData out;
    out.nStructSize = PACKAGE_OUTPUT_DATA_SIZE;
    out.pData = pData;
    out.nDataLen = nLen;
    out.nSeekOrigin = nSeekOrigin;
    // This field holds the low 32 bits only: position 0x100000010 appears here as 0x10 and whole
    // in nPosition64.
    out.nPosition = static_cast<uint32_t>(nPosition);
    out.nPosition64 = nPosition;
    m_pfnOutput(&out, m_pUserData);
    // The structure is a local, so the callback must not keep its address. discardOutput leaves
    // the length alone, making the result nLen.
    return out.nDataLen;
}

} // namespace StreamPackage
} // namespace Kavro
