#include "StreamAnalzyer/ParserKey.h"

#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/SPAes.h"

namespace Kavro {
namespace StreamParser {

int CheckParserKey(int nKeyType, const uint8_t* pKey, int nKeyLen)
{
    // No bytes clear the key, whatever the type.
    if (nKeyType != PARSER_KEY_AES || nKeyLen == 0)
        return PARSER_OK;
    // The cipher itself decides, so the rule cannot drift from it.
    CSPAes aes;
    return aes.SetKey(pKey, nKeyLen) ? PARSER_OK : PARSER_ERR_PARAM;
}

} // namespace StreamParser
} // namespace Kavro
