// CAviPacket (packager type 2): AVI with the OpenDML extensions. The first
// RIFF holds the header list, movi and idx1; once a RIFF passes its size limit
// it is closed with its standard indexes and an "AVIX" RIFF continues.
#pragma once
#include <cstdint>
#include <memory>

#include "package/AviWriter.h"
#include "package/Package.h"

namespace Kavro {
namespace StreamPackage {

class CAviPacket : public CPackage, private IAviOutput {
public:
    enum : uint64_t { kRiffLimit = 1073741824 }; // a RIFF is closed once it passes 1 GiB

    CAviPacket(int nType, const PackageCreateParam* pParam);
    ~CAviPacket() override;

    int Open() override;
    int Close() override;
    int Start(const PackageStreamInfo* pInfo, int nFlag) override;
    int InputFrame(const PackageFrame* pFrame, int nFlag) override;
    int Finish(int nUnused1, int nUnused2) override;
    bool IsFrameSupported(const PackageFrame* pFrame) override;
    int GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;
    int GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;

    // Tests lower the RIFF size limit to reach the OpenDML path with small files.
    void SetRiffLimitForTest(uint64_t nLimit) { m_nRiffLimit = nLimit; }

private:
    int WriteFrame(const PackageFrame* pFrame);
    void WriteAt(const uint8_t* pData, uint32_t nLen, uint64_t nPosition) override;
    bool NeedsNewRiff(const CAviRiffBase& riff) const;
    // Registers a closed RIFF's standard indexes and starts the next RIFF
    // right after it; without room in the super indexes no RIFF follows.
    void StartNextRiff(const CAviRiffBase& closed);

    CAviWriter m_writer;
    std::unique_ptr<CAvixWriter> m_pAvix;
    bool m_bStarted = false;
    bool m_bAvixStarted = false;
    bool m_bFull = false; // the super indexes have no room for another RIFF
    // The first picture's clock, while no audio has been written: audio is
    // timed by its sample count alone, so sound that ends before that
    // picture would put the rest out of step.
    bool m_bLeadingAudio = true;
    bool m_bFirstVideoTimed = false;
    int64_t m_nFirstVideoPts = 0;
    uint64_t m_nNextRiffPos = 0;
    uint64_t m_nRiffLimit = kRiffLimit;
};

} // namespace StreamPackage
} // namespace Kavro
