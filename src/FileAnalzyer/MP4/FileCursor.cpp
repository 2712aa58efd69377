/*
 * Wraps a file object and keeps its own count of the position, which moves only by the bytes a
 * read returned or after a seek the file accepted.
 */
#include "FileAnalzyer/MP4/FileCursor.h"

#include <cstring>

namespace Kavro {
namespace StreamParser {

CFileCursor::CFileCursor(const CSPSmartPtr<IFileManipulate>& file) : m_file(file), m_nPos(0)
{
    if (m_file)
        m_file->Seek(0, 0);
}

int64_t CFileCursor::Read(void* pBuffer, int64_t n)
{
    if (!m_file || pBuffer == nullptr || n <= 0)
        return 0;
    const int64_t nRead = m_file->Read(pBuffer, n);
    if (nRead <= 0)
        return 0;
    m_nPos += static_cast<uint64_t>(nRead);
    return nRead;
}

bool CFileCursor::Seek(uint64_t nPos)
{
    // An offset above INT64_MAX would turn negative in the signed cast.
    if (!m_file || nPos > static_cast<uint64_t>(INT64_MAX) ||
        !m_file->Seek(static_cast<int64_t>(nPos), 0))
        return false;
    m_nPos = nPos;
    return true;
}

bool CFileCursor::Skip(int64_t nDelta)
{
    if (nDelta < 0 && static_cast<uint64_t>(-nDelta) > m_nPos)
        return false;
    // A negative nDelta wraps around in the unsigned sum: from position 10, -4 gives 6.
    return Seek(m_nPos + static_cast<uint64_t>(nDelta));
}

bool CFileCursor::SeekToEnd()
{
    if (!m_file)
        return false;
    const int64_t nSize = m_file->GetSize();
    return nSize >= 0 && Seek(static_cast<uint64_t>(nSize));
}

uint32_t CFileCursor::ReadU32()
{
    uint8_t ab[4] = {0, 0, 0, 0};
    uint32_t nValue = 0;
    // The bytes keep their file order in memory; a short read gives 0 yet still advances the
    // position.
    if (Read(ab, 4) == 4)
        memcpy(&nValue, ab, 4);
    return nValue;
}

uint8_t CFileCursor::ReadU8()
{
    uint8_t nValue = 0;
    Read(&nValue, 1);
    return nValue;
}

uint16_t CFileCursor::ReadU16()
{
    uint8_t ab[2] = {0, 0};
    if (Read(ab, 2) != 2)
        return 0;
    // Bytes 0x34, 0x12 give 0x1234 whatever the host's byte order.
    return static_cast<uint16_t>(ab[0] | ab[1] << 8);
}

} // namespace StreamParser
} // namespace Kavro
