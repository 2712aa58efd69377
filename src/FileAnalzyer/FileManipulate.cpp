#include "FileAnalzyer/FileManipulate.h"

#include <cstring>
#include <new>

#include "FileAnalzyer/SPFile.h"
#include "FileAnalzyer/YXFFile.h"

namespace Kavro {
namespace StreamParser {

namespace {

CSPSmartPtr<IFileManipulate> NullFile()
{
    return CSPSmartPtr<IFileManipulate>(new CNullFileManip);
}

} // namespace

CSPSmartPtr<IFileManipulate> CreateFileManip(const char* pszPath, int nMode)
{
    if (pszPath == nullptr)
        return NullFile();
    if (strncmp(pszPath, "yxf://", 6) == 0) {
        if (nMode != FILE_MANIP_READ)
            return NullFile();
        YXFAddress address;
        ParseYXFUrl(pszPath, &address);
        YXFCreateParam param;
        memset(&param, 0, sizeof(param));
        param.pszHost = address.strHost.c_str();
        param.nPort = address.nPort;
        param.pszUser = address.strUser.c_str();
        param.pszPassword = address.strPassword.c_str();
        CSPSmartPtr<IFileManipulate> file(new CYXFFile(&param));
        if (file->Open(pszPath, nMode))
            return file;
        return NullFile();
    }
    CSPSmartPtr<IFileManipulate> file(new CSPFile);
    if (file->Open(pszPath, nMode))
        return file;
    return NullFile();
}

} // namespace StreamParser
} // namespace Kavro
