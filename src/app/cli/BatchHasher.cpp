/*
 * Makes the hashes of a task's source and output from the bytes the task itself handles. The
 * source arrives either as blocks in sequence through SourceRead or as reads at any offset through
 * SourceReadAt, and both feed the same two hashes. The length hashed so far is the frontier, and
 * reads beyond it wait in m_ahead until it reaches them. Complete must come last: it keeps a hash
 * made on the way only if its length equals the file's size, and otherwise reads the file again or
 * leaves the source unknown.
 */
#include "app/cli/BatchHasher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "convertor/WholeFileSource.h"

using Kavro::Utils::CSha256;

namespace {

// Only regular files count; for a directory, a pipe or a missing path the result is false and the
// record is untouched.
bool Stat(const std::string& strPath, HashedFile& file)
{
    struct stat st;
    if (::stat(strPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    file.nSize = uint64_t(st.st_size);
    file.nModifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

} // namespace

BatchHasher::BatchHasher(const std::string& strSource) : m_strSource(strSource) {}

BatchHasher::~BatchHasher()
{
    if (m_fdSource >= 0)
        ::close(m_fdSource);
}

void BatchHasher::Hash(const uint8_t* pData, size_t nLength)
{
    // Taken before m_source moves on, as it decides how much belongs to the head. A block of 1000
    // bytes at 65000 gives the head its first 536.
    const uint64_t nAt = m_source.length();
    if (nAt < kHeadBytes)
        m_head.input(pData, size_t(std::min<uint64_t>(nLength, kHeadBytes - nAt)));
    m_source.input(pData, nLength);
}

// Hashes only the part past the frontier. With the frontier at 120, a read of 50 bytes at 100
// skips 20 and adds 30. A read that leaves a gap, or brings nothing new, is ignored.
void BatchHasher::Reached(uint64_t nAt, const uint8_t* pData, size_t nLength)
{
    const uint64_t nFrontier = m_source.length();
    if (nAt > nFrontier || nAt + nLength <= nFrontier)
        return;
    const size_t nSkip = size_t(nFrontier - nAt);
    Hash(pData + nSkip, nLength - nSkip);
    TakeAhead();
}

// Reached calls back into this method, so each entry leaves the map before its bytes are used; the
// nested call then sees a smaller map and the recursion ends.
void BatchHasher::TakeAhead()
{
    while (!m_ahead.empty() && m_ahead.begin()->first <= m_source.length()) {
        auto it = m_ahead.begin();
        // Moved out first, because erasing the entry would destroy the bytes.
        const std::vector<uint8_t> bytes = std::move(it->second);
        const uint64_t nAt = it->first;
        m_nAheadBytes -= bytes.size();
        m_ahead.erase(it);
        Reached(nAt, bytes.data(), bytes.size());
    }
}

// UINT64_MAX asks for everything up to the end of the file. For any other target, a file that ends
// sooner gives false. The file is opened on first need and stays open for later gaps.
bool BatchHasher::ReadUpTo(uint64_t nTo)
{
    if (m_fdSource < 0 && !m_strSource.empty())
        m_fdSource = ::open(m_strSource.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fdSource < 0)
        return false;
    uint8_t buffer[kReadBytes];
    while (m_source.length() < nTo) {
        const uint64_t nAt = m_source.length();
        const size_t nWant = size_t(std::min<uint64_t>(sizeof buffer, nTo - nAt));
        ssize_t n;
        do
            n = ::pread(m_fdSource, buffer, nWant, off_t(nAt));
        while (n < 0 && errno == EINTR);
        if (n < 0)
            return false;
        if (n == 0)
            return nTo == UINT64_MAX;
        nSourceReadBack += uint64_t(n);
        Hash(buffer, size_t(n));
        // Kept reads may carry the frontier on, even past nTo, which saves reading those bytes
        // from disk.
        TakeAhead();
    }
    return true;
}

void BatchHasher::SourceReadAt(uint64_t nAt, const uint8_t* pData, size_t nLength)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The first read of this kind drops whatever SourceRead had hashed and starts both hashes from
    // nothing.
    if (!m_bWholeFile) {
        m_bWholeFile = true;
        m_source.reset();
        m_head.reset();
        m_bSourceInOrder = true;
    }
    const uint64_t nFrontier = m_source.length();
    if (nAt <= nFrontier) {
        Reached(nAt, pData, nLength);
        return;
    }
    // A small gap the frame reads leave is read here at once (the index pass
    // skips over the frames' bytes, which the frame reads bring later).
    if (m_bIndexed && nAt - nFrontier <= kGapBytes && ReadUpTo(nAt)) {
        Reached(nAt, pData, nLength);
        return;
    }
    if (m_nAheadBytes + nLength > kAheadBytes)
        return;
    // Keeps the longest read for an offset and counts only the growth: 300 bytes replacing 100 add
    // 200 to the total.
    std::vector<uint8_t>& kept = m_ahead[nAt];
    if (kept.size() >= nLength)
        return;
    m_nAheadBytes += nLength - kept.size();
    kept.assign(pData, pData + nLength);
}

void BatchHasher::SourceIndexed()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_bIndexed = true;
}

// Accepts only a read that continues exactly where the last one ended. After a jump, later blocks
// are ignored until one starts at 0 again.
void BatchHasher::SourceRead(uint64_t nAt, const uint8_t* pData, size_t nLength)
{
    // A read from the start begins the hash again (a task started anew).
    if (nAt == 0) {
        m_source.reset();
        m_head.reset();
        m_bSourceInOrder = true;
    }
    if (!m_bSourceInOrder || nAt != m_source.length()) {
        m_bSourceInOrder = false;
        return;
    }
    m_source.input(pData, nLength);
    if (nAt < kHeadBytes)
        m_head.input(pData, size_t(std::min<uint64_t>(nLength, kHeadBytes - nAt)));
}

// Starting again discards the hash of an earlier attempt; bytes written before the first start are
// not hashed.
void BatchHasher::OutputStarted()
{
    m_output.reset();
    m_bOutputSeen = true;
}

void BatchHasher::OutputMade(const std::string& strPath, const TaskFiles::KeptOutput& made)
{
    {
        // The lock is released before onMade runs, so the callback may call TakeMade, which takes
        // the same lock.
        std::lock_guard<std::mutex> guard(m_lock);
        m_bMade = true;
        m_strMade = strPath;
        m_made = made;
    }
    if (pMadeCount)
        ++*pMadeCount;
    if (onMade)
        onMade();
}

// Holds one output at a time: a second one made before this call replaces the first.
bool BatchHasher::TakeMade(std::string& strPath, TaskFiles::KeptOutput& made)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_bMade)
        return false;
    m_bMade = false;
    strPath = m_strMade;
    made = m_made;
    return true;
}

