// A SHA-256 digest as the batch's report keeps it in memory: its 32 bytes,
// written out as hex text only where the report is written.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "Utils/Sha256.h"

struct Sha256Digest {
    uint8_t bytes[32] = {};
    bool bSet = false;

    static Sha256Digest Of(const Kavro::Utils::CSha256& hash);
    // From the 64 lower-case hex digits a report holds; unset for other text
    // (bValid then false unless the text was empty).
    static Sha256Digest FromHex(std::string_view text, bool& bValid);
    // 64 lower-case hex digits; empty when unset.
    std::string Hex() const;
    bool operator==(const Sha256Digest& other) const;
    bool operator!=(const Sha256Digest& other) const { return !(*this == other); }
};
