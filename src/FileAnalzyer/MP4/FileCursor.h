// CFileCursor: a positioned reader over a file object, shared by the
// container file parsers that read with random access (MP4, Matroska).
#pragma once

#include <cstdint>

#include "FileAnalzyer/FileManipulate.h"

namespace Kavro {
namespace StreamParser {

class CFileCursor {
public:
    explicit CFileCursor(const CSPSmartPtr<IFileManipulate>& file);

    // Reads up to n bytes at the position; the position advances by the
    // count read, which is returned (0 at the end or on failure).
    int64_t Read(void* pBuffer, int64_t n);
    // Moves the position by nDelta; false when the file refused (the
    // position then stays).
    bool Skip(int64_t nDelta);
    bool Seek(uint64_t nPos);
    // Makes the position the file size.
    bool SeekToEnd();
    // Four raw bytes (0 when fewer could be read).
    uint32_t ReadU32();
    // Little-endian values, 0 when nothing could be read.
    uint8_t ReadU8();
    uint16_t ReadU16();

    uint64_t GetPos() const { return m_nPos; }
    IFileManipulate* GetFile() const { return m_file.Get(); }

private:
    CSPSmartPtr<IFileManipulate> m_file;
    uint64_t m_nPos;
};

} // namespace StreamParser
} // namespace Kavro
