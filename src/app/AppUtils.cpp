/*
 * Mixed helpers of the program: making folder trees, deriving data paths, labelling traced tasks,
 * copying and hex-coding byte strings, and turning planar YUV pictures into RGBA. Wide texts pass
 * through ToLocal before they reach the file system or the log. CopyStringA does the bounded
 * copying for the address and debug helpers. The colour tables are shared state: InitYuvTables has
 * to fill them before Yuv420ToRgba reads them.
 */
#include "app/AppUtils.h"
#include "ui/ZBLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <QDateTime>
#include <QDebug>

#include "app/LangString.h"
#include "app/ProgramPlace.h"
#include "app/TextConvert.h"
#include "soft_base/ZBTime.h"

namespace {

// A failed conversion, seen as a null Get(), becomes an empty string, which CreateDirectoryTree
// then refuses as not absolute.
std::string ToLocal(const std::wstring& text)
{
    CWideToNarrow narrow(text.c_str(), 0);
    return narrow.Get() ? std::string(narrow.Get()) : std::string();
}

bool PathExists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// A character that is no hex digit counts as 0, so HexDecode turns "4x" into 0x40 instead of
// failing.
int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 0;
}

// Products scaled by 8192 (2 to the 13th), one entry per sample value; Yuv420ToRgba adds them and
// shifts right by 13. Until InitYuvTables runs they are zero and each pixel comes out black.
int32_t g_yTable[256];
int32_t g_buTable[256];
int32_t g_guTable[256];
int32_t g_gvTable[256];
int32_t g_rvTable[256];

uint8_t Clamp8(int32_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

} // namespace

int CreateDirectoryTree(const wchar_t* szPath)
{
    if (!szPath)
        return -1;
    std::string path = ToLocal(szPath);
    ZB_LOG_DEBUG("%s", path.c_str());
    if (PathExists(path))
        return 0;
    if (path.empty() || path[0] != '/')
        return -1;
    // Every level ends before a "/" or at the end of the path, so the last
    // level is made whether or not the path ends with a separator.
    int nResult = -1;
    // For "/a/b" the loop stops at i = 2 and i = 4, giving the prefixes "/a" and "/a/b".
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        // Skips the empty level of a doubled or closing "/": in "/a//b", i = 3 would only repeat
        // "/a".
        if (path[i - 1] == '/')
            continue;
        std::string prefix = path.substr(0, i);
        if (PathExists(prefix))
            continue;
        // EEXIST means that something else made the level after the test above, which is as good
        // as making it here.
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            return -1;
        nResult = 0;
    }
    // Still -1 when the loop made nothing although the whole path was not found, as when a plain
    // file's name is followed by "/".
    return nResult;
}

void ReplaceSlashes(std::wstring&) {}

void ReplaceSlashes(wchar_t*) {}

std::wstring GetSkinFilePath(const wchar_t* szName)
{
    return ProgramDataFolder() + L"/Skin" + (szName ? szName : L"");
}

std::string GetResourcesPathA(const wchar_t* szPath)
{
    std::string path = szPath ? ToLocal(szPath) : std::string();
    // "/opt/app/run" gives "/opt/app/Resources"; a text without "/" gives the relative
    // "Resources".
    size_t slash = path.rfind('/');
    path.resize(slash == std::string::npos ? 0 : slash + 1);
    return path + "Resources";
}

std::wstring GetResourcesPathW(const wchar_t* szPath)
{
    std::string path = GetResourcesPathA(szPath);
    CNarrowToWide wide(path.c_str(), 0);
    return wide.Get() ? std::wstring(wide.Get()) : std::wstring();
}

void SetTaskTrace(const std::shared_ptr<TamborixBase::CZBTask>& pTask, int nLoopId,
                  const char* szFile, int nLine, const char* szFunction, const char* szModule,
                  int nLevel)
{
    if (!pTask || TamborixBase::GetTaskTraceEnabled() == 0)
        return;
    // The labels are set before TracePostMessage, so that they are in place when the line is
    // written; null names become empty texts.
    pTask->SetLoopId(nLoopId);
    pTask->SetFile(szFile ? szFile : "");
    pTask->SetLine(nLine);
    pTask->SetFunction(szFunction ? szFunction : "");
    pTask->SetModule(szModule ? szModule : "");
    pTask->SetLevel(nLevel);
    pTask->TracePostMessage();
}

void CopyStringA(char* pBuffer, size_t nSize, const char* szText)
{
    if (!pBuffer || nSize == 0)
        return;
    // Clearing comes before the null test, so a null text leaves an empty string; the zeros also
    // terminate a text that is cut.
    std::memset(pBuffer, 0, nSize);
    if (!szText)
        return;
    size_t n = std::strlen(szText);
    if (n > nSize - 1)
        n = nSize - 1;
    std::memcpy(pBuffer, szText, n);
}

bool HexEncode(const char* szText, char* pOut, size_t nCapacity)
{
    if (!pOut || nCapacity == 0)
        return false;
    pOut[0] = '\0';
    if (!szText)
        return true;
    size_t n = std::strlen(szText);
    // "Az" needs 5 bytes, "417a" and the terminator. On refusal the output is already an empty
    // string.
    if (n * 2 + 1 > nCapacity)
        return false;
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        // Where char is signed, a byte above 0x7F would otherwise give a negative index into
        // kDigits.
        unsigned char byte = static_cast<unsigned char>(szText[i]);
        pOut[2 * i] = kDigits[byte >> 4];
        pOut[2 * i + 1] = kDigits[byte & 0x0F];
    }
    pOut[2 * n] = '\0';
    return true;
}

