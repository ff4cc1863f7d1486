/*
 * Checks two text functions against tables of input and expected output: repair_utf8, which puts
 * U+FFFD in place of ill-formed bytes, and one_line, which turns control and bidi characters into
 * visible escapes. Both tables share the Case type and the replacement string, and a mismatch
 * prints the case's label. Literals are split after a hex escape where a hex digit follows, since
 * the escape would otherwise swallow that digit.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct Case {
    const char* what;
    // Strings rather than char pointers, so that a case can hold a NUL byte; such a case gives its
    // length, as a plain literal would end at the NUL.
    std::string in, out;
};

// One replacement stands for the longest start of a valid sequence, not for each byte: E2 82
// before z gives one. ED A0 80 gives three, because A0 cannot follow ED and neither A0 nor 80 can
// begin a sequence.
TEST(RepairUtf8, ReplacesEachMaximalInvalidSubpart) {
    const Case cases[] = {
        {"ascii", "plain text", "plain text"},
        {"valid multi-byte",
         "Bal\xC3\xAD\xC4\x8D"
         "ek \xE2\x82\xAC \xF0\x9F\x98\x80",
         "Bal\xC3\xAD\xC4\x8D"
         "ek \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"latin-1 byte",
         "\xDC"
         "ber",
         R + "ber"},
        {"lone continuation",
         "a\x80"
         "b",
         "a" + R + "b"},
        {"truncated 3-byte at end", "a\xE2\x82", "a" + R},
        {"truncated 3-byte mid-text", "\xE2\x82z", R + "z"},
        {"overlong C0", "\xC0\xAF", R + R},
        {"surrogate", "\xED\xA0\x80", R + R + R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"F5 lead", "\xF5", R},
        {"two errors in a row", "\xE0\x80", R + R},
        {"4-byte prefix then ascii",
         "\xF0\x9F\x98"
         "A",
         R + "A"},
        {"NUL passes", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sorvik::repair_utf8(c.in), c.out) << c.what;
    }
}

}  // namespace

// A backslash is doubled where what follows would make it read as an escape. Of two backslashes
// before b, the first is doubled and the second is not, which gives three.
TEST(OneLine, EscapesWhatCouldBreakOrSteerALine) {
    const Case cases[] = {
        {"plain text unchanged", "/srv/pkgs/demo-1.0 (copy).rpm", "/srv/pkgs/demo-1.0 (copy).rpm"},
        {"line feed", "/tmp/missing\nsuccess\n", "/tmp/missing\\nsuccess\\n"},
        {"carriage return", "/tmp/y\rinstall success.rpm", "/tmp/y\\rinstall success.rpm"},
        {"tab", "a\tb", "a\\tb"},
        {"escape and other C0", std::string("\x1b[2J\x01", 5) + std::string(1, '\0'),
         "\\x1b[2J\\x01\\x00"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"C1 control (CSI)",
         "a\xC2\x9B"
         "2J",
         "a\\u009b2J"},
        {"NEL and line separators",
         "a\xC2\x85"
         "b\xE2\x80\xA8"
         "c\xE2\x80\xA9",
         "a\\u0085b\\u2028c\\u2029"},
        {"bidi controls, which reorder what a line shows",
         "\xE2\x80\xAE"
         "gpj.exe \xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9\xD8\x9C",
         "\\u202egpj.exe \\u200e\\u200f\\u202a\\u2066\\u2069\\u061c"},
        {"their neighbours unchanged",
         "\xC2\xA0\xE2\x80\x8D\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B",
         "\xC2\xA0\xE2\x80\x8D\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B"},
        {"backslash before a bidi control", "a\\\xE2\x80\xAE", "a\\\\\\u202e"},
        {"other non-ASCII unchanged",
         "Bal\xC3\xAD\xC4\x8D"
         "ek \xE2\x80\xA6",
         "Bal\xC3\xAD\xC4\x8D"
         "ek \xE2\x80\xA6"},
        {"ill-formed UTF-8",
         "a\xFF"
         "b",
         "a" + R + "b"},
        {"backslash left alone where unambiguous", "C:\\dir\\file", "C:\\dir\\file"},
        {"backslash before an escape letter", "a\\nb", "a\\\\nb"},
        {"backslash before a backslash", "a\\\\b", "a\\\\\\b"},
        {"backslash before an escaped byte", "a\\\nb", "a\\\\\\nb"},
        {"trailing backslash", "a\\", "a\\"},
    };
    for (const Case& c : cases) EXPECT_EQ(sorvik::one_line(c.in), c.out) << c.what;
}
