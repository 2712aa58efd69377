#include "app/cli/BatchHasher.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "convertor/WholeFileSource.h"

using Kavro::Utils::CSha256;

namespace {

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

void BatchHasher::OutputStarted()
{
    m_output.reset();
    m_bOutputSeen = true;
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
    std::vector<uint8_t> buffer(1 << 20);
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pFile)) > 0) {
        if (bHead && whole.length() < kHeadBytes)
            head.input(buffer.data(), size_t(std::min<uint64_t>(n, kHeadBytes - whole.length())));
        whole.input(buffer.data(), n);
    }
    const bool bRead = std::ferror(pFile) == 0;
    std::fclose(pFile);
    if (!bRead || !Stat(strPath, file))
        return HashedFile();
    file.bKnown = true;
    file.strSha256 = whole.hex();
    if (bHead)
        file.strHeadSha256 = head.hex();
    return file;
}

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
    file.strHeadSha256 = head.hex();
    file.bKnown = true;
    return file;
}

void BatchHasher::Complete(const std::string& strSource, const std::string& strOutput, bool bOutput)
{
    nDetectedType = Kavro::StreamConvertor::DetectedStreamType(strSource.c_str());
    // Read whole and in order: the hash made on the way stands.
    if (m_bSourceInOrder && Stat(strSource, source) && source.nSize == m_source.length()) {
        source.bKnown = true;
        source.strSha256 = m_source.hex();
        source.strHeadSha256 = m_head.hex();
    } else {
        source = HashFile(strSource, true);
    }
    output = HashedFile();
    if (!bOutput)
        return;
    if (m_bOutputSeen && Stat(strOutput, output) && output.nSize == m_output.length()) {
        output.bKnown = true;
        output.strSha256 = m_output.hex();
    } else {
        output = HashFile(strOutput, false);
    }
}
