/*
 * Binds each raw elementary stream format to its stream parser. A constructor creates the parser
 * for its format and leaves it in the inherited m_pStreamParser; that choice is all that sets the
 * five classes apart here, and the destructors add no cleanup of their own.
 */
#include "FileAnalzyer/RawESFile.h"

#include <new>

#include "StreamAnalzyer/RawH264Stream.h"
#include "StreamAnalzyer/RawH265Stream.h"
#include "StreamAnalzyer/RawMPEG2Stream.h"
#include "StreamAnalzyer/RawMPEG4Stream.h"
#include "StreamAnalzyer/RawSvacStream.h"

namespace Kavro {
namespace StreamParser {

// Without memory for the stream parser the file parser parses nothing.
CRawH264File::CRawH264File()
{
    // A failed allocation leaves a null pointer instead of throwing, so the object is still
    // constructed.
    m_pStreamParser = new (std::nothrow) CRawH264Stream;
}
CRawH264File::~CRawH264File() {}

CRawH265File::CRawH265File()
{
    m_pStreamParser = new (std::nothrow) CRawH265Stream;
}
CRawH265File::~CRawH265File() {}

CRawSvacFile::CRawSvacFile()
{
    m_pStreamParser = new (std::nothrow) CRawSvacStream;
}
CRawSvacFile::~CRawSvacFile() {}

CRawMPEG2File::CRawMPEG2File()
{
    m_pStreamParser = new (std::nothrow) CRawMPEG2Stream;
}
CRawMPEG2File::~CRawMPEG2File() {}

CRawMPEG4File::CRawMPEG4File()
{
    m_pStreamParser = new (std::nothrow) CRawMPEG4Stream;
}
CRawMPEG4File::~CRawMPEG4File() {}

} // namespace StreamParser
} // namespace Kavro