void BatchHasher::OutputWritten(const uint8_t* pData, size_t nLength)
{
    if (m_bOutputSeen)
        m_output.input(pData, nLength);
}

HashedFile BatchHasher::HashFile(const std::string& strPath, bool bHead)
{
    HashedFile file;
    FILE* pFile = std::fopen(strPath.c_str(), "rb");
    if (!pFile)
        return file;
    CSha256 whole, head;
    // On the stack: a large block from the heap on each worker thread would
    // stay with that thread's arena (the batch's memory would grow with it).
    uint8_t buffer[kReadBytes];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pFile)) > 0) {
        // The head is fed before whole, whose length still gives this block's offset.
        if (bHead && whole.length() < kHeadBytes)
            head.input(buffer, size_t(std::min<uint64_t>(n, kHeadBytes - whole.length())));
        whole.input(buffer, n);
    }
    const bool bRead = std::ferror(pFile) == 0;
    std::fclose(pFile);
    // Size and time are taken after the reading, and a failure in either step returns a blank
    // record.
    if (!bRead || !Stat(strPath, file))
        return HashedFile();
    file.bKnown = true;
    file.sha256 = Sha256Digest::Of(whole);
    if (bHead)
        file.headSha256 = Sha256Digest::Of(head);
    return file;
}

// Leaves sha256 unset although bKnown is true. A file shorter than kHeadBytes has its head hash
// made over all of it.
HashedFile BatchHasher::LookAt(const std::string& strPath)
{
    HashedFile file;
    if (!Stat(strPath, file))
        return file;
    FILE* pFile = std::fopen(strPath.c_str(), "rb");
    if (!pFile)
        return HashedFile();
    std::vector<uint8_t> buffer(kHeadBytes);
    const size_t n = std::fread(buffer.data(), 1, buffer.size(), pFile);
    std::fclose(pFile);
    CSha256 head;
    head.input(buffer.data(), n);
    file.headSha256 = Sha256Digest::Of(head);
    file.bKnown = true;
    return file;
}

void BatchHasher::Complete(const std::string& strSource, const std::string& strOutput, bool bOutput,
                           bool bSourceWhole)
{
    nDetectedType = Kavro::StreamConvertor::DetectedStreamType(strSource.c_str());
    if (m_bWholeFile && !bSourceWhole) {
        // The source need not be whole, so the waiting reads are dropped; the hash is still used
        // if the frontier had reached the file's end.
        std::lock_guard<std::mutex> guard(m_lock);
        m_ahead.clear();
        m_nAheadBytes = 0;
    } else if (m_bWholeFile) {
        // What no read of the parser reached in order is read now.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_strSource.empty())
            m_strSource = strSource;
        // Reads on from the frontier to the end; if that fails, the whole file is hashed anew
        // below.
        m_bSourceInOrder = ReadUpTo(UINT64_MAX);
        m_ahead.clear();
        m_nAheadBytes = 0;
        if (m_fdSource >= 0)
            ::close(m_fdSource);
        // Cleared so the destructor does not close the descriptor a second time.
        m_fdSource = -1;
    }
    // Read whole and in order: the hash made on the way stands.
    if (m_bSourceInOrder && Stat(strSource, source) && source.nSize == m_source.length()) {
        source.bKnown = true;
        source.sha256 = Sha256Digest::Of(m_source);
        source.headSha256 = Sha256Digest::Of(m_head);
    } else if (bSourceWhole) {
        source = HashFile(strSource, true);
        nSourceReadBack = source.nSize;
    } else {
        // Stat may have filled in the size and time before the lengths were found to differ, so
        // the record is blanked.
        source = HashedFile();
    }
    output = HashedFile();
    if (!bOutput)
        return;
    if (m_bOutputSeen && Stat(strOutput, output) && output.nSize == m_output.length()) {
        output.bKnown = true;
        output.sha256 = Sha256Digest::Of(m_output);
    } else {
        output = HashFile(strOutput, false);
        nOutputReadBack = output.nSize;
    }
}
