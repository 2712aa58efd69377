// CQJPSFile: the file parser of the maker's PS files (stream type 31): indexes
// one frame per pack with CQJPSStream and rebuilds a frame's payload from its
// pack when the entry is read back.
#pragma once

#include <cstdint>

#include "FileAnalzyer/FileParseBase.h"
#include "StreamAnalzyer/DynamicBuffer.h"

namespace Kavro {
namespace StreamParser {

class CQJPSFile : public CFileParseBase {
public:
    CQJPSFile();
    ~CQJPSFile() override;

    // Reads the entry's pack back: pFrame points to the pack, pFrameBody to
    // the payloads of the frame's kind, nFrameBodyLen is their length; both
    // stay valid until the next read. 6 for null records or an empty entry,
    // 13 without memory, 10 when the file does not yield the pack, else the
    // index's code.
    int ReadFrame(IndexInfo* pIndex, FrameInfo* pFrame) override;

    // Appends to the frame buffer the payloads of every packet of the frame's
    // kind (video 0x1E0, audio 0x1C0; other kinds have none) in the pack,
    // cut at the pack's end as the indexing pass cuts them. 0, 6 for null data.
    virtual int ExtractPayloads(int nFrameType, const uint8_t* pPack, int nLen);

private:
    CDynamicBuffer m_frameBuffer;
};

} // namespace StreamParser
} // namespace Kavro
