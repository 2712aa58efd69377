/*
 * Reads JSON text into a tree of JsonValue by recursive descent. Parse makes the root and a
 * reader; Document then demands exactly one value with nothing but white space around it. Value
 * picks the kind by the first character and calls itself for members and items. All the reading
 * methods move one shared position, m_nAt, and stop at the first failure, whose reason reaches the
 * caller while the partly filled tree is dropped.
 */
#include "app/cli/JsonValue.h"

#include <cctype>
#include <cstdlib>

namespace {

// The root is at depth 0 and a value at depth 32 is still read, so 33 arrays inside one another
// pass and a 34th is refused. The cap bounds the recursion of Value and with it the stack used.
const int kMaxDepth = 32;

class JsonReader {
public:
    explicit JsonReader(const std::string& strText) : m_text(strText) {}

    bool Document(JsonValue& value, std::string& strError)
    {
        Skip();
        if (!Value(value, 0)) {
            strError = m_strError.empty() ? "not JSON" : m_strError;
            return false;
        }
        Skip();
        // A valid value is not enough: "1 2" reads 1, skips the blank and is refused here, as the
        // position is 2 and the size 3.
        if (m_nAt != m_text.size()) {
            strError = "text after the document";
            return false;
        }
        return true;
    }

private:
    void Skip()
    {
        while (m_nAt < m_text.size() && (m_text[m_nAt] == ' ' || m_text[m_nAt] == '\n' ||
                                         m_text[m_nAt] == '\r' || m_text[m_nAt] == '\t'))
            ++m_nAt;
    }
    // Keeps the first reason, which is the innermost one: a caller that fails again on the way out
    // cannot replace it. Returning false lets callers fail and return in one statement.
    bool Fail(const char* szWhy)
    {
        if (m_strError.empty())
            m_strError = std::string(szWhy) + " at byte " + std::to_string(m_nAt);
        return false;
    }
    bool Literal(const char* szWord)
    {
        const std::string word(szWord);
        // Near the end of the text compare takes the shorter rest, which then differs from the
        // word, so "tru" fails without reading past the end.
        if (m_text.compare(m_nAt, word.size(), word) != 0)
            return Fail("unknown word");
        m_nAt += word.size();
        return true;
    }
    // Spreads the code over one to four bytes, the first telling the length and each later one
    // carrying six bits. U+00E9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
    static void PutUtf8(std::string& out, unsigned long nCode)
    {
        if (nCode < 0x80) {
            out += char(nCode);
        } else if (nCode < 0x800) {
            out += char(0xC0 | (nCode >> 6));
            out += char(0x80 | (nCode & 0x3F));
        } else if (nCode < 0x10000) {
            out += char(0xE0 | (nCode >> 12));
            out += char(0x80 | ((nCode >> 6) & 0x3F));
            out += char(0x80 | (nCode & 0x3F));
        } else {
            out += char(0xF0 | (nCode >> 18));
            out += char(0x80 | ((nCode >> 12) & 0x3F));
            out += char(0x80 | ((nCode >> 6) & 0x3F));
            out += char(0x80 | (nCode & 0x3F));
        }
    }
    bool Hex4(unsigned long& nCode)
    {
        // Checked once for all four digits, so the loop below can index without a test of its own.
        if (m_nAt + 4 > m_text.size())
            return Fail("short escape");
        nCode = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_nAt++];
            nCode <<= 4;
            if (c >= '0' && c <= '9')
                nCode |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                nCode |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                nCode |= unsigned(c - 'A' + 10);
            else
                return Fail("bad escape");
        }
        return true;
    }
    // Expects the position on the opening quote and leaves it just after the closing one. The
    // decoded text is appended to out, for member names and string values alike.
    bool String(std::string& out)
    {
        ++m_nAt; // the opening quote
        while (m_nAt < m_text.size()) {
            const char c = m_text[m_nAt++];
            if (c == '"')
                return true;
            // The cast matters where char is signed: without it the bytes of UTF-8 text from 0x80
            // up would be negative and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return Fail("control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last byte has nothing to escape; leaving the loop reports the
            // string as cut short.
            if (m_nAt >= m_text.size())
                break;
            const char e = m_text[m_nAt++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned long nCode = 0;
                if (!Hex4(nCode))
                    return false;
                if (nCode >= 0xD800 && nCode < 0xDC00 && m_text.compare(m_nAt, 2, "\\u") == 0) {
                    m_nAt += 2;
                    unsigned long nLow = 0;
                    if (!Hex4(nLow) || nLow < 0xDC00 || nLow > 0xDFFF)
                        return Fail("bad surrogate pair");
                    nCode = 0x10000 + ((nCode - 0xD800) << 10) + (nLow - 0xDC00);
                }
                PutUtf8(out, nCode);
                break;
            }
            default:
                return Fail("bad escape");
            }
        }
        return Fail("string cut short");
    }
    // Gathers the run of characters a number may hold and leaves the judgement to strtod, which
    // must use up the whole run: "1-2" is gathered whole, but strtod stops at the second sign and
    // it fails. Value also sends unknown characters here; they give an empty run and the same
    // error.
    bool Number(JsonValue& value)
    {
        const size_t nStart = m_nAt;
        if (m_nAt < m_text.size() && m_text[m_nAt] == '-')
            ++m_nAt;
        while (m_nAt < m_text.size() &&
               (std::isdigit(static_cast<unsigned char>(m_text[m_nAt])) || m_text[m_nAt] == '.' ||
                m_text[m_nAt] == 'e' || m_text[m_nAt] == 'E' || m_text[m_nAt] == '+' ||
                m_text[m_nAt] == '-'))
            ++m_nAt;
        // The text is kept beside the double because a double cannot hold every large whole
        // number; Integer reads from this text.
        value.strValue = m_text.substr(nStart, m_nAt - nStart);
        char* pEnd = nullptr;
        value.dValue = std::strtod(value.strValue.c_str(), &pEnd);
        if (value.strValue.empty() || *pEnd != '\0')
            return Fail("bad number");
        value.type = JsonValue::kNumber;
        return true;
    }
    bool Value(JsonValue& value, int nDepth)
    {
        if (nDepth > kMaxDepth)
            return Fail("nested too deep");
        if (m_nAt >= m_text.size())
            return Fail("cut short");
        const char c = m_text[m_nAt];
        if (c == '{') {
            value.type = JsonValue::kObject;
            ++m_nAt;
            Skip();
            // The empty object is settled before the loop, since the loop demands a name on every
            // pass. A comma before the closing brace therefore fails, and the array below works
            // the same way.
            if (m_nAt < m_text.size() && m_text[m_nAt] == '}') {
                ++m_nAt;
                return true;
            }
            for (;;) {
                Skip();
                if (m_nAt >= m_text.size() || m_text[m_nAt] != '"')
                    return Fail("a member's name expected");
                std::string strKey;
                if (!String(strKey))
                    return false;
                Skip();
                if (m_nAt >= m_text.size() || m_text[m_nAt] != ':')
                    return Fail("':' expected");
                ++m_nAt;
                Skip();
                // The member is made in the map first and filled in place, so no finished subtree
                // is copied.
                if (!Value(value.members[strKey], nDepth + 1))
                    return false;
                Skip();
                if (m_nAt < m_text.size() && m_text[m_nAt] == ',') {
                    ++m_nAt;
                    continue;
                }
                if (m_nAt < m_text.size() && m_text[m_nAt] == '}') {
                    ++m_nAt;
                    return true;
                }
                return Fail("',' or '}' expected");
            }
        }
        if (c == '[') {
            value.type = JsonValue::kArray;
            ++m_nAt;
            Skip();
            if (m_nAt < m_text.size() && m_text[m_nAt] == ']') {
                ++m_nAt;
                return true;
            }
            for (;;) {
                Skip();
                // The reference to the new item stays good during the nested call, which grows
                // only that item's own containers and not this vector.
                value.items.emplace_back();
                if (!Value(value.items.back(), nDepth + 1))
                    return false;
                Skip();
                if (m_nAt < m_text.size() && m_text[m_nAt] == ',') {
                    ++m_nAt;
                    continue;
                }
                if (m_nAt < m_text.size() && m_text[m_nAt] == ']') {
                    ++m_nAt;
                    return true;
                }
                return Fail("',' or ']' expected");
            }
        }
        if (c == '"') {
            value.type = JsonValue::kString;
            return String(value.strValue);
        }
        if (c == 't') {
            value.type = JsonValue::kBool;
            value.bValue = true;
            return Literal("true");
        }
        if (c == 'f') {
            value.type = JsonValue::kBool;
            return Literal("false");
        }
        // The type is left alone, as a new JsonValue is already kNull.
        if (c == 'n')
            return Literal("null");
        return Number(value);
    }

    // A reference, not a copy: the text must outlive the reader, as it does within Parse.
    const std::string& m_text;
    size_t m_nAt = 0;
    std::string m_strError;
};

} // namespace

std::unique_ptr<JsonValue> JsonValue::Parse(const std::string& strText, std::string& strError)
{
    auto pValue = std::make_unique<JsonValue>();
    JsonReader reader(strText);
    if (!reader.Document(*pValue, strError))
        return nullptr;
    return pValue;
}

// Unlike the map's own operator, this adds nothing. A missing member gives a shared null value
// that lives as long as the program, so lookups can be chained: a missing "a" makes
// value["a"]["b"] null as well.
const JsonValue& JsonValue::operator[](const std::string& strKey) const
{
    static const JsonValue kNone;
    auto it = members.find(strKey);
    return it == members.end() ? kNone : it->second;
}

long long JsonValue::Integer() const
{
    // Read from the text, not from dValue, so 9007199254740993 keeps its last digit, which a
    // double would lose. Reading stops at a decimal point: 12.9 gives 12.
    return type == kNumber ? std::strtoll(strValue.c_str(), nullptr, 10) : 0;
}
