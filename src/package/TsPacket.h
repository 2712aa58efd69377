// CTsPacket (packager type 10): the TS packer shell. It owns the output buffer
// and the output position and hands each frame to the TS multiplexer; the
// bytes of one frame leave in one output call. Until the program's streams
// are known (both a video and an audio stream seen, or what the stream
// information named), a bounded stretch of output is held back, so that the
// first PMT already lists every stream.
#pragma once
#include <memory>
#include <vector>

#include "package/Package.h"
#include "package/TSPackageBase.h"
#include "package/WorkBuffer.h"

namespace Kavro {
namespace StreamPackage {

class CTsPacket : public CPackage {
public:
    enum { kOutputBufferSize = 3145728 };
    // Output held at most while the streams are learnt: bytes, and 90 kHz
    // ticks of the program clock.
    enum { kMaxHeldBytes = 8 << 20, kMaxHeldTicks = 5 * 90000 };

    CTsPacket(int nType, const PackageCreateParam* pParam);
    ~CTsPacket() override;

    int Open() override;
    int Close() override;
    int Start(const PackageStreamInfo* pInfo, int nFlag) override;
    // Packs into the caller's packet when the frame's packets fit in its size,
    // else into the packer's own buffer; the output call carries the bytes.
    int InputFramePacket(const PackageFrame* pFrame, Memory::CPacket& packet) override;
    int InputFrame(const PackageFrame* pFrame, int nFlag) override;
    int Finish(int nUnused1, int nUnused2) override;
    bool IsFrameSupported(const PackageFrame* pFrame) override;
    int GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;
    int GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;

    uint64_t GetPosition() const { return m_nPosition; }

private:
    int Pack(const PackageFrame* pFrame, Memory::CPacket* pPacket);
    // Sends one frame's packets on, or holds them while the streams are learnt.
    int Deliver(const uint8_t* pOut, int64_t nWritten);
    // Writes the audio the multiplexer gathered for its next PES.
    int FlushAudio();
    bool StreamsKnown() const;
    // Settles the held output (tables, clock order) and sends it on.
    int ReleaseHeld();

    std::unique_ptr<CTSPackageBase> m_pMux;
    CWorkBuffer m_buffer;
    uint64_t m_nPosition = 0;
    std::vector<uint8_t> m_held;
    std::vector<CTSPackageBase::HeldFrame> m_heldFrames;
    bool m_bHolding = true;
    bool m_bHeldClockSet = false;
    int64_t m_nHeldFirstPcr = 0;
};

} // namespace StreamPackage
} // namespace Kavro
