/*
 * Feeds valid and broken UTF-8 to repair_utf8 and compares the whole result, so the bytes around a
 * fault must survive too.
 */
#include "utf8.h"

#include <gtest/gtest.h>

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct Case {
    const char* what;
    std::string in, out;
};

// A valid beginning cut short, such as E2 82, becomes one mark; in ED A0 80 the second byte cannot
// follow the first, so each byte gets its own.
TEST(RepairUtf8, ReplacesEachMaximalInvalidSubpart) {
    // Literals are split where a hex escape would otherwise swallow the next letter, as \xDC
    // before b.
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
