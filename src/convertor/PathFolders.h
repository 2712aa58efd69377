// Making the missing folders of an output path. Folders are separated by '/'.
#pragma once
#include <string>

namespace Kavro {
namespace StreamConvertor {

// Makes every missing folder along the path (the last part counts as a folder
// too) and stops at the first that cannot be made. Paths of 255 bytes or more
// do not fit the working text and are left alone.
void CreatePathFolders(const char* pszPath);
// Makes the missing folders before every '/' of the path; a failure does not
// stop the walk.
void CreatePathFoldersStr(const std::string& strPath);

} // namespace StreamConvertor
} // namespace Kavro
