// MD5 message digest (RFC 1321), fed incrementally; used on key material of
// encrypted input.
#pragma once
#include <cstddef>

namespace Kavro {
namespace Utils {

class CMd5 {
public:
    CMd5();
    ~CMd5();
    CMd5(const CMd5&) = delete;
    CMd5& operator=(const CMd5&) = delete;

    // Back to the initial state; any digest produced so far is forgotten.
    void reset();
    // Adds bytes to the message. After final() or hex() a new message begins.
    void input(const void* data, size_t len);
    // Finishes the message when needed and copies the 16 digest bytes out.
    void final(unsigned char digest[16]);
    // As final(), written as 32 lower-case hex digits; no terminator is written.
    void hex(char hash[32]);

private:
    void finish();

    struct Internal;
    Internal* m_internal;
};

} // namespace Utils
} // namespace Kavro
