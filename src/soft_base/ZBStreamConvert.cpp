/*
 * Converts between UTF-32 wide text and UTF-8, turning broken input into replacement characters
 * instead of failing. The two static conversions work on counted text; the Set methods free the
 * held pair, copy the terminated source into one member and the converted text into the other.
 * Both copies come from new[] and are freed together by Release, which the destructor and each Set
 * go through. A null converted copy beside a filled source means that the code page was refused or
 * memory ran out.
 */
#include "soft_base/ZBStreamConvert.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>

#include "soft_base/ZBBase.h"

namespace ZB_SOFT_BASE {

namespace {

const uint32_t kReplacement = 0xFFFD;

bool isUtf8CodePage(unsigned int codePage)
{
    return codePage == ZB_CP_UTF8 || codePage == ZB_CP_ACP;
}

void appendUtf8(std::string& out, uint32_t cp)
{
    // Surrogates are halves of UTF-16 pairs and have no UTF-8 form, so each one is replaced on its
    // own, even when two adjacent ones would make a pair.
    if (cp >= 0xD800 && cp <= 0xDFFF)
        cp = kReplacement;
    if (cp > 0x10FFFF)
        cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // U+20AC is split into 4, 6 and 6 bits: 0x2, 0x02 and 0x2C give the bytes E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes UTF-8; each maximal ill-formed part of a sequence gives one U+FFFD
// (overlong forms, surrogates and values past U+10FFFF are ill-formed).
void decodeUtf8(const unsigned char* s, size_t len, std::wstring& out)
{
    size_t i = 0;
    while (i < len) {
        unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(static_cast<wchar_t>(b));
            ++i;
            continue;
        }
        size_t need;
        uint32_t cp;
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        // C0 and C1 are left out because they could only start overlong forms of values below
        // 0x80.
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            // The narrowed second byte rejects what the lead byte alone cannot show: E0 80..9F
            // would be overlong, ED A0..BF a surrogate.
            if (b == 0xE0)
                lo = 0xA0;
            if (b == 0xED)
                hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0)
                lo = 0x90;
            if (b == 0xF4)
                hi = 0x8F;
        } else {
            out.push_back(static_cast<wchar_t>(kReplacement));
            ++i;
            continue;
        }
        size_t j = i + 1;
        size_t got = 0;
        while (got < need && j < len) {
            unsigned char c = s[j];
            unsigned char min = got == 0 ? lo : 0x80;
            unsigned char max = got == 0 ? hi : 0xBF;
            if (c < min || c > max)
                break;
            cp = (cp << 6) | (c & 0x3F);
            ++got;
            ++j;
        }
        // For E2 82 41 the loop stops at 41 with one of two bytes read: one U+FFFD goes out and
        // decoding resumes at 41, which becomes 'A'. The byte that broke the sequence is not
        // skipped, as it may start a valid character.
        out.push_back(static_cast<wchar_t>(got == need ? cp : kReplacement));
        i = j;
    }
}

template <typename T>
T* copyOf(const T* data, size_t len)
{
    // The extra element holds the terminator, so an empty text gives a non-null copy, distinct
    // from no text.
    T* p = new (std::nothrow) T[len + 1];
    if (!p)
        return nullptr;
    if (len)
        std::memcpy(p, data, len * sizeof(T));
    p[len] = T(0);
    return p;
}

} // namespace

bool CZBStreamConvert::WideToMultiByte(const wchar_t* text, size_t len, unsigned int codePage,
                                       std::string& out)
{
    out.clear();
    if (!isUtf8CodePage(codePage))
        return false;
    out.reserve(len);
    for (size_t i = 0; i < len; ++i)
        appendUtf8(out, static_cast<uint32_t>(text[i]));
    return true;
}

bool CZBStreamConvert::MultiByteToWide(const char* text, size_t len, unsigned int codePage,
                                       std::wstring& out)
{
    out.clear();
    if (!isUtf8CodePage(codePage))
        return false;
    // Each decoded character uses up at least one byte, so len is an upper bound and the string
    // need not grow again.
    out.reserve(len);
    decodeUtf8(reinterpret_cast<const unsigned char*>(text), len, out);
    return true;
}

CZBStreamConvert::CZBStreamConvert() : m_pMultiByte(nullptr), m_pWideChar(nullptr) {}

CZBStreamConvert::CZBStreamConvert(const wchar_t* text, unsigned int codePage)
    : m_pMultiByte(nullptr), m_pWideChar(nullptr)
{
    SetWideChar(text, codePage);
}

CZBStreamConvert::CZBStreamConvert(const char* text, unsigned int codePage)
    : m_pMultiByte(nullptr), m_pWideChar(nullptr)
{
    SetMultiByte(text, codePage);
}

CZBStreamConvert::~CZBStreamConvert()
{
    Release();
}

void CZBStreamConvert::Release()
{
    delete[] m_pMultiByte;
    delete[] m_pWideChar;
    m_pMultiByte = nullptr;
    m_pWideChar = nullptr;
}

char* CZBStreamConvert::SetWideChar(const wchar_t* text, unsigned int codePage)
{
    // The old copies are freed before text is read, so text must not point into them.
    Release();
    if (!text)
        return nullptr;
    size_t len = std::wcslen(text);
    m_pWideChar = copyOf(text, len);
    std::string narrow;
    if (m_pWideChar && WideToMultiByte(text, len, codePage, narrow))
        m_pMultiByte = copyOf(narrow.data(), narrow.size());
    return m_pMultiByte;
}

wchar_t* CZBStreamConvert::SetMultiByte(const char* text, unsigned int codePage)
{
    Release();
    if (!text)
        return nullptr;
    size_t len = std::strlen(text);
    m_pMultiByte = copyOf(text, len);
    std::wstring wide;
    if (m_pMultiByte && MultiByteToWide(text, len, codePage, wide))
        m_pWideChar = copyOf(wide.data(), wide.size());
    return m_pWideChar;
}

std::string CZBStreamConvert::GetMultiByteString() const
{
    return m_pMultiByte ? std::string(m_pMultiByte) : std::string();
}

std::wstring CZBStreamConvert::GetWideCharString() const
{
    return m_pWideChar ? std::wstring(m_pWideChar) : std::wstring();
}

} // namespace ZB_SOFT_BASE
