#include "Utils/Sha256.h"

// The one-shot record interface: its state is a plain record of known size
// that copies as a value (the digest of a copy leaves the running state
// alone). Marked deprecated in OpenSSL 3, it stays supported.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/sha.h>

namespace Kavro {
namespace Utils {

namespace {

static_assert(sizeof(SHA256_CTX) <= CSha256::kStateBytes, "SHA-256 state does not fit");

SHA256_CTX* State(unsigned char* p)
{
    return reinterpret_cast<SHA256_CTX*>(p);
}

} // namespace

void CSha256::reset()
{
    SHA256_Init(State(m_state));
    m_nLength = 0;
}

void CSha256::input(const void* data, size_t len)
{
    if (len == 0)
        return;
    SHA256_Update(State(m_state), data, len);
    m_nLength += len;
}

void CSha256::digest(unsigned char out[32]) const
{
    SHA256_CTX copy = *reinterpret_cast<const SHA256_CTX*>(m_state);
    SHA256_Final(out, &copy);
}

std::string CSha256::hex() const
{
    unsigned char digestBytes[32];
    digest(digestBytes);
    static const char kDigits[] = "0123456789abcdef";
    std::string text(64, '0');
    for (int i = 0; i < 32; ++i) {
        text[size_t(2 * i)] = kDigits[digestBytes[i] >> 4];
        text[size_t(2 * i + 1)] = kDigits[digestBytes[i] & 15];
    }
    return text;
}

} // namespace Utils
} // namespace Kavro

#pragma GCC diagnostic pop
