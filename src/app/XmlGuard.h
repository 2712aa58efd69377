// Reading the program's XML files (settings, interface texts) safely: the
// text is read with a size limit and its element nesting is measured before
// the XML parser, which recurses once per level, ever sees it.
#pragma once
#include <cstddef>
#include <string>

#include <tinyxml.h>

// The deepest element nesting in the text, counted without parsing; stops
// counting once the depth passes nStopAt (the answer is then nStopAt + 1).
int XmlNestingDepth(const char* szText, size_t nLength, int nStopAt);

// Deeper than any file of the program needs.
const int kMaxXmlDepth = 16;
const size_t kMaxXmlBytes = 16 * 1024 * 1024;

// Loads the file into the document. False, with a message in strError (also
// written to standard error), when it cannot be read, is too large, nests
// deeper than kMaxXmlDepth or does not parse; the document is then empty.
// pRefused, when given, tells a file refused for its size or depth (reading it
// again will not help) from one that could not be opened or parsed.
bool LoadXmlFile(TiXmlDocument& document, const std::string& strPath, std::string& strError,
                 bool* pRefused = nullptr);
