/*
 * Checks the escaping of text for use inside a JSON string, from a table of inputs and the exact
 * bytes expected. The quotes around the string are not part of the result.
 */
#include "common/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonText, EveryStringIsValidJson) {
    struct Case {
        const char* what;
        std::string in, out;
    };
    // The edges of each range are tested from both sides: U+009F is escaped but U+00A0 stays raw,
    // U+2028 is escaped but U+2027 is not. An invalid byte becomes U+FFFD first and doesn't
    // disturb the escape after it.
    const Case cases[] = {
        {"quote", "a\"b", R"(a\"b)"},
        {"backslash", "C:\\x", R"(C:\\x)"},
        {"control characters", "a\tb\rc\x01\x1f\b\f", R"(a\tb\rc\u0001\u001f\b\f)"},
        {"line feed", "a\nb", R"(a\nb)"},
        {"invalid utf-8", "\xDC", "\xEF\xBF\xBD"},
        {"raw non-ascii stays",
         "Bal\xC3\xAD\xC4\x8D"
         "ek",
         "Bal\xC3\xAD\xC4\x8D"
         "ek"},
        {"injection attempt", R"(MIT", "installed": "True)", R"(MIT\", \"installed\": \"True)"},
        {"DEL and C1 controls (an 8-bit CSI clears a screen)",
         "a\x7f\xC2\x80\xC2\x9B"
         "2J\xC2\x9F",
         R"(a\u007f\u0080\u009b2J\u009f)"},
        {"line and paragraph separators, NEL", "a\xE2\x80\xA8 b\xE2\x80\xA9 c\xC2\x85",
         R"(a\u2028 b\u2029 c\u0085)"},
        {"bidi controls",
         "\xE2\x80\xAE"
         "gpj.exe\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAD\xE2\x81\xA6\xE2\x81\xA9\xD8\x9C",
         R"(\u202egpj.exe\u200e\u200f\u202a\u202d\u2066\u2069\u061c)"},
        {"their neighbours stay raw",
         "\xC2\xA0\xE2\x80\x8D\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B",
         "\xC2\xA0\xE2\x80\x8D\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B"},
        {"invalid utf-8 beside a C1 control", "\xDC\xC2\x9B", "\xEF\xBF\xBD\\u009b"},
    };
    for (const auto& c : cases) {
        std::string out;
        // The function appends, so each case needs its own empty string.
        sorvik::append_json_text(out, c.in);
        EXPECT_EQ(out, c.out) << c.what;
    }
}

}  // namespace
