/*
 * Checks arguments before passing buffers to the AES object, which holds the key, so SetKey must
 * succeed before Encrypt or Decrypt will run.
 */
#include "package/PackAes.h"

namespace Kavro {
namespace StreamPackage {

bool CAes::HasKey()
{
    return m_aes.hasKey();
}

bool CAes::SetKey(const uint8_t* pKey, int nLen)
{
    if (!pKey || nLen <= 0)
        return false;
    return m_aes.setKey(pKey, static_cast<size_t>(nLen));
}

bool CAes::Encrypt(const uint8_t* pSrc, int nLen, uint8_t* pDst, int* pDstLen)
{
    if (!pSrc || !pDst || !pDstLen || nLen < 16 || !m_aes.hasKey())
        return false;
    // Clearing the low four bits rounds down to whole blocks, so 35 bytes give 32.
    int nWhole = nLen & ~15;
    if (*pDstLen < nWhole)
        return false;
    *pDstLen = static_cast<int>(m_aes.encryptEcb(pSrc, static_cast<size_t>(nWhole), pDst));
    return true;
}

bool CAes::Decrypt(const uint8_t* pSrc, int nLen, uint8_t* pDst, int* pDstLen)
{
    if (!pSrc || !pDst || !pDstLen || !m_aes.hasKey())
        return false;
    // Masking alone would leave a negative length negative, so it becomes 0 first.
    int nWhole = nLen > 0 ? (nLen & ~15) : 0;
    if (*pDstLen < nWhole)
        return false;
    *pDstLen = static_cast<int>(m_aes.decryptEcb(pSrc, static_cast<size_t>(nWhole), pDst));
    return true;
}

} // namespace StreamPackage
} // namespace Kavro
