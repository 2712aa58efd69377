/*
 * Ties the shared frame parser to the QJAV dialect.
 */
#include "StreamAnalzyer/QJAV/QJAVStream.h"

#include "StreamAnalzyer/QJAV/QJAVFrame.h"

namespace Kavro {
namespace StreamParser {

CQJAVStream::CQJAVStream() : CQJAVFrameParser(g_stQJAVDialect) {}

CQJAVStream::~CQJAVStream() = default;

bool CQJAVStream::IsValidHeader(const uint8_t* pHeader)
{
    // Qualified, since the bare name would find this member and recurse.
    return Kavro::StreamParser::IsValidHeader(pHeader);
}

} // namespace StreamParser
} // namespace Kavro
