#include "convertor/WholeFileSource.h"

#include <cstdint>
#include <vector>

#include "Infra3/File.h"
#include "StreamAnalzyer/StreamParser.h"

namespace Kavro {
namespace StreamConvertor {

namespace {
const unsigned kOpenRead = 0x80; // read, close-on-exec
const uint64_t kPiece = 65536;
// The containers read in file mode name themselves in their first bytes.
const uint64_t kMaxDetectBytes = 1024 * 1024;
} // namespace

int DetectedStreamType(const char* pszPath)
{
    if (!pszPath)
        return 0;
    Infra::CLfsFile file;
    if (!file.open(pszPath, kOpenRead))
        return 0;
    const int64_t nLength = file.getLength();
    const uint64_t nSize = nLength > 0 ? uint64_t(nLength) : 0;
    const int hParser = ParserCreateStream(int(kPiece));
    if (hParser == 0)
        return 0;
    std::vector<uint8_t> buffer(kPiece);
    int nType = 0;
    uint64_t nDone = 0;
    while (nType == 0 && nDone < nSize && nDone < kMaxDetectBytes) {
        // Never asks for bytes past the end: that is no read failure.
        const uint64_t nWant = nSize - nDone < kPiece ? nSize - nDone : kPiece;
        const uint64_t nRead = file.read(buffer.data(), nWant);
        if (nRead == 0 || nRead > nWant)
            break;
        nDone += nRead;
        ParserInputData(hParser, buffer.data(), int(nRead));
        ParserGetStreamType(hParser, &nType);
    }
    // A file shorter than the stream detector's minimum: its end is known.
    if (nType == 0 && nDone == nSize) {
        ParserFlushStream(hParser);
        ParserGetStreamType(hParser, &nType);
    }
    ParserDestroy(hParser);
    return nType;
}

int WholeFileSourceType(const char* pszPath)
{
    const int nType = DetectedStreamType(pszPath);
    int nModes = 0;
    if (nType == 0 || ParserGetTypeSupport(nType, &nModes) != 0)
        return 0;
    const bool bFileOnly = (nModes & StreamParser::TYPE_SUPPORT_FILE) != 0 &&
                           (nModes & StreamParser::TYPE_SUPPORT_STREAM) == 0;
    return bFileOnly ? nType : 0;
}

} // namespace StreamConvertor
} // namespace Kavro
