/*
 * Loads an XML file into a TinyXML document only after its size and nesting have passed the
 * limits. LoadXmlFile gathers the file in memory block by block, has XmlNestingDepth scan the
 * text, and hands it to the parser last. The scan is a loop with a counter, so its own stack use
 * does not grow with the depth it measures. An empty strError carries success from step to step.
 */
#include "app/XmlGuard.h"

#include <cstdio>
#include <cstring>

namespace {

// The position of the needle at or after nFrom, or nLength.
size_t FindText(const char* szText, size_t nLength, size_t nFrom, const char* szNeedle)
{
    size_t nNeedle = std::strlen(szNeedle);
    // The bound keeps the comparison inside the text; a needle longer than what is left is simply
    // not found.
    for (size_t i = nFrom; i + nNeedle <= nLength; ++i)
        if (std::memcmp(szText + i, szNeedle, nNeedle) == 0)
            return i;
    return nLength;
}

bool StartsWith(const char* szText, size_t nLength, size_t nAt, const char* szPrefix)
{
    size_t n = std::strlen(szPrefix);
    return nAt + n <= nLength && std::memcmp(szText + nAt, szPrefix, n) == 0;
}

} // namespace

// Goes from one '<' to the next and counts open elements. In <a><b/></a>, a raises the depth to 1,
// b touches 2 without staying, and the end tag returns it to 0, so the answer is 2. Null text
// gives 0.
int XmlNestingDepth(const char* szText, size_t nLength, int nStopAt)
{
    if (!szText)
        return 0;
    int nDepth = 0;
    int nMost = 0;
    size_t i = 0;
    while (i < nLength) {
        if (szText[i] != '<') {
            ++i;
            continue;
        }
        // Comments and CDATA must be tested before the plain "<!", which both begin with;
        // otherwise markup inside them could be counted as elements.
        if (StartsWith(szText, nLength, i, "<!--")) {
            // Without a closing mark FindText gives nLength, so i lands past the end and the scan
            // stops.
            i = FindText(szText, nLength, i + 4, "-->") + 3;
        } else if (StartsWith(szText, nLength, i, "<![CDATA[")) {
            i = FindText(szText, nLength, i + 9, "]]>") + 3;
        } else if (StartsWith(szText, nLength, i, "<?")) {
            i = FindText(szText, nLength, i + 2, "?>") + 2;
        } else if (StartsWith(szText, nLength, i, "<!")) {
            // A declaration; an internal subset in brackets may hold '>'.
            int nBrackets = 0;
            for (++i; i < nLength; ++i) {
                if (szText[i] == '[')
                    ++nBrackets;
                else if (szText[i] == ']')
                    --nBrackets;
                else if (szText[i] == '>' && nBrackets <= 0)
                    break;
            }
            ++i;
        } else {
            bool bEnd = StartsWith(szText, nLength, i, "</");
            // To the tag's end; quoted attribute values may hold '>' and '/'.
            char cQuote = 0;
            char cLast = 0;
            for (++i; i < nLength; ++i) {
                char c = szText[i];
                if (cQuote) {
                    if (c == cQuote)
                        cQuote = 0;
                } else if (c == '"' || c == '\'') {
                    cQuote = c;
                } else if (c == '>') {
                    break;
                } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                    // The last character outside quotes and blanks shows whether the tag closes
                    // itself: <a / > does, <a b="x/"> does not.
                    cLast = c;
                }
            }
            ++i;
            if (bEnd) {
                // The depth does not go below zero, so stray end tags cannot offset the elements
                // that follow them.
                if (nDepth > 0)
                    --nDepth;
            } else {
                // An empty-element tag reaches one level deeper without staying there.
                if (nDepth + 1 > nMost)
                    nMost = nDepth + 1;
                // With a limit of 16, the seventeenth level returns 17 at once and the rest of the
                // text is left unscanned.
                if (nMost > nStopAt)
                    return nStopAt + 1;
                if (cLast != '/')
                    ++nDepth;
            }
        }
    }
    return nMost;
}

bool LoadXmlFile(TiXmlDocument& document, const std::string& strPath, std::string& strError,
                 bool* pRefused)
{
    if (pRefused)
        *pRefused = false;
    document.Clear();
    strError.clear();
    std::string strText;
    FILE* pFile = std::fopen(strPath.c_str(), "rb");
    if (!pFile) {
        strError = strPath + ": cannot be opened";
        return false;
    }
    char buffer[65536];
    size_t nRead = 0;
    bool bTooLarge = false;
    while ((nRead = std::fread(buffer, 1, sizeof buffer, pFile)) > 0) {
        // Tested before the append, so the text in memory never passes the limit; a file of
        // exactly kMaxXmlBytes is still taken.
        if (strText.size() + nRead > kMaxXmlBytes) {
            bTooLarge = true;
            break;
        }
        strText.append(buffer, nRead);
    }
    std::fclose(pFile);
    if (bTooLarge)
        strError = strPath + ": larger than the program reads; it is not used";
    else if (XmlNestingDepth(strText.data(), strText.size(), kMaxXmlDepth) > kMaxXmlDepth)
        strError = strPath + ": elements nested deeper than " + std::to_string(kMaxXmlDepth) +
                   " levels; it is not used";
    // Set before the parse, so a parse error does not count as a refusal.
    if (pRefused)
        *pRefused = !strError.empty();
    if (strError.empty()) {
        document.Parse(strText.c_str());
        if (document.Error()) {
            strError = strPath + ": not readable XML (" + document.ErrorDesc() + "); it is not used";
            // A failed parse may leave the nodes it had built so far, so they are dropped.
            document.Clear();
        }
    }
    if (!strError.empty()) {
        std::fprintf(stderr, "%s\n", strError.c_str());
        return false;
    }
    return true;
}
