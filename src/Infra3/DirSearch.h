// Folder search by a name pattern ("folder/*.txt"): the listing behind the file
// system's findfirst/findnext and the wide-text folder search of the wrappers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Kavro {
namespace Infra {

// Attribute bits of a found entry, in the classic find-record numbering.
enum FileAttribute : uint32_t {
    fileAttrReadOnly = 0x01, // the owner may not write it
    fileAttrHidden = 0x02,   // a dot name other than "." and ".."
    fileAttrFolder = 0x10,
    fileAttrNormal = 0x80, // a plain file with none of the bits above
};

class CDirSearch {
public:
    struct Entry {
        std::string name;
        uint32_t attributes = 0;
        uint64_t size = 0;
        int64_t changeTime = 0; // status change, the nearest to a creation time
        int64_t accessTime = 0;
        int64_t writeTime = 0;
    };

    CDirSearch() = default;
    CDirSearch(const CDirSearch&) = delete;
    CDirSearch& operator=(const CDirSearch&) = delete;

    // Lists the folder part of the pattern and keeps the names that match its
    // last component (fnmatch, case-sensitive, '*' also matches a leading dot),
    // sorted bytewise so the order does not depend on the file system. False
    // (errno set) when the folder cannot be read; an empty match also gives
    // false with ENOENT.
    bool open(const std::string& pattern);

    // The next match with its status; false at the end.
    bool next(Entry& entry);

    // Folder part of the pattern as given, with its trailing slash ("" when none).
    const std::string& folder() const { return m_folder; }

    // Splits a pattern into the folder part (up to and including the last
    // slash) and the name part.
    static void splitPattern(const std::string& pattern, std::string& folder, std::string& name);

private:
    std::string m_folder;
    std::vector<std::string> m_names;
    size_t m_next = 0;
};

} // namespace Infra
} // namespace Kavro
