#include "FileAnalzyer/SPModule.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/Platform.h"

namespace Kavro {
namespace StreamParser {

namespace {
// Any thread may call ParserInit while a file thread resolves a library path.
std::atomic<void*> g_hModule{nullptr};

void CopyText(const std::string& text, char* pszBuffer, size_t nLen)
{
    const size_t nCopy = text.size() < nLen - 1 ? text.size() : nLen - 1;
    memcpy(pszBuffer, text.data(), nCopy);
    pszBuffer[nCopy] = '\0';
}
} // namespace

bool SPSetModuleHandle(void* hModule)
{
    g_hModule.store(hModule);
    return true;
}

void* SPGetModuleHandle()
{
    return g_hModule.load();
}

bool SPIsModuleReady()
{
    return true;
}

void* SPLoadLibrary(const char* pszPath)
{
    if (pszPath == nullptr)
        return nullptr;
    const size_t nLen = strlen(pszPath);
    // Only absolute paths: a bare name would make the loader search its
    // default folders and the environment's.
    if (nLen < 4 || pszPath[0] != '/' || strcmp(pszPath + nLen - 3, ".so") != 0)
        return nullptr;
    return dlopen(pszPath, RTLD_NOW | RTLD_LOCAL);
}

void* SPGetProcAddress(void* hLibrary, const char* pszName)
{
    if (hLibrary == nullptr || pszName == nullptr)
        return nullptr;
    return dlsym(hLibrary, pszName);
}

bool SPFreeLibrary(void* hLibrary)
{
    return hLibrary != nullptr && dlclose(hLibrary) == 0;
}

void SPGetModuleDir(void* hModule, char* pszBuffer, size_t nLen)
{
    if (pszBuffer == nullptr || nLen == 0)
        return;
    memset(pszBuffer, 0, nLen);
    std::string path;
    if (hModule == nullptr) {
        path = Kavro::Platform::programPath();
    } else {
        Dl_info info;
        if (dladdr(hModule, &info) != 0 && info.dli_fname != nullptr)
            path = info.dli_fname;
        // The loader names the program itself as it was started, maybe
        // relative to a folder we have since left.
        if (!path.empty() && path[0] != '/')
            path = Kavro::Platform::programPath();
    }
    const size_t nSlash = path.find_last_of("/\\");
    if (path.empty() || nSlash == std::string::npos) {
        CopyText("./", pszBuffer, nLen);
        return;
    }
    CopyText(path.substr(0, nSlash + 1), pszBuffer, nLen);
}

void* SPLoadLibraryFromModuleDir(const char* pszName)
{
    if (pszName == nullptr)
        return nullptr;
    char szPath[1024];
    SPGetModuleDir(SPGetModuleHandle(), szPath, sizeof(szPath));
    const size_t nDir = strlen(szPath);
    const size_t nName = strlen(pszName);
    if (nDir + nName >= sizeof(szPath))
        return nullptr;
    memcpy(szPath + nDir, pszName, nName + 1);
    return SPLoadLibrary(szPath);
}

} // namespace StreamParser
} // namespace Kavro
