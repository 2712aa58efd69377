// The module instance from whose folder the parser loads its outside
// libraries (set once by ParserInit, none = the program until then), and the
// small loader functions built on it.
#pragma once

#include <cstddef>

namespace Kavro {
namespace StreamParser {

// Keeps the module instance: any address inside the module (a function of
// it, or its base address), null for the program. True.
bool SPSetModuleHandle(void* hModule);
// The kept module instance, null for the program.
void* SPGetModuleHandle();
// True.
bool SPIsModuleReady();

// Loads a shared library by absolute path; the name must end in ".so" (lower
// case) and be at least four characters long. The library handle, or null.
void* SPLoadLibrary(const char* pszPath);
// The exported symbol's address, or null.
void* SPGetProcAddress(void* hLibrary, const char* pszName);
// Unloads; true when the loader reported success.
bool SPFreeLibrary(void* hLibrary);
// The folder of the module (null = the program) with its trailing "/", into
// a buffer of nLen bytes (cleared first; truncated with a terminator); "./"
// when the module's file name is unknown.
void SPGetModuleDir(void* hModule, char* pszBuffer, size_t nLen);
// SPLoadLibrary of the name in the kept module's folder.
void* SPLoadLibraryFromModuleDir(const char* pszName);

} // namespace StreamParser
} // namespace Kavro
