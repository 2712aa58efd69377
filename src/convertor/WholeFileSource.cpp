#include "convertor/WholeFileSource.h"

#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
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

// A batch asks for one file's type more than once (listing a folder, the
// task's start, its account): the answer is kept while the file is the same
// one (device, inode, size and modification time).
struct Detected {
    std::string strPath;
    dev_t nDevice;
    ino_t nInode;
    off_t nSize;
    int64_t nModifiedNs;
    int nType;
};
const size_t kMaxRemembered = 64;
std::mutex g_detectedLock;
std::deque<Detected> g_detected;

bool SameFile(const Detected& d, const std::string& strPath, const struct stat& st)
{
    return d.strPath == strPath && d.nDevice == st.st_dev && d.nInode == st.st_ino &&
           d.nSize == st.st_size &&
           d.nModifiedNs == int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The parser's stream detection over the file's first megabyte.
int DetectStreamType(const char* pszPath)
{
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
} // namespace

int DetectedStreamType(const char* pszPath)
{
    if (!pszPath)
        return 0;
    struct stat st;
    if (::stat(pszPath, &st) != 0 || !S_ISREG(st.st_mode))
        return DetectStreamType(pszPath);
    const std::string strPath(pszPath);
    {
        std::lock_guard<std::mutex> guard(g_detectedLock);
        for (const Detected& d : g_detected)
            if (SameFile(d, strPath, st))
                return d.nType;
    }
    const int nType = DetectStreamType(pszPath);
    struct stat after;
    // A file that changed while it was read is not remembered.
    if (::stat(pszPath, &after) == 0 && after.st_ino == st.st_ino && after.st_size == st.st_size &&
        after.st_mtim.tv_sec == st.st_mtim.tv_sec && after.st_mtim.tv_nsec == st.st_mtim.tv_nsec) {
        std::lock_guard<std::mutex> guard(g_detectedLock);
        if (g_detected.size() >= kMaxRemembered)
            g_detected.pop_front();
        g_detected.push_back({strPath, st.st_dev, st.st_ino, st.st_size,
                              int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, nType});
    }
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
