// CPSStreamConv: converts the parser's frames to one of the MPEG-2 program
// stream flavours (standard, GD, GAYS, the maker's own).
#pragma once
#include <memory>

#include "convertor/AudioTranscode.h"
#include "convertor/SCConverter.h"

namespace Kavro {
namespace StreamConvertor {

class CPSStreamConv : public CSCConverter {
public:
    // Codes 1, 4, 5, 21, 22; any other code keeps no packer and outputs nothing.
    explicit CPSStreamConv(int nCode);

    int Convert(uint8_t* pWorkBuffer, int* pnOutLen, FrameInfo* pFrame) override;
    // It takes AAC and MPEG audio as a source gives them, so sound coded anew
    // in the first half's coding goes on in the same stream.
    bool RecodesSoundChange() const override { return m_nCode == SC_TYPE_PS; }
    int OpenPath(const char* pszPath, int64_t nFlag) override;
    int OpenContext(ConvertStreamCallback pfnStream, void* pUser) override;
    int Flush() override;
    // Null callback: -1.
    int SetDataCallbackChecked(ConvertDataCallback pfnData, void* pUser);
    // "target_bitrate": the AAC bit rate, only before the first PCM or G.711 frame.
    void SetOption(const char* pszName, int64_t nValue);

protected:
    void OnOutput(const PackageOutputData& data) override;
    bool OutputsToStream() const override { return m_pfnStream != nullptr; }

private:
    static uint8_t Discontinuity(int64_t* pnLast, int32_t nSeq);
    void ConvertAudio(const FrameInfo& frame, uint8_t bDiscontinuity);
    void ConvertGaysAudio(PackageFrame* pPackage, const FrameInfo& frame);

    int64_t m_nLastVideoSeq = 0;
    int64_t m_nLastAudioSeq = 0;
    int m_nTargetBitRate = 0;
    int64_t m_nAacCount = 0;
    std::unique_ptr<CAudioToG711A> m_pToG711A;
    bool m_bG711AReady = false;
};

} // namespace StreamConvertor
} // namespace Kavro
