/*
 * Walks the entries matching a file pattern and answers questions about the current one. FindFirst
 * opens the search and loads the first match, FindNext replaces it, and the getters read whatever
 * match is loaded. Text is returned in buffers the object owns, so a pointer lasts as long as the
 * object but its content changes with later calls. GetName and GetTitle share one buffer.
 */
#include "soft_base/ZBFileFind.h"

#include <cerrno>
#include <cwchar>
#include <new>
#include <stdexcept>
#include <string>

#include "Infra3/DirSearch.h"
#include "soft_base/ZBBase.h"
#include "soft_base/ZBStreamConvert.h"

namespace ZB_SOFT_BASE {

namespace {

// Capacities include the terminator. The full path has room for a folder of 1023 characters, a
// slash and a name of 1023: 2047 plus the terminator.
const size_t kFolderChars = 1024;
const size_t kNameChars = 1024;
const size_t kFullPathChars = 2048;
const size_t kExtChars = 16;
const size_t kMaxPattern = 260;

wchar_t* zeroedBuffer(size_t count)
{
    wchar_t* p = new (std::nothrow) wchar_t[count];
    if (p)
        std::wmemset(p, 0, count);
    return p;
}

// Copies at most capacity - 1 characters and terminates.
void copyBounded(wchar_t* dest, size_t capacity, const std::wstring& src)
{
    // The capacity must be at least 1, or the subtraction wraps. With kExtChars, 16, an extension
    // of 20 characters is cut to 15, its point included.
    size_t n = src.size() < capacity - 1 ? src.size() : capacity - 1;
    std::wmemcpy(dest, src.data(), n);
    dest[n] = L'\0';
}

std::wstring toWide(const std::string& text)
{
    std::wstring out;
    CZBStreamConvert::MultiByteToWide(text.data(), text.size(), ZB_CP_UTF8, out);
    return out;
}

// Splits a file name at its last point; "." and ".." have no extension.
void splitExtension(const std::wstring& name, std::wstring& title, std::wstring& ext)
{
    // "a.tar.gz" gives "a.tar" and ".gz"; ".profile" gives an empty title and ".profile" as
    // extension.
    size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos || name == L"." || name == L"..") {
        title = name;
        ext.clear();
    } else {
        title = name.substr(0, dot);
        ext = name.substr(dot);
    }
}

} // namespace

struct ZBFindData {
    std::wstring name;
    unsigned int attributes = 0;
    uint64_t size = 0;
};

CZBFileFind::CZBFileFind()
    : m_pMatch(nullptr), m_hSearch(nullptr), m_pFolder(zeroedBuffer(kFolderChars)),
      m_pName(zeroedBuffer(kNameChars)), m_pFullPath(zeroedBuffer(kFullPathChars)),
      m_pExt(zeroedBuffer(kExtChars))
{
    // The destructor does not run when a constructor throws, so the buffers that were obtained are
    // freed here.
    if (!m_pFolder || !m_pName || !m_pFullPath || !m_pExt) {
        delete[] m_pFolder;
        delete[] m_pName;
        delete[] m_pFullPath;
        delete[] m_pExt;
        throw std::runtime_error("Memory is not enough!");
    }
}

CZBFileFind::~CZBFileFind()
{
    Close();
    delete[] m_pFolder;
    delete[] m_pName;
    delete[] m_pFullPath;
    delete[] m_pExt;
}

void CZBFileFind::Close()
{
    delete m_pMatch;
    m_pMatch = nullptr;
    // Cast back to the type FindFirst created, so that its destructor runs. m_pFolder is not
    // cleared and keeps the folder of the last successful FindFirst.
    delete static_cast<Kavro::Infra::CDirSearch*>(m_hSearch);
    m_hSearch = nullptr;
}

static void fillMatch(ZBFindData& match, const Kavro::Infra::CDirSearch::Entry& entry)
{
    match.name = toWide(entry.name);
    match.attributes = entry.attributes;
    match.size = entry.size;
}

