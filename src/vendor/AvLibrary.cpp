#ifdef KAVRO_PARSER_HAS_AV
#include "vendor/AvLibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#define KAVRO_AV_TEXT(x) #x
#define KAVRO_AV_SONAME(lib, major) "lib" lib ".so." KAVRO_AV_TEXT(major)

namespace Kavro {
namespace AvLibrary {

namespace {

std::atomic<bool> g_bLoaded{false};

void* Handle()
{
    // The version built against, by its run-time name; libavutil comes with
    // libavcodec as its dependency. Never closed: codecs may live until exit.
    static void* const hLib = [] {
        void* h = dlopen(KAVRO_AV_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
        if (h)
            g_bLoaded = true;
        return h;
    }();
    return hLib;
}

} // namespace

void* Symbol(const char* pszName)
{
    void* h = Handle();
    return h ? dlsym(h, pszName) : nullptr;
}

bool IsLoaded() { return g_bLoaded; }

} // namespace AvLibrary
} // namespace Kavro
#endif
