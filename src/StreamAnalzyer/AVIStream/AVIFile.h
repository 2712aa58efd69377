// CAVIFile: file mode of AVI input. A CAVIStream indexes the whole file;
// frames are read back by index, AAC frames with their ADTS header rebuilt.
#pragma once

#include <cstdint>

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
    // Indexes frames of state 0 only, and keeps the first ADTS header.
    int OnFrame(FrameInfo* pFrame) override;

private:
    uint8_t m_abyAdtsTemplate[7];
    bool m_bHaveTemplate;
};

} // namespace StreamParser
} // namespace Kavro