bool HexDecode(const char* szHex, char* pOut, size_t nCapacity)
{
    if (!szHex || !pOut)
        return false;
    size_t n = std::strlen(szHex) / 2;
    if (n > nCapacity)
        return false;
    for (size_t i = 0; i < n; ++i)
        pOut[i] = static_cast<char>(
            (HexDigitValue(szHex[2 * i]) * 16 + HexDigitValue(szHex[2 * i + 1])) & 0xFF);
    return true;
}

int AddToIPAddress(const char* szAddress, int nAddend, char* pOut)
{
    const size_t kOutSize = 64;
    char result[kOutSize] = {};
    if (nAddend == 0) {
        // With nothing to add, the text is not parsed, only cut to 16 characters.
        CopyStringA(result, 17, szAddress);
    } else {
        int a = 0, b = 0, c = 0, d = 0;
        if (szAddress)
            std::sscanf(szAddress, "%d.%d.%d.%d", &a, &b, &c, &d);
        // Carries divide by 255, as the counters this feeds expect.
        d += nAddend;
        if (d > 255) {
            c += d / 255;
            d %= 255;
        }
        if (c > 255) {
            b += c / 255;
            c %= 255;
        }
        if (b > 255) {
            a += b / 255;
            b %= 255;
        }
        // No number stands above the first one to take a carry, so it stops at 255.
        if (a > 255)
            a = 255;
        char text[kOutSize];
        std::snprintf(text, sizeof(text), "%d.%d.%d.%d", a, b, c, d);
        CopyStringA(result, 20, text);
    }
    CopyStringA(pOut, kOutSize, result);
    return 1;
}

double GetCurrentTimeValue()
{
    ZB_SOFT_BASE::CZBTime now = ZB_SOFT_BASE::CZBTime::Now();
    double seconds = static_cast<double>(now.ToTime64());
    return seconds + QTime::currentTime().msec() * 0.1;
}

void InitYuvTables()
{
    for (int i = 0; i < 256; ++i) {
        g_yTable[i] = (i - 16) * 9535;
        g_buTable[i] = (i - 128) * 16531;
        g_guTable[i] = (i - 128) * 3203;
        g_gvTable[i] = (i - 128) * 6660;
        g_rvTable[i] = (i - 128) * 13074;
    }
}

void Yuv420ToRgba(uint8_t* pOut, int nOutRowPixels, const uint8_t* pY, const uint8_t* pCr,
                  const uint8_t* pCb, int nYStride, int nChromaStride, int nWidth, int nHeight)
{
    if (!pOut || !pY || !pCr || !pCb || nWidth <= 0 || nHeight == 0)
        return;
    // A negative height asks for a flipped picture: the first output row is then taken from the
    // last source row.
    bool bBottomUp = nHeight < 0;
    int nRows = bBottomUp ? -nHeight : nHeight;
    for (int row = 0; row < nRows; ++row) {
        int srcRow = bBottomUp ? nRows - 1 - row : row;
        const uint8_t* y = pY + static_cast<ptrdiff_t>(srcRow) * nYStride;
        // One chroma sample serves two rows and two columns: rows 4 and 5 both read chroma row 2.
        const uint8_t* cr = pCr + static_cast<ptrdiff_t>(srcRow / 2) * nChromaStride;
        const uint8_t* cb = pCb + static_cast<ptrdiff_t>(srcRow / 2) * nChromaStride;
        uint8_t* out = pOut + static_cast<ptrdiff_t>(row) * nOutRowPixels * 4;
        for (int col = 0; col < nWidth; ++col) {
            int32_t yy = g_yTable[y[col]];
            uint8_t u = cb[col / 2];
            uint8_t v = cr[col / 2];
            // With both chroma samples at 128 only the luma counts: Y = 235 gives 219 * 9535 >> 13
            // = 254, while Y = 0 gives a negative value that Clamp8 raises to 0.
            out[4 * col] = Clamp8((yy + g_rvTable[v]) >> 13);
            out[4 * col + 1] = Clamp8((yy - g_guTable[u] - g_gvTable[v]) >> 13);
            out[4 * col + 2] = Clamp8((yy + g_buTable[u]) >> 13);
            out[4 * col + 3] = 255;
        }
    }
}

int RandomInRange(int a, int b)
{
    if (a == b)
        return a;
    int low = a < b ? a : b;
    int high = a < b ? b : a;
    // Both ends are included: 3 and 1 give a span of 3 and results from 1 to 3. The wider type
    // keeps the span of distant ends from overflowing int.
    long long span = static_cast<long long>(high) - low + 1;
    return static_cast<int>(low + std::rand() % span);
}

wchar_t* FillWide(wchar_t* pBuffer, wchar_t ch, int nCount)
{
    if (!pBuffer)
        return pBuffer;
    // No terminator is added; a count of zero or less writes nothing.
    for (int i = 0; i < nCount; ++i)
        pBuffer[i] = ch;
    return pBuffer;
}

void DebugPrintW(const wchar_t* szText)
{
    if (!szText)
        return;
    ZB_LOG_DEBUG("%s", ToLocal(szText).c_str());
}

void DebugPrintTaggedW(const wchar_t* szText)
{
    if (!szText)
        return;
    char text[260] = {};
    std::string local = ToLocal(szText);
    CopyStringA(text, sizeof(text), local.c_str());
    ZB_LOG_DEBUG("kkkk--%s", text);
}

void EmptyHook() {}
