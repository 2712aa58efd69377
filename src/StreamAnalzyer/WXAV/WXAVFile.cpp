/*
 * Hands a newly allocated CWXAVStream to the QJAV file parser, which does the work.
 */
#include "StreamAnalzyer/WXAV/WXAVFile.h"

#include <new>

#include "StreamAnalzyer/WXAV/WXAVStream.h"

namespace Kavro {
namespace StreamParser {

CWXAVFile::CWXAVFile() : CQJAVFrameFile(new (std::nothrow) CWXAVStream()) {}

CWXAVFile::~CWXAVFile() = default;

} // namespace StreamParser
} // namespace Kavro
