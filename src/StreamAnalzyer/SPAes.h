// Block cipher interface of the parsers and its AES implementation (ECB on
// whole 16-byte blocks), used to decrypt the encrypted regions of frames.
#pragma once
#include <cstdint>

#include "Utils/Aes.h"

namespace Kavro {
namespace StreamParser {

class IEncrypt {
public:
    virtual ~IEncrypt() {}
    virtual bool HasKey() = 0;
    virtual bool SetKey(const uint8_t* pKey, int nLen) = 0;
    // Process every whole 16-byte block of the source into the same place of
    // the destination; *pDstLen is the destination capacity on entry and the
    // number of bytes written on success. A trailing partial block is left alone.
    virtual bool Encrypt(const uint8_t* pSrc, int nLen, uint8_t* pDst, int* pDstLen) = 0;
    virtual bool Decrypt(const uint8_t* pSrc, int nLen, uint8_t* pDst, int* pDstLen) = 0;
};

class CSPAes : public IEncrypt {
public:
    CSPAes();
    ~CSPAes() override;
    CSPAes(const CSPAes&) = delete;
    CSPAes& operator=(const CSPAes&) = delete;

    bool HasKey() override;
    // Keys of 16, 24 or 32 bytes. A null key, length 0, 64 or more, or an odd
    // length other than 1 fails and keeps the current key; any other bad length
    // fails and drops it.
    bool SetKey(const uint8_t* pKey, int nLen) override;
    bool Encrypt(const uint8_t* pSrc, int nLen, uint8_t* pDst, int* pDstLen) override;
    bool Decrypt(const uint8_t* pSrc, int nLen, uint8_t* pDst, int* pDstLen) override;

private:
    Utils::Aes m_aes;
};

} // namespace StreamParser
} // namespace Kavro
