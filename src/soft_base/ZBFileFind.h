// Folder search with wide-text names: iterates the entries matching a pattern
// such as L"/data/rec/*.jqv" and gives their names, paths, sizes and kinds.
#pragma once
#include <cstdint>

namespace ZB_SOFT_BASE {

struct ZBFindData;

class CZBFileFind {
public:
    // Throws std::runtime_error("Memory is not enough!") when its buffers
    // cannot be allocated.
    CZBFileFind();
    virtual ~CZBFileFind();
    CZBFileFind(const CZBFileFind&) = delete;
    CZBFileFind& operator=(const CZBFileFind&) = delete;

    // Starts a search; 1 with the first match current, 0 when nothing matches
    // or the pattern has 260 characters or more (errno tells why).
    int FindFirst(const wchar_t* pattern);
    // 1 with the next match current, 0 at the end or without a search.
    int FindNext();
    void Close();

    bool HasAttributes(unsigned int mask) const;
    bool IsFolder() const { return HasAttributes(0x10); }
    bool IsDotEntry() const;

    // Folder part of the pattern with its trailing slash.
    const wchar_t* GetFolder() const;
    const wchar_t* GetName();
    // Folder plus name; null when the pattern had no folder part.
    const wchar_t* GetFullPath();
    // The name without its extension; shares the buffer of GetName.
    const wchar_t* GetTitle();
    // The extension with its point (at most 15 characters), "" when none.
    const wchar_t* GetExtension();
    uint64_t GetSize() const;

private:
    ZBFindData* m_pMatch;
    void* m_hSearch;
    wchar_t* m_pFolder;   // 1024
    wchar_t* m_pName;     // 1024
    wchar_t* m_pFullPath; // 2048
    wchar_t* m_pExt;      // 16
};

} // namespace ZB_SOFT_BASE
