// CFLVFile: file mode of FLV input. A CFlvStream indexes the file; a frame
// read back by index is converted again from the tag's bytes (H.264 to start
// codes with the parameter sets in front of key frames, AAC to ADTS).
#pragma once

#include "FileAnalzyer/FileParseBase.h"
#include "StreamAnalzyer/DynamicBuffer.h"
#include "StreamAnalzyer/FLV/FlvStream.h"

namespace Kavro {
namespace StreamParser {

class CFLVFile : public CFileParseBase {
public:
    CFLVFile();
    ~CFLVFile() override;

    // Indexes complete frames that have a body; the entry's nFrameLen is the
    // whole tag in the file (header and PreviousTagSize included), so that
    // a read gets every byte the conversion needs.
    int OnFrame(FrameInfo* pFrame) override;
    // The tag read back and converted; nFrameLen and nFrameBodyLen are then
    // those of the converted bytes.
    int ReadFrame(IndexInfo* pIndex, FrameInfo* pFrame) override;

private:
    CFlvStream* m_pFlv;      // the base's m_pStreamParser, typed
    CDynamicBuffer m_output; // the converted frame
};

} // namespace StreamParser
} // namespace Kavro
