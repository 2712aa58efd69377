// AES block cipher (128-bit blocks; 128-, 192- and 256-bit keys) applied in ECB
// mode to the whole 16-byte blocks of a buffer; shared by the parser, which
// decrypts frame regions, and the packager, which encrypts them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Kavro {
namespace Utils {

class Aes {
public:
    Aes();
    ~Aes();
    Aes(const Aes&) = delete;
    Aes& operator=(const Aes&) = delete;

    bool hasKey() const { return m_pSchedule != nullptr; }
    // Builds the schedule of a 16-, 24- or 32-byte key; any other key fails
    // and leaves the current key in force. The same key again keeps the
    // schedule built before.
    bool setKey(const uint8_t* pKey, size_t nLen);
    void clearKey();

    // One 16-byte block; pIn and pOut may be the same. Needs a key.
    void encryptBlock(const uint8_t* pIn, uint8_t* pOut);
    void decryptBlock(const uint8_t* pIn, uint8_t* pOut);

    // Every whole block of pSrc into the same place of pDst; returns the bytes
    // processed (nLen rounded down to 16). The tail is neither read nor written.
    size_t encryptEcb(const uint8_t* pSrc, size_t nLen, uint8_t* pDst);
    size_t decryptEcb(const uint8_t* pSrc, size_t nLen, uint8_t* pDst);

private:
    struct Schedule;
    Schedule* m_pSchedule;
    uint8_t m_abyKey[32];
    size_t m_nKeyLen;
};

} // namespace Utils
} // namespace Kavro
