/*
 * Converts text between wide and narrow characters, and between numbers and text. Character
 * conversion goes through CZBStreamConvert into a temporary string; the scoped classes then own a
 * heap copy of the result, while the buffer functions copy it out only if it fits whole. Both
 * digit parsers share one template, and ParseDecimalText joins the two halves: it narrows its
 * text, splits it at the dot and parses each side as an integer. No state is kept between calls.
 */
#include "app/TextConvert.h"

#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <new>

#include "soft_base/ZBStreamConvert.h"

using ZB_SOFT_BASE::CZBStreamConvert;

namespace {

// Nine digits reach at most 999999999, which fits a 32-bit int; ten could overflow the sum in
// ParseDigits.
const int kMaxDigits = 9;

// The caller owns the array and must release it with delete[], as the destructor of CWideToNarrow
// does. Null means refused; an empty text gives an array holding just the terminator.
char* NarrowCopy(const wchar_t* szText, size_t nLength, unsigned int nCodePage)
{
    std::string out;
    if (!szText || !CZBStreamConvert::WideToMultiByte(szText, nLength, nCodePage, out))
        return nullptr;
    char* pCopy = new char[out.size() + 1];
    std::memcpy(pCopy, out.data(), out.size());
    pCopy[out.size()] = '\0';
    return pCopy;
}

wchar_t* WideCopy(const char* szText, size_t nLength, unsigned int nCodePage)
{
    std::wstring out;
    if (!szText || !CZBStreamConvert::MultiByteToWide(szText, nLength, nCodePage, out))
        return nullptr;
    wchar_t* pCopy = new wchar_t[out.size() + 1];
    std::wmemcpy(pCopy, out.data(), out.size());
    pCopy[out.size()] = L'\0';
    return pCopy;
}

template <class Char>
bool IsDigit(Char c)
{
    return c >= static_cast<Char>('0') && c <= static_cast<Char>('9');
}

// Stops at the terminator or after nMaxChars, whichever comes first, and does not look further:
// "12345" with a limit of 3 gives 123 and succeeds. An empty text succeeds with 0, which lets
// ParseDecimalText accept an empty part.
template <class Char>
int ParseDigits(const Char* szText, int* pValue, int nMaxChars)
{
    if (!pValue)
        return 0;
    *pValue = 0;
    if (!szText)
        return 0;
    for (int i = 0; i < nMaxChars && szText[i] != 0; ++i) {
        if (!IsDigit(szText[i]))
            return 0;
        *pValue = *pValue * 10 + static_cast<int>(szText[i] - static_cast<Char>('0'));
    }
    return 1;
}

} // namespace

CWideToNarrow::CWideToNarrow(const wchar_t* szText, unsigned int nCodePage)
    : m_pText(szText ? NarrowCopy(szText, std::wcslen(szText), nCodePage) : nullptr)
{
}

// A negative length yields null; cast to size_t it would become a huge count.
CWideToNarrow::CWideToNarrow(const wchar_t* szText, int nLength, unsigned int nCodePage)
    : m_pText(nLength >= 0 ? NarrowCopy(szText, static_cast<size_t>(nLength), nCodePage) : nullptr)
{
}

CWideToNarrow::~CWideToNarrow()
{
    delete[] m_pText;
}

CNarrowToWide::CNarrowToWide(const char* szText, unsigned int nCodePage)
    : m_pText(szText ? WideCopy(szText, std::strlen(szText), nCodePage) : nullptr)
{
}

CNarrowToWide::CNarrowToWide(const char* szText, int nLength, unsigned int nCodePage)
    : m_pText(nLength >= 0 ? WideCopy(szText, static_cast<size_t>(nLength), nCodePage) : nullptr)
{
}

CNarrowToWide::~CNarrowToWide()
{
    delete[] m_pText;
}

int WideToNarrow(const wchar_t* szText, char* pBuffer, int nBufferSize, unsigned int nCodePage)
{
    if (!pBuffer || nBufferSize <= 0)
        return 0;
    // Emptied before converting, so that each failure below leaves a terminated text.
    pBuffer[0] = '\0';
    std::string out;
    if (!szText || !CZBStreamConvert::WideToMultiByte(szText, std::wcslen(szText), nCodePage, out))
        return 0;
    // The terminator needs room too: "abc" takes a buffer of 4. Nothing is cut to fit.
    if (out.size() + 1 > static_cast<size_t>(nBufferSize))
        return 0;
    std::memcpy(pBuffer, out.c_str(), out.size() + 1);
    return static_cast<int>(out.size() + 1);
}

