// Loading of libavcodec on first use (see vendor/AvLibrary.h for the calls).
#pragma once

namespace Kavro {
namespace AvLibrary {

// The named function of the loaded library; nullptr when the library or the
// function is missing. The library is loaded once, on the first call.
void* Symbol(const char* pszName);
// Whether a call has loaded the library (asking never loads it).
bool IsLoaded();

} // namespace AvLibrary
} // namespace Kavro
