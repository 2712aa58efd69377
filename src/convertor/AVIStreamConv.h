// CAVIStreamConv: converts the parser's frames to AVI, as a file (code 13)
// or a stream (code 14); audio passes unchanged but MPEG audio (any layer),
// which becomes AAC, and 8-bit PCM, which the packer has no tag for: it is widened
// to 16-bit PCM.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "convertor/LeadSound.h"
#include "convertor/SCConverter.h"

namespace Kavro {
namespace StreamConvertor {

class CAVIStreamConv : public CSCConverter {
public:
    explicit CAVIStreamConv(int nCode);
    int Convert(uint8_t* pWorkBuffer, int* pnOutLen, FrameInfo* pFrame) override;
    // It takes AAC and MPEG audio as a source gives them, so sound coded anew
    // in the first half's coding goes on in the same stream.
    bool RecodesSoundChange() const override { return true; }
    int Flush() override;
    int DrainAudio() override;

private:
    // Bounds on the MPEG audio held while the first pictures are awaited;
    // before any picture, sound is held by its lead instead (up to what the
    // lead keeps, in as many bytes as the lead held after coding may take).
    enum { kMaxHeldSoundFrames = 500, kMaxHeldSoundBytes = 1024 * 1024, kGridPictures = 4 };

    int ConvertMpegAudio(const FrameInfo& frame);
    // Notes a picture the packer took; the grid is set once enough came.
    void NotePicture(const PackageFrame& package);
    // Sets the grid from the pictures noted (the median step between them,
    // else the stated rate) and converts the sound held.
    void SetGrid();

    std::vector<uint8_t> m_pcm16; // a widened 8-bit PCM frame
    // The AAC's priming is led by whole pictures: the step between them is
    // measured on the first pictures the packer took, the MPEG audio held
    // until then.
    std::vector<int64_t> m_pictureTimes; // decode times, else presentation times, 90 kHz
    int32_t m_nStatedRate = 0;           // of the first picture
    int64_t m_nFirstShown = 0;           // its presentation time, 90 kHz
    int64_t m_nFirstSlot = 0;            // its decode time, 90 kHz
    bool m_bGridSet = false;
    // MPEG audio as it came, waiting for the picture grid.
    CLeadSound m_heldSound;
};

} // namespace StreamConvertor
} // namespace Kavro
