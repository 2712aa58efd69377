// SHA-256 message digest (FIPS 180-4), fed incrementally, so that a file is
// hashed as it is read or written, in pieces of any size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace Kavro {
namespace Utils {

class CSha256 {
public:
    CSha256() { reset(); }

    // Back to the initial state: a new message begins.
    void reset();
    // Adds bytes to the message.
    void input(const void* data, size_t len);
    // The digest of the bytes input so far (the state is left as it is, so
    // that more may follow).
    void digest(unsigned char out[32]) const;
    // As digest(), as 64 lower-case hex digits.
    std::string hex() const;
    // Bytes input since the last reset.
    uint64_t length() const { return m_nLength; }

private:
    void block(const unsigned char* p);

    uint32_t m_state[8];
    unsigned char m_buffer[64];
    size_t m_nBuffered;
    uint64_t m_nLength;
};

} // namespace Utils
} // namespace Kavro
