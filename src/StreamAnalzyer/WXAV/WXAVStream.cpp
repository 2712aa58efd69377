/*
 * Sets up the QJAV frame parser with g_stWXAVDialect and passes the header test on to
 * IsValidWXAVHeader.
 */
#include "StreamAnalzyer/WXAV/WXAVStream.h"

#include "StreamAnalzyer/WXAV/WXAVFrame.h"

namespace Kavro {
namespace StreamParser {

CWXAVStream::CWXAVStream() : CQJAVFrameParser(g_stWXAVDialect) {}

CWXAVStream::~CWXAVStream() = default;

bool CWXAVStream::IsValidHeader(const uint8_t* pHeader)
{
    return IsValidWXAVHeader(pHeader);
}

} // namespace StreamParser
} // namespace Kavro
