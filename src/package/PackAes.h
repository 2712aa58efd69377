// The packager's payload cipher: the IEncrypt interface and CAes, AES in ECB
// mode over the whole 16-byte blocks of a buffer.
#pragma once
#include <cstdint>

#include "Utils/Aes.h"

namespace Kavro {
namespace StreamPackage {

class IEncrypt {
public:
    virtual ~IEncrypt() {}
    virtual bool HasKey() = 0;
    virtual bool SetKey(const uint8_t* pKey, int nLen) = 0;
    // Every whole 16-byte block of the source into the same place of the
    // destination; *pDstLen is the destination capacity on entry and the bytes
    // written on success. The trailing partial block is neither read nor written.
    virtual bool Encrypt(const uint8_t* pSrc, int nLen, uint8_t* pDst, int* pDstLen) = 0;
    virtual bool Decrypt(const uint8_t* pSrc, int nLen, uint8_t* pDst, int* pDstLen) = 0;
};

class CAes : public IEncrypt {
public:
    CAes() = default;
    CAes(const CAes&) = delete;
    CAes& operator=(const CAes&) = delete;

    bool HasKey() override;
    // 16, 24 or 32 bytes; a refused key leaves the earlier one in force.
    bool SetKey(const uint8_t* pKey, int nLen) override;
    // Fails below 16 bytes.
    bool Encrypt(const uint8_t* pSrc, int nLen, uint8_t* pDst, int* pDstLen) override;
    // Fewer than 16 bytes succeed with nothing processed.
    bool Decrypt(const uint8_t* pSrc, int nLen, uint8_t* pDst, int* pDstLen) override;

private:
    Utils::Aes m_aes;
};

} // namespace StreamPackage
} // namespace Kavro
