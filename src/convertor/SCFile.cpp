#include "convertor/SCFile.h"

namespace Kavro {
namespace StreamConvertor {

namespace {
const unsigned kModeFlags[] = {0x80, 0x81, 0x82, 0x1082, 0x1081};
}

bool CSCFile::open(const char* pszPath, int nMode)
{
    m_strPath = pszPath ? pszPath : "";
    m_bLost = false;
    if (m_file.isOpen())
        m_file.close();
    if (nMode < 0 || nMode > 4 || !pszPath)
        return false;
    m_file.open(pszPath, kModeFlags[nMode]);
    return m_file.isOpen();
}

bool CSCFile::close()
{
    m_strPath.clear();
    if (m_file.isOpen())
        m_file.close();
    return true;
}

bool CSCFile::isOpen()
{
    return m_file.isOpen();
}

int64_t CSCFile::write(const void* pData, int64_t nLength)
{
    if (!m_file.isOpen() || !pData || nLength <= 0 || m_bLost)
        return 0;
    return int64_t(m_file.write(pData, uint64_t(nLength)));
}

int64_t CSCFile::read(void* pBuffer, int64_t nLength)
{
    if (!m_file.isOpen() || !pBuffer || nLength <= 0)
        return 0;
    return int64_t(m_file.read(pBuffer, uint64_t(nLength)));
}

int64_t CSCFile::getLength()
{
    return m_file.isOpen() ? m_file.getLength() : 0;
}

int64_t CSCFile::getPosition()
{
    return m_file.isOpen() ? m_file.getPosition() : 0;
}

bool CSCFile::seek(int64_t nOffset, int nOrigin)
{
    if (!m_file.isOpen())
        return false;
    if (nOrigin >= 0 && nOrigin <= 2) {
        int64_t nTarget = nOrigin == 0   ? nOffset
                          : nOrigin == 1 ? m_file.getPosition() + nOffset
                                         : -1; // the end: not known here
        int64_t nAt = m_file.seek(nOffset, nOrigin);
        if (nTarget >= 0 && nAt != nTarget)
            m_bLost = true;
    }
    return true;
}

} // namespace StreamConvertor
} // namespace Kavro
