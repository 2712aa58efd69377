// The application's text converters and formatters: scoped wide/narrow copies,
// conversions into a caller's buffer, integer and decimal texts.
#pragma once
#include <cstddef>
#include <string>

// Code page 0 (the local code page) and 65001 are both UTF-8; others are refused.

// Holds a narrow copy of a wide text; null when the conversion was refused.
class CWideToNarrow {
public:
    CWideToNarrow(const wchar_t* szText, unsigned int nCodePage);
    // Converts exactly nLength characters; the copy is always terminated.
    CWideToNarrow(const wchar_t* szText, int nLength, unsigned int nCodePage);
    ~CWideToNarrow();
    CWideToNarrow(const CWideToNarrow&) = delete;
    CWideToNarrow& operator=(const CWideToNarrow&) = delete;

    const char* Get() const { return m_pText; }
    operator const char*() const { return m_pText; }

private:
    char* m_pText;
};

// Holds a wide copy of a narrow text; null when the conversion was refused.
class CNarrowToWide {
public:
    CNarrowToWide(const char* szText, unsigned int nCodePage);
    // Converts exactly nLength bytes; the copy is always terminated.
    CNarrowToWide(const char* szText, int nLength, unsigned int nCodePage);
    ~CNarrowToWide();
    CNarrowToWide(const CNarrowToWide&) = delete;
    CNarrowToWide& operator=(const CNarrowToWide&) = delete;

    const wchar_t* Get() const { return m_pText; }
    operator const wchar_t*() const { return m_pText; }

private:
    wchar_t* m_pText;
};

// Into a caller's buffer with its terminator; the units written including the
// terminator, 0 on failure (a buffer too small included: it then holds "").
int WideToNarrow(const wchar_t* szText, char* pBuffer, int nBufferSize, unsigned int nCodePage);
int NarrowToWide(const char* szText, wchar_t* pBuffer, int nBufferSize, unsigned int nCodePage);

// Decimal text of the value into a buffer of at least 12 characters; the
// characters written, terminator not counted.
int IntToWideText(int nValue, wchar_t* pBuffer);

// Reads up to nMaxChars digits: 1 when every examined character is a digit
// (the value then holds them), else 0 with the digits read so far.
int ParseWideDigits(const wchar_t* szText, int* pValue, int nMaxChars);
int ParseNarrowDigits(const char* szText, int* pValue, int nMaxChars);

// Reads "digits[.digits]" (each part at most nine digits, either may be empty):
// 1 and the value, or 0 with 0.0.
int ParseDecimalText(const wchar_t* szText, double* pValue);

// "%0.3f" for three decimals, "%0.1f" otherwise, into a buffer of nCapacity
// characters; the result of FormatWideText.
int FormatDecimalText(double dValue, wchar_t* pBuffer, size_t nCapacity, int nDecimals);

// Upper-cases a to z in place, other bytes untouched; returns the length.
int ToUpperAscii(std::string& text);

// Formats into a buffer of nCapacity characters: the characters written, or -1
// for a format error or a result that does not fit (the buffer then holds "").
int FormatWideText(wchar_t* pBuffer, size_t nCapacity, const wchar_t* szFormat, ...);
