// CWavPacket (packager type 16): a RIFF WAVE file of 16-bit PCM at 8000 Hz,
// mono, the format the converter decodes every source to. The 44-byte header
// is written at the start and rewritten with the final sizes at the end.
#pragma once
#include <cstdint>

#include "package/PackBuffer.h"
#include "package/Package.h"

namespace Kavro {
namespace StreamPackage {

class CWavPacket : public CPackage {
public:
    enum { kHeaderSize = 44 };

    CWavPacket(int nType, const PackageCreateParam* pParam);
    ~CWavPacket() override;

    int Open() override;
    int Close() override;
    int Start(const PackageStreamInfo* pInfo, int nFlag) override;
    int InputFrame(const PackageFrame* pFrame, int nFlag) override;
    int Finish(int nUnused1, int nUnused2) override;
    // Leaves the record untouched.
    int GetIndexBlock(PackageIndexBlock* pBlock) override;
    bool IsFrameSupported(const PackageFrame* pFrame) override;
    int GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;
    int GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;

private:
    // Emits the header for the current byte count at position 0.
    void WriteHeader();

    CPackBuffer m_header;
    const uint8_t* m_pOutput = nullptr; // the header block once Start has run
    uint32_t m_nByteCount = 0;          // header plus frame bytes
    bool m_bFirstFrameDone = false;
};

} // namespace StreamPackage
} // namespace Kavro
