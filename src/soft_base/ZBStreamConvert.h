// One text held as a narrow and a wide copy, converted by code page; used where
// text crosses between the wide interface and 8-bit file names or UTF-8 texts.
#pragma once
#include <string>

#include "soft_base/ZBBase.h"

namespace ZB_SOFT_BASE {

// Code pages 0 (local) and 65001 are both UTF-8 here; any other code page is
// refused and leaves the converted copy null. Wide text is UTF-32. Invalid
// input (broken UTF-8, surrogates, values past U+10FFFF) becomes U+FFFD.
class CZBStreamConvert {
public:
    CZBStreamConvert();
    CZBStreamConvert(const wchar_t* text, unsigned int codePage);
    CZBStreamConvert(const char* text, unsigned int codePage);
    virtual ~CZBStreamConvert();
    CZBStreamConvert(const CZBStreamConvert&) = delete;
    CZBStreamConvert& operator=(const CZBStreamConvert&) = delete;

    // Replace the held text; a null text leaves the holder empty.
    char* SetWideChar(const wchar_t* text, unsigned int codePage);
    wchar_t* SetMultiByte(const char* text, unsigned int codePage);

    // The copies, owned by the holder and valid while it lives; null when empty.
    char* GetMultiByte() const { return m_pMultiByte; }
    wchar_t* GetWideChar() const { return m_pWideChar; }
    // Copies of the copies ("" for a null copy).
    std::string GetMultiByteString() const;
    std::wstring GetWideCharString() const;

    void Release();

    // The conversions themselves; false for a code page that is not supported.
    static bool WideToMultiByte(const wchar_t* text, size_t len, unsigned int codePage,
                                std::string& out);
    static bool MultiByteToWide(const char* text, size_t len, unsigned int codePage,
                                std::wstring& out);

private:
    char* m_pMultiByte;
    wchar_t* m_pWideChar;
};

} // namespace ZB_SOFT_BASE
