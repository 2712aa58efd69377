// The judgement of a decryption key that both analysers make before keeping
// it, so a key the cipher cannot use is refused when it is set.
#pragma once

#include <cstdint>

namespace Kavro {
namespace StreamParser {

// Key types of ParserSetKey and ParserSetFileKey.
enum ParserKeyType {
    PARSER_KEY_NONE = 0,
    PARSER_KEY_AES = 1, // 16, 24 or 32 bytes
};

// 0 when the key may be kept; 6 for an AES key of a length the cipher
// refuses. No bytes (length 0) clear the key and are always accepted. Other
// key types are judged by the parser they are handed to.
int CheckParserKey(int nKeyType, const uint8_t* pKey, int nKeyLen);

} // namespace StreamParser
} // namespace Kavro
