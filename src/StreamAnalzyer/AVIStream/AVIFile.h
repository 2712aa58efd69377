// CAVIFile: file mode of AVI input. A CAVIStream indexes the whole file;
// frames are read back by index, AAC frames with their ADTS header rebuilt,
// length-prefixed H.264/H.265 units turned into start-code units again.
#pragma once

#include <cstdint>
#include <vector>

#include "FileAnalzyer/FileParseBase.h"
#include "StreamAnalzyer/AVIStream/AVIStream.h"

namespace Kavro {
namespace StreamParser {

class CAVIFile : public CFileParseBase {
public:
    CAVIFile();
    ~CAVIFile() override;

    // The chunk read back; an AAC body gets the first ADTS header of the
    // stream with this frame's length in front.
    int ReadFrame(IndexInfo* pIndex, FrameInfo* pFrame) override;
    // Indexes frames of state 0 only, and keeps the first ADTS header and
    // the video stream's configuration record.
    int OnFrame(FrameInfo* pFrame) override;

private:
    CAVIStream* m_pAvi; // the stream parser, owned by the base
    // Taken from the stream parser before the first entry is indexed: a
    // read of an entry comes after it.
    CNalLengthConverter m_nalUnits;
    bool m_bTookUnits = false;
    std::vector<uint8_t> m_annexB;
    uint8_t m_abyAdtsTemplate[7];
    bool m_bHaveTemplate;
};

} // namespace StreamParser
} // namespace Kavro
