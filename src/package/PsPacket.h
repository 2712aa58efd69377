// CPsPacket (packager types 11, 17, 18 and 20): the PS packer shell. It owns
// the output buffer and the output position and hands each frame to the
// writer of its type, which holds frames a bounded while to put them in time
// order; the bytes of one frame leave in one output call, when it is due.
// Finish (and Close) send out every frame still held.
#pragma once
#include <memory>

#include "package/PSPackaging.h"
#include "package/Package.h"
#include "package/WorkBuffer.h"

namespace Kavro {
namespace StreamPackage {

class CPsPacket : public CPackage {
public:
    enum { kOutputBufferSize = 3145728 };

    CPsPacket(int nType, const PackageCreateParam* pParam);
    ~CPsPacket() override;

    int Open() override;
    int Close() override;
    // Takes from the record only whether the source declares a video
    // (bVideoDeclared); the writer learns the streams from the frames.
    int Start(const PackageStreamInfo* pInfo, int nFlag) override;
    // Packs into the caller's packet when the frame's pack fits in its size,
    // else into the packer's own buffer; the output call carries the bytes.
    int InputFramePacket(const PackageFrame* pFrame, Memory::CPacket& packet) override;
    int InputFrame(const PackageFrame* pFrame, int nFlag) override;
    int Finish(int nUnused1, int nUnused2) override;
    // Leaves the record untouched.
    int GetIndexBlock(PackageIndexBlock* pBlock) override;
    bool IsFrameSupported(const PackageFrame* pFrame) override;
    int GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;
    int GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;

    uint64_t GetPosition() const { return m_nPosition; }

private:
    int Pack(const PackageFrame* pFrame, Memory::CPacket* pPacket);
    // Writes the frames that are due (every held one with bAll).
    int WriteDue(Memory::CPacket* pPacket, bool bAll);

    std::unique_ptr<CPSPackaging> m_pWriter;
    CWorkBuffer m_buffer;
    uint64_t m_nPosition = 0;
};

} // namespace StreamPackage
} // namespace Kavro
