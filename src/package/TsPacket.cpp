/*
 * Feeds frames to the TS multiplexer and passes the packets it makes on to Emit, tracking the
 * output position. Open has to come first, since it creates the multiplexer that Pack needs.
 * Output passes through Deliver, which at first holds it in memory until the program's streams are
 * known or a bound is reached; ReleaseHeld then lets the multiplexer settle the tables and emits
 * it as one block. Finish or Close writes out what is still gathered or held.
 */
#include "package/TsPacket.h"

#include <new>

#include "Memory/Packet.h"

namespace Kavro {
namespace StreamPackage {

CTsPacket::CTsPacket(int nType, const PackageCreateParam* pParam)
    : CPackage(nType, pParam), m_buffer(*this)
{
    m_buffer.Reserve(kOutputBufferSize);
}

CTsPacket::~CTsPacket() = default;

int CTsPacket::Open()
{
    // A repeated Open keeps the existing multiplexer, and with it the running clocks and counters.
    if (GetType() == PACKAGE_TYPE_TS && !m_pMux)
        m_pMux.reset(new (std::nothrow) CStdTSPackage);
    return m_pMux ? PACKAGE_OK : PACKAGE_ERR_MEMORY;
}

int CTsPacket::Close()
{
    // Gathered sound goes first, because while holding it joins the held frames that ReleaseHeld
    // then writes. After Finish has released them, m_bHolding is false and nothing is released
    // twice.
    if (m_pMux)
        FlushAudio();
    if (m_pMux && m_bHolding)
        ReleaseHeld();
    return PACKAGE_OK;
}

int CTsPacket::Start(const PackageStreamInfo* pInfo, int)
{
    if (m_pMux)
        m_pMux->SetStreamInfo(pInfo);
    return PACKAGE_OK;
}

int CTsPacket::InputFramePacket(const PackageFrame* pFrame, Memory::CPacket& packet)
{
    return Pack(pFrame, &packet);
}

int CTsPacket::InputFrame(const PackageFrame* pFrame, int)
{
    return Pack(pFrame, nullptr);
}

int CTsPacket::Pack(const PackageFrame* pFrame, Memory::CPacket* pPacket)
{
    if (!pFrame || !pFrame->pData || pFrame->nDataLen == 0 || !m_buffer.Data() || !m_pMux)
        return PACKAGE_ERR_ARGUMENT;
    if (!m_pMux->IsFrameSupported(pFrame))
        return PACKAGE_ERR_FRAME;
    // Sound gathered up to a picture goes before it.
    if (pFrame->nFrameType == PACKAGE_FRAME_VIDEO) {
        // This has to be delivered before the picture is packed, and a failure here returns before
        // the multiplexer has seen the picture.
        int nFlushed = FlushAudio();
        if (nFlushed != PACKAGE_OK)
            return nFlushed;
    }
    // Pick a block the frame's packets always fit in, so no frame is refused
    // or cut for its size.
    size_t nNeed = m_pMux->MaxOutputSize(pFrame);
    size_t nCapacity = 0;
    uint8_t* pOut = m_buffer.Target(pPacket, nNeed, &nCapacity);
    if (!pOut)
        return PACKAGE_ERR_MEMORY;
    int64_t nWritten = m_pMux->InputFrame(pOut, nCapacity, pFrame);
    if (nWritten == 0)
        return PACKAGE_OK; // taken, nothing to write yet
    // Emit takes a 32-bit length, so a larger count is refused rather than truncated by the cast
    // in Deliver.
    if (nWritten < 0 || nWritten > int64_t(UINT32_MAX))
        return PACKAGE_ERR_FRAME;
    return Deliver(pOut, nWritten);
}

int CTsPacket::FlushAudio()
{
    if (!m_pMux->HasPendingAudio() || !m_buffer.Data())
        return PACKAGE_OK;
    size_t nCapacity = 0;
    uint8_t* pOut = m_buffer.Target(nullptr, m_pMux->PendingAudioOutputSize(), &nCapacity);
    if (!pOut)
        return PACKAGE_ERR_MEMORY;
    int64_t nWritten = m_pMux->FlushAudio(pOut, nCapacity);
    if (nWritten == 0)
        return PACKAGE_OK;
    if (nWritten < 0 || nWritten > int64_t(UINT32_MAX))
        return PACKAGE_ERR_FRAME;
    return Deliver(pOut, nWritten);
}

int CTsPacket::Deliver(const uint8_t* pOut, int64_t nWritten)
{
    if (m_bHolding) {
        if (!m_bHeldClockSet) {
            m_nHeldFirstPcr = m_pMux->Pcr();
            m_bHeldClockSet = true;
        }
        try {
            // The offset is the size of m_held before this frame's bytes are appended, so the
            // record has to come first: after one frame of 564 bytes the next is recorded at
            // offset 564.
            m_heldFrames.push_back({m_held.size(), size_t(nWritten), m_pMux->Pcr()});
            m_held.insert(m_held.end(), pOut, pOut + nWritten);
        } catch (const std::bad_alloc&) {
            return PACKAGE_ERR_MEMORY;
        }
        // Sound recorded long before the pictures the source names waits
        // for them, so the first tables name both.
        if (StreamsKnown() || m_held.size() >= size_t(kMaxHeldBytes) ||
            (m_pMux->Pcr() - m_nHeldFirstPcr >= kMaxHeldTicks && !m_pMux->AwaitsDeclaredVideo()))
            return ReleaseHeld();
        return PACKAGE_OK;
    }
    m_nPosition += Emit(pOut, static_cast<uint32_t>(nWritten), m_nPosition);
    return PACKAGE_OK;
}

bool CTsPacket::StreamsKnown() const
{
    // With announced streams only the expected kinds must have arrived, so a sound-only program is
    // known at its first sound. Without an announcement both kinds are required, and a program
    // with just one stays held until a bound in Deliver or the end.
    if (m_pMux->StreamsAnnounced())
        return (!m_pMux->ExpectsVideo() || m_pMux->HasVideo()) &&
               (!m_pMux->ExpectsAudio() || m_pMux->HasAudio());
    return m_pMux->HasVideo() && m_pMux->HasAudio();
}

int CTsPacket::ReleaseHeld()
{
    // Cleared before anything can fail, so later output goes straight to Emit even when settling
    // the held frames did not succeed.
    m_bHolding = false;
    if (m_heldFrames.empty())
        return PACKAGE_OK;
    std::vector<uint8_t> out;
    const bool bOk = m_pMux->SettleHeld(m_held.data(), m_heldFrames, out);
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<uint8_t>().swap(m_held);
    std::vector<CTSPackageBase::HeldFrame>().swap(m_heldFrames);
    if (!bOk)
        return PACKAGE_ERR_MEMORY;
    // At most the cap, one frame and a few packets: well below 4 GiB.
    m_nPosition += Emit(out.data(), static_cast<uint32_t>(out.size()), m_nPosition);
    return PACKAGE_OK;
}

int CTsPacket::Finish(int, int)
{
    if (!m_pMux)
        return PACKAGE_OK;
    // The flush may itself end the holding through Deliver, so m_bHolding is tested only
    // afterwards. Held frames are released even if the flush failed, and the first error is the
    // one returned.
    int nResult = FlushAudio();
    if (m_bHolding) {
        int nReleased = ReleaseHeld();
        if (nResult == PACKAGE_OK)
            nResult = nReleased;
    }
    return nResult;
}

bool CTsPacket::IsFrameSupported(const PackageFrame* pFrame)
{
    return m_pMux && m_pMux->IsFrameSupported(pFrame);
}

int CTsPacket::GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    if (!m_pMux)
        return PACKAGE_ERR_ARGUMENT;
    return m_pMux->GetCodecList(nKind, ppList, pnCount);
}

int CTsPacket::GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    if (!m_pMux)
        return PACKAGE_ERR_ARGUMENT;
    return m_pMux->GetEncodeTypeList(nKind, ppList, pnCount);
}

} // namespace StreamPackage
} // namespace Kavro
