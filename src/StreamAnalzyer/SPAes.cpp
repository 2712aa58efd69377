/*
 * Checks lengths and capacity around the AES object, which holds the key and does the ECB work on
 * whole 16-byte blocks.
 */
#include "StreamAnalzyer/SPAes.h"

namespace Kavro {
namespace StreamParser {

CSPAes::CSPAes() {}

CSPAes::~CSPAes() {}

bool CSPAes::HasKey()
{
    return m_aes.hasKey();
}

bool CSPAes::SetKey(const uint8_t* pKey, int nLen)
{
    if (!pKey || nLen <= 0 || nLen >= 64 || ((nLen & 1) && nLen != 1))
        return false;
    // Length 1 and even lengths up to 62 get here; 20, for example, clears the key.
    if (nLen != 16 && nLen != 24 && nLen != 32) {
        m_aes.clearKey();
        return false;
    }
    return m_aes.setKey(pKey, static_cast<size_t>(nLen));
}

bool CSPAes::Encrypt(const uint8_t* pSrc, int nLen, uint8_t* pDst, int* pDstLen)
{
    if (!pSrc || !pDst || !pDstLen || nLen < 16 || !m_aes.hasKey())
        return false;
    // Clearing the low four bits rounds down to whole blocks: 37 becomes 32.
    int nWhole = nLen & ~15;
    if (*pDstLen < nWhole)
        return false;
    *pDstLen = static_cast<int>(m_aes.encryptEcb(pSrc, static_cast<size_t>(nWhole), pDst));
    return true;
}

bool CSPAes::Decrypt(const uint8_t* pSrc, int nLen, uint8_t* pDst, int* pDstLen)
{
    if (!pSrc || !pDst || !pDstLen || !m_aes.hasKey())
        return false;
    // Below 16, even negative, this gives zero blocks, where Encrypt fails.
    int nWhole = nLen > 0 ? (nLen & ~15) : 0;
    if (*pDstLen < nWhole)
        return false;
    *pDstLen = static_cast<int>(m_aes.decryptEcb(pSrc, static_cast<size_t>(nWhole), pDst));
    return true;
}

} // namespace StreamParser
} // namespace Kavro
