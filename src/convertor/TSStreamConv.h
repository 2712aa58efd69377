// CTSStreamConv: converts the parser's frames to an MPEG-2 transport stream;
// PCM and G.711 audio become AAC.
#pragma once
#include "convertor/SCConverter.h"

namespace Kavro {
namespace StreamConvertor {

class CTSStreamConv : public CSCConverter {
public:
    CTSStreamConv();

    int Convert(uint8_t* pWorkBuffer, int* pnOutLen, FrameInfo* pFrame) override;
    int OpenPath(const char* pszPath, int64_t nFlag) override;
    int OpenContext(ConvertStreamCallback pfnStream, void* pUser) override;
    int Flush() override;
    // A new PMT version declares the new video codec, or the sound's codec
    // where both are carried as they came (AAC, MPEG audio: a new rate is in
    // their frame headers). Re-encoded sound keeps its encoder's first rate.
    bool CarriesStreamChange(const FrameInfo& before, const FrameInfo& after) override;
    bool DeclaresSoundChangeWithTable() const override { return true; }
    // The first PMT lists them: the packer holds a few seconds of output
    // only, less than sound may lead the pictures by.
    void SetSourceStreams(int nVideoEncodeType, int nAudioEncodeType) override;

    // "timestamp_base": the packer's time-stamp base; only before the first frame.
    void SetOption(const char* pszName, int64_t nValue);
    // The base when set, else -1.
    int64_t GetOption(const char* pszName) const;

protected:
    void OnOutput(const PackageOutputData& data) override;
    bool OutputsToStream() const override { return m_pfnStream != nullptr; }

private:
    int ConvertAudio(const FrameInfo& frame);

    uint32_t m_nLastAudioSeq = 0;
    uint32_t m_nTimeStampBase = 0;
    int m_nSourceVideo = 0; // the encode types SetSourceStreams gave, 0 none
    int m_nSourceAudio = 0;
    bool m_bHasTimeStampBase = false;
};

} // namespace StreamConvertor
} // namespace Kavro