int CZBFileFind::FindFirst(const wchar_t* pattern)
{
    // Comes before the pattern check, so a refused pattern also ends the earlier search.
    Close();
    if (!pattern || std::wcslen(pattern) >= kMaxPattern) {
        errno = pattern ? ENAMETOOLONG : EINVAL;
        return 0;
    }
    std::string narrow;
    CZBStreamConvert::WideToMultiByte(pattern, std::wcslen(pattern), ZB_CP_UTF8, narrow);

    auto* search = new (std::nothrow) Kavro::Infra::CDirSearch;
    m_pMatch = new (std::nothrow) ZBFindData;
    // Both pointers are in their members before the test below, so Close frees whichever
    // allocation succeeded.
    m_hSearch = search;
    Kavro::Infra::CDirSearch::Entry entry;
    if (!search || !m_pMatch || !search->open(narrow) || !search->next(entry)) {
        // Read before Close, whose clean-up may change errno, and put back after it.
        int err = (search && m_pMatch) ? errno : ENOMEM;
        Close();
        errno = err;
        return 0;
    }
    fillMatch(*m_pMatch, entry);
    copyBounded(m_pFolder, kFolderChars, toWide(search->folder()));
    return 1;
}

int CZBFileFind::FindNext()
{
    auto* search = static_cast<Kavro::Infra::CDirSearch*>(m_hSearch);
    if (!search)
        return 0;
    if (!m_pMatch) {
        m_pMatch = new (std::nothrow) ZBFindData;
        if (!m_pMatch)
            return 0;
    }
    Kavro::Infra::CDirSearch::Entry entry;
    if (!search->next(entry)) {
        // The last match stays loaded, so the getters still describe it after the end is reached.
        errno = ENOENT;
        return 0;
    }
    fillMatch(*m_pMatch, entry);
    return 1;
}

bool CZBFileFind::HasAttributes(unsigned int mask) const
{
    return m_pMatch && (m_pMatch->attributes & mask) != 0;
}

bool CZBFileFind::IsDotEntry() const
{
    // The name is read without a check of m_pMatch, so IsFolder has to be false when no match is
    // loaded.
    return IsFolder() && (m_pMatch->name == L"." || m_pMatch->name == L"..");
}

const wchar_t* CZBFileFind::GetFolder() const
{
    return m_pFolder;
}

const wchar_t* CZBFileFind::GetName()
{
    copyBounded(m_pName, kNameChars, m_pMatch ? m_pMatch->name : std::wstring());
    return m_pName;
}

const wchar_t* CZBFileFind::GetFullPath()
{
    // Empty until a FindFirst has succeeded, hence null and not an empty string.
    if (m_pFolder[0] == L'\0')
        return nullptr;
    std::wstring path(m_pFolder);
    wchar_t last = path.back();
    // "/tmp" and "a.txt" give "/tmp/a.txt", while the root folder "/" gets no second slash.
    if (last != L'/' && last != L'\\')
        path.push_back(L'/');
    if (m_pMatch)
        path += m_pMatch->name;
    copyBounded(m_pFullPath, kFullPathChars, path);
    return m_pFullPath;
}

const wchar_t* CZBFileFind::GetTitle()
{
    std::wstring title, ext;
    splitExtension(m_pMatch ? m_pMatch->name : std::wstring(), title, ext);
    copyBounded(m_pName, kNameChars, title);
    return m_pName;
}

const wchar_t* CZBFileFind::GetExtension()
{
    std::wstring title, ext;
    splitExtension(m_pMatch ? m_pMatch->name : std::wstring(), title, ext);
    copyBounded(m_pExt, kExtChars, ext);
    return m_pExt;
}

uint64_t CZBFileFind::GetSize() const
{
    // 0 stands for no match as well as for an empty file.
    return m_pMatch ? m_pMatch->size : 0;
}

} // namespace ZB_SOFT_BASE
