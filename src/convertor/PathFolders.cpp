/*
 * Creates the folders of a '/'-separated path from the outermost inwards, because a folder can
 * only be made once its parent exists.
 */
#include "convertor/PathFolders.h"

#include <cstring>

#include "Infra3/File.h"

namespace Kavro {
namespace StreamConvertor {

namespace {
const size_t kWorkText = 256;

bool Exists(const char* pszPath)
{
    return Infra::CFilePathOps::access(pszPath, 0);
}
} // namespace

void CreatePathFolders(const char* pszPath)
{
    if (!pszPath || !*pszPath || Exists(pszPath))
        return;
    size_t nLen = strlen(pszPath);
    // Room for the appended separator and the terminator.
    if (nLen + 2 > kWorkText)
        return;
    char szWork[kWorkText];
    memcpy(szWork, pszPath, nLen + 1);
    if (szWork[nLen - 1] != '/') {
        szWork[nLen] = '/';
        szWork[nLen + 1] = '\0';
        ++nLen;
    }
    // Starting at 1 leaves a leading '/' alone, since cutting there would give an empty name.
    // "a/b/" makes "a", then "a/b".
    for (size_t i = 1; i < nLen; ++i) {
        if (szWork[i] != '/')
            continue;
        szWork[i] = '\0';
        bool bOk = Exists(szWork) || Infra::CFilePathOps::makeDirectory(szWork);
        szWork[i] = '/';
        if (!bOk)
            return;
    }
}

void CreatePathFoldersStr(const std::string& strPath)
{
    // The text after the last '/' is not made, so a file path fits: "/rec/a/x.ts" makes "/rec" and
    // "/rec/a".
    for (size_t i = strPath.find('/'); i != std::string::npos; i = strPath.find('/', i + 1)) {
        if (i == 0)
            continue;
        std::string strPart = strPath.substr(0, i);
        if (!Exists(strPart.c_str()))
            Infra::CFilePathOps::makeDirectory(strPart.c_str());
    }
}

} // namespace StreamConvertor
} // namespace Kavro