int NarrowToWide(const char* szText, wchar_t* pBuffer, int nBufferSize, unsigned int nCodePage)
{
    if (!pBuffer || nBufferSize <= 0)
        return 0;
    pBuffer[0] = L'\0';
    std::wstring out;
    if (!szText || !CZBStreamConvert::MultiByteToWide(szText, std::strlen(szText), nCodePage, out))
        return 0;
    if (out.size() + 1 > static_cast<size_t>(nBufferSize))
        return 0;
    std::wmemcpy(pBuffer, out.c_str(), out.size() + 1);
    return static_cast<int>(out.size() + 1);
}

int IntToWideText(int nValue, wchar_t* pBuffer)
{
    if (!pBuffer)
        return 0;
    // The longest 32-bit value, "-2147483648", has 11 characters and fills 12 with its terminator.
    int n = std::swprintf(pBuffer, 12, L"%d", nValue);
    return n < 0 ? 0 : n;
}

int ParseWideDigits(const wchar_t* szText, int* pValue, int nMaxChars)
{
    return ParseDigits(szText, pValue, nMaxChars);
}

int ParseNarrowDigits(const char* szText, int* pValue, int nMaxChars)
{
    // Read as unsigned, the bytes of a non-ASCII UTF-8 character lie above '9' and are refused as
    // non-digits.
    return ParseDigits(reinterpret_cast<const unsigned char*>(szText), pValue, nMaxChars);
}

int ParseDecimalText(const wchar_t* szText, double* pValue)
{
    if (!pValue)
        return 0;
    *pValue = 0.0;
    // A null text or a refused conversion both show up as a null copy.
    CWideToNarrow narrow(szText, 0);
    if (!narrow.Get())
        return 0;
    std::string text = narrow.Get();
    size_t point = text.find('.');
    std::string integerPart = text.substr(0, point);
    std::string fractionPart = point == std::string::npos ? std::string() : text.substr(point + 1);
    // Longer parts would be read only in part and so give a value other than
    // the one written.
    if (integerPart.size() > static_cast<size_t>(kMaxDigits) ||
        fractionPart.size() > static_cast<size_t>(kMaxDigits))
        return 0;
    if (fractionPart.find('.') != std::string::npos)
        return 0;
    int nInteger = 0;
    int nFraction = 0;
    if (!ParseNarrowDigits(integerPart.c_str(), &nInteger, kMaxDigits))
        return 0;
    if (!ParseNarrowDigits(fractionPart.c_str(), &nFraction, kMaxDigits))
        return 0;
    // The scale follows the length of the fraction, not its value, so leading zeros count: "12.05"
    // gives 12, 5 and a scale of 0.01, hence 12.05.
    long double scale = 1.0L;
    for (size_t i = 0; i < fractionPart.size(); ++i)
        scale /= 10.0L;
    *pValue = static_cast<double>(static_cast<long double>(nInteger) +
                                  static_cast<long double>(nFraction) * scale);
    return 1;
}

int FormatDecimalText(double dValue, wchar_t* pBuffer, size_t nCapacity, int nDecimals)
{
    return FormatWideText(pBuffer, nCapacity, nDecimals == 3 ? L"%0.3f" : L"%0.1f", dValue);
}

int ToUpperAscii(std::string& text)
{
    // Bytes of multi-byte UTF-8 characters fall outside a to z, so such characters stay intact and
    // the length does not change.
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return static_cast<int>(text.size());
}

int FormatWideText(wchar_t* pBuffer, size_t nCapacity, const wchar_t* szFormat, ...)
{
    if (!pBuffer || nCapacity == 0)
        return -1;
    if (!szFormat) {
        pBuffer[0] = L'\0';
        return -1;
    }
    va_list args;
    va_start(args, szFormat);
    int n = std::vswprintf(pBuffer, nCapacity, szFormat, args);
    va_end(args);
    // Unlike vsnprintf, vswprintf reports a result that does not fit as a negative number, not as
    // the length needed, so a caller cannot size a larger buffer from it.
    if (n < 0)
        pBuffer[0] = L'\0';
    return n;
}
