#include "Utils/Sha256.h"

#include <openssl/evp.h>

#include <new>

namespace Kavro {
namespace Utils {

namespace {

EVP_MD_CTX* NewContext()
{
    EVP_MD_CTX* p = EVP_MD_CTX_new();
    if (!p)
        throw std::bad_alloc();
    return p;
}

// The method is fetched once: a digest initialised with EVP_sha256() looks it
// up in the provider's store (under a lock) each time, felt when a batch
// hashes many short paths and files.
const EVP_MD* Method()
{
    static const EVP_MD* const s_pMethod = [] {
        const EVP_MD* pFetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return pFetched ? pFetched : EVP_sha256();
    }();
    return s_pMethod;
}

} // namespace

void CSha256::FreeContext::operator()(EVP_MD_CTX* p) const
{
    EVP_MD_CTX_free(p);
}

CSha256::CSha256() : m_ctx(NewContext())
{
    reset();
}

CSha256::CSha256(const CSha256& other) : m_ctx(NewContext()), m_nLength(other.m_nLength)
{
    EVP_MD_CTX_copy_ex(m_ctx.get(), other.m_ctx.get());
}

CSha256& CSha256::operator=(const CSha256& other)
{
    if (this != &other) {
        EVP_MD_CTX_copy_ex(m_ctx.get(), other.m_ctx.get());
        m_nLength = other.m_nLength;
    }
    return *this;
}

CSha256::~CSha256() = default;

void CSha256::reset()
{
    EVP_DigestInit_ex(m_ctx.get(), Method(), nullptr);
    m_nLength = 0;
}

void CSha256::input(const void* data, size_t len)
{
    if (len == 0)
        return;
    EVP_DigestUpdate(m_ctx.get(), data, len);
    m_nLength += len;
}

void CSha256::digest(unsigned char out[32]) const
{
    // Finished on a copy: the running state goes on taking bytes.
    CSha256 copy(*this);
    unsigned int nLen = 0;
    EVP_DigestFinal_ex(copy.m_ctx.get(), out, &nLen);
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

