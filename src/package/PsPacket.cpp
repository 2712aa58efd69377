#include "package/PsPacket.h"

#include <new>

#include "Memory/Packet.h"
#include "package/PsWriters.h"

namespace Kavro {
namespace StreamPackage {

namespace {

CPSPackaging* MakeWriter(int nType)
{
    switch (nType) {
    case PACKAGE_TYPE_QJPS:
        return new (std::nothrow) CQjPsPacket;
    case PACKAGE_TYPE_PS:
        return new (std::nothrow) CStdsPsPacket;
    case PACKAGE_TYPE_GAYSPS:
        return new (std::nothrow) CGaysPsPacket;
    case PACKAGE_TYPE_GDPS:
        return new (std::nothrow) CGDPsPacket;
    default:
        return nullptr;
    }
}

} // namespace

CPsPacket::CPsPacket(int nType, const PackageCreateParam* pParam)
    : CPackage(nType, pParam), m_pWriter(MakeWriter(nType)), m_buffer(*this)
{
    m_buffer.Reserve(kOutputBufferSize);
}

CPsPacket::~CPsPacket() = default;

int CPsPacket::Open()
{
    return PACKAGE_OK;
}

int CPsPacket::Close()
{
    return m_pWriter && m_buffer.Data() ? WriteDue(nullptr, true) : PACKAGE_OK;
}

int CPsPacket::Start(const PackageStreamInfo* pInfo, int)
{
    if (pInfo && pInfo->bVideoDeclared && m_pWriter)
        m_pWriter->AwaitDeclaredVideo();
    return PACKAGE_OK;
}

int CPsPacket::Finish(int, int)
{
    return m_pWriter && m_buffer.Data() ? WriteDue(nullptr, true) : PACKAGE_OK;
}

int CPsPacket::GetIndexBlock(PackageIndexBlock*)
{
    return PACKAGE_OK;
}

int CPsPacket::InputFramePacket(const PackageFrame* pFrame, Memory::CPacket& packet)
{
    return Pack(pFrame, &packet);
}

int CPsPacket::InputFrame(const PackageFrame* pFrame, int)
{
    return Pack(pFrame, nullptr);
}

int CPsPacket::Pack(const PackageFrame* pFrame, Memory::CPacket* pPacket)
{
    if (!pFrame || !pFrame->pData || pFrame->nDataLen == 0 || !m_buffer.Data() || !m_pWriter)
        return PACKAGE_ERR_ARGUMENT;
    if (!m_pWriter->IsFrameSupported(pFrame))
        return PACKAGE_ERR_FRAME;
    // A picture before the first key frame is left out: refused, as before.
    const int nTaken = m_pWriter->Take(pFrame);
    if (nTaken == -2)
        return PACKAGE_ERR_MEMORY;
    if (nTaken <= 0)
        return PACKAGE_ERR_FRAME;
    return WriteDue(pPacket, false);
}

int CPsPacket::WriteDue(Memory::CPacket* pPacket, bool bAll)
{
    int nResult = PACKAGE_OK;
    while (m_pWriter->HasDue(bAll)) {
        // Pick a block the packs always fit in, so no frame is refused or cut
        // for its size, and never more than the caller's packet holds.
        size_t nCapacity = 0;
        uint8_t* pOut = m_buffer.Target(pPacket, m_pWriter->NextOutputSize(), &nCapacity);
        if (!pOut)
            return PACKAGE_ERR_MEMORY;
        const int64_t nWritten = m_pWriter->WriteNext(pOut, nCapacity);
        if (nWritten <= 0 || nWritten > int64_t(UINT32_MAX)) {
            // That frame is gone; the others still go out.
            nResult = PACKAGE_ERR_FRAME;
            continue;
        }
        m_nPosition += Emit(pOut, static_cast<uint32_t>(nWritten), m_nPosition);
    }
    return nResult;
}

bool CPsPacket::IsFrameSupported(const PackageFrame* pFrame)
{
    return m_pWriter && m_pWriter->IsFrameSupported(pFrame);
}

int CPsPacket::GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    if (!m_pWriter)
        return PACKAGE_ERR_ARGUMENT;
    return m_pWriter->GetCodecList(nKind, ppList, pnCount);
}

int CPsPacket::GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    if (!m_pWriter)
        return PACKAGE_ERR_ARGUMENT;
    return m_pWriter->GetEncodeTypeList(nKind, ppList, pnCount);
}

} // namespace StreamPackage
} // namespace Kavro
