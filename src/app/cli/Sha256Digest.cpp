/*
 * Converts a digest between the hash object, its 32 bytes and hex text. bSet tells a real digest
 * from none, and an unset digest is written as empty text, which FromHex reads back as unset and
 * valid.
 */
#include "app/cli/Sha256Digest.h"

#include <cstring>

Sha256Digest Sha256Digest::Of(const Kavro::Utils::CSha256& hash)
{
    Sha256Digest digest;
    hash.digest(digest.bytes);
    digest.bSet = true;
    return digest;
}

Sha256Digest Sha256Digest::FromHex(std::string_view text, bool& bValid)
{
    Sha256Digest digest;
    bValid = text.empty();
    // Covers both empty text, already marked valid, and any wrong length, which stays invalid.
    if (text.size() != 2 * sizeof digest.bytes)
        return digest;
    // Only the lower case the reports are written in: the text written back
    // from the bytes is then the text read.
    auto nibble = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (size_t i = 0; i < sizeof digest.bytes; ++i) {
        const int nHigh = nibble(text[2 * i]), nLow = nibble(text[2 * i + 1]);
        // A new digest is returned because this one may already hold some bytes; bValid is still
        // false here.
        if (nHigh < 0 || nLow < 0)
            return Sha256Digest();
        // For "a7" this is 10 << 4 | 7 = 0xA7.
        digest.bytes[i] = uint8_t(nHigh << 4 | nLow);
    }
    digest.bSet = bValid = true;
    return digest;
}

std::string Sha256Digest::Hex() const
{
    if (!bSet)
        return std::string();
    static const char kDigits[] = "0123456789abcdef";
    std::string text(2 * sizeof bytes, '0');
    for (size_t i = 0; i < sizeof bytes; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return text;
}

bool Sha256Digest::operator==(const Sha256Digest& other) const
{
    // Two unset digests are equal whatever their bytes hold.
    return bSet == other.bSet && (!bSet || std::memcmp(bytes, other.bytes, sizeof bytes) == 0);
}
