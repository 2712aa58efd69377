// SHA-256 message digest (FIPS 180-4), fed incrementally, so that a file is
// hashed as it is read or written, in pieces of any size. The rounds are
// libcrypto's, which use the processor's SHA instructions where it has them:
// hashing a file costs far less than converting it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace Kavro {
namespace Utils {

class CSha256 {
public:
    CSha256();
    CSha256(const CSha256& other);
    CSha256& operator=(const CSha256& other);
    ~CSha256();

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
    struct FreeContext {
        void operator()(EVP_MD_CTX* p) const;
    };
    std::unique_ptr<EVP_MD_CTX, FreeContext> m_ctx;
    uint64_t m_nLength = 0;
};

} // namespace Utils
} // namespace Kavro
