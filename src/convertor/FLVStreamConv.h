// CFLVStreamConv: converts the parser's frames to FLV, as a file (code 6) or
// a stream (code 9); PCM, G.711 and MPEG audio become AAC.
#pragma once
#include "convertor/LeadSound.h"
#include "convertor/SCConverter.h"

namespace Kavro {
namespace StreamConvertor {

class CFLVStreamConv : public CSCConverter {
public:
    explicit CFLVStreamConv(int nCode);
    int Convert(uint8_t* pWorkBuffer, int* pnOutLen, FrameInfo* pFrame) override;
    // It takes AAC and MPEG audio as a source gives them, so sound coded anew
    // in the first half's coding goes on in the same stream.
    bool RecodesSoundChange() const override { return true; }
    int Flush() override;
    int DrainAudio() override;

protected:
    // Into a pipe the head goes once, as it was first written: the finish's
    // rewrite of it (the duration) cannot reach bytes already gone.
    void OnOutput(const PackageOutputData& data) override;

private:
    // Sound coded into AAC: held as it came until the first picture.
    int ConvertToAac(const FrameInfo& frame);
    void ReleaseLead();

    bool m_bPictureSeen = false;
    CLeadSound m_lead;
};

} // namespace StreamConvertor
} // namespace Kavro
