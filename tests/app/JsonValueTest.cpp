// The command-line program's JSON reader, which reads back its own reports:
// whole documents only, escapes and nesting as written, and damaged or
// hostile text refused with a reason rather than read in part.
#include <gtest/gtest.h>

#include <string>

#include "app/cli/JsonValue.h"

TEST(JsonValue, ReadsWhatTheReportHolds)
{
    std::string strError;
    auto pValue = JsonValue::Parse(
        " {\"a\":[1,-2.5e3,true,false,null],\"s\":\"q\\\"\\\\\\/\\n\\u00e9\\ud83d\\ude00\","
        "\"o\":{\"n\":1797501486513446337},\"e\":{},\"l\":[]}\n",
        strError);
    ASSERT_TRUE(pValue) << strError;
    const JsonValue& v = *pValue;
    ASSERT_TRUE(v["a"].IsArray());
    ASSERT_EQ(5u, v["a"].items.size());
    EXPECT_EQ(1, v["a"].items[0].Integer());
    EXPECT_DOUBLE_EQ(-2500.0, v["a"].items[1].dValue);
    EXPECT_TRUE(v["a"].items[2].bValue);
    EXPECT_EQ(JsonValue::kBool, v["a"].items[3].type);
    EXPECT_EQ(JsonValue::kNull, v["a"].items[4].type);
    EXPECT_EQ("q\"\\/\n\xC3\xA9\xF0\x9F\x98\x80", v["s"].strValue);
    // Nanosecond times keep every digit.
    EXPECT_EQ(1797501486513446337LL, v["o"]["n"].Integer());
    EXPECT_TRUE(v["e"].IsObject());
    EXPECT_TRUE(v["l"].IsArray());
    EXPECT_EQ(JsonValue::kNull, v["missing"]["deeper"].type);
}

TEST(JsonValue, DamagedOrHostileTextIsRefused)
{
    const std::string deep(100000, '[');
    const char* cases[] = {
        "",          "{",
        "{\"a\":1",  "{\"a\":1,}",
        "{\"a\" 1}", "[1 2]",
        "\"cut",     "\"bad \\x escape\"",
        "\"\\u12\"", "\"raw \n newline\"",
        "nul",       "{} {}",
        "-",         "{\"a\":1e}",
    };
    for (const char* szText : cases) {
        std::string strError;
        EXPECT_FALSE(JsonValue::Parse(szText, strError)) << szText;
        EXPECT_FALSE(strError.empty()) << szText;
    }
    // Nesting past the cap ends the reading, not the stack.
    std::string strError;
    EXPECT_FALSE(JsonValue::Parse(deep, strError));
    EXPECT_NE(std::string::npos, strError.find("deep")) << strError;
}
