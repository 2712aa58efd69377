/*
 * Manages what a conversion handle owns, with a work buffer made on first request and a private
 * key copy.
 */
#include "convertor/SCContext.h"

#include <cstring>
#include <new>

#include "convertor/SCParserApi.h"

namespace Kavro {
namespace StreamConvertor {

void CSCContext::Free()
{
    // Handles and pointers are reset once released, so the destructor can run this again after an
    // explicit call.
    if (m_hParser)
        SCParser().pfnDestroy(m_hParser);
    m_hParser = 0;
    delete m_pConverter;
    m_pConverter = nullptr;
    delete[] m_pWorkBuffer;
    m_pWorkBuffer = nullptr;
    delete[] m_pKey;
    m_pKey = nullptr;
    m_nKeyLen = 0;
    m_file.close();
}

bool CSCContext::AllocWorkBuffer()
{
    if (!m_pWorkBuffer)
        m_pWorkBuffer = new (std::nothrow) uint8_t[kWorkBufferSize];
    return m_pWorkBuffer != nullptr;
}

bool CSCContext::SetKey(const uint8_t* pKey, int nLength)
{
    // Freed before the copy, so pKey must not point into the old key.
    delete[] m_pKey;
    m_pKey = nullptr;
    m_nKeyLen = nLength;
    m_bKeyLost = false;
    if (nLength <= 0)
        return true;
    m_pKey = new (std::nothrow) uint8_t[size_t(nLength)];
    if (!m_pKey) {
        // m_nKeyLen still holds the requested length here, while m_pKey is null.
        m_bKeyLost = true;
        return false;
    }
    memcpy(m_pKey, pKey, size_t(nLength));
    return true;
}

} // namespace StreamConvertor
} // namespace Kavro
