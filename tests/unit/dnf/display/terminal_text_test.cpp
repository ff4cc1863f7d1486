// Text fitted to a terminal (dnf/display/terminal_text): columns, cuts, NEVRAs.
#include "dnf/display/terminal_text.h"

#include <gtest/gtest.h>

#include <set>

namespace sorvik {
namespace {

TEST(TerminalTextTest, CountsColumnsNotBytes) {
    struct Case {
        const char* text;
        std::size_t width;
    } cases[] = {
        {"", 0},
        {"bash-5.0-1.x86_64", 17},
        {"caf\u00e9", 4},         // é: two bytes, one column
        {"cafe\u0301", 4},        // e and a combining accent
        {"\u4e2d\u6587-1.0", 8},  // two wide characters
        {"\uff21", 2},            // fullwidth A
        {"\U0001f600", 2},        // an emoji
        {"\U0001fa70", 2},        // ballet shoes: an emoji of a later block
        {"\U0001faf8", 2},        // a hand of the same block's end
        {"\u2614", 2},            // umbrella with rain drops: a wide emoji among narrow symbols
        {"\u231a\u23f0", 4},      // watch, alarm clock
        {"\u2615\u26a1", 4},      // hot beverage, high voltage
        {"\u2603", 1},            // snowman: text presentation, one column
        {"\U0001f1e6", 1},        // a regional indicator alone
        {"a\u200bb", 2},          // zero-width space
        {"\u1100\u1161", 2},      // a Hangul syllable from jamo: the vowel joins it
        {"\xff\xfe", 2},          // ill-formed bytes: one column each
    };
    for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

TEST(TerminalTextTest, FitCutsWithAnEllipsisWithinTheWidth) {
    EXPECT_EQ(fit_columns("short", 10), "short");
    EXPECT_EQ(fit_columns("exactly10!", 10), "exactly10!");
    EXPECT_EQ(fit_columns("eleven-long", 10), "eleven-lo\u2026");
    EXPECT_EQ(fit_columns("anything", 0), "");
    // A wide character that would straddle the limit is left out whole.
    EXPECT_EQ(fit_columns("ab\u4e2d\u6587cd", 4), "ab\u2026");
    EXPECT_EQ(fit_columns("\U0001fa70\U0001fa70\U0001fa70", 4), "\U0001fa70\u2026");
    EXPECT_EQ(pad_columns("\u4e2d", 4), "\u4e2d  ");
    for (std::size_t width = 0; width < 12; ++width)
        EXPECT_LE(display_width(fit_columns("\u4e2d\u6587\u4e2d\u6587-x-y", width)), width);
}

TEST(TerminalTextTest, CutsNeverSplitAnEscapeOrACharacterFromItsMarks) {
    struct Case {
        const char* text;
        std::size_t width;
        const char* fitted;
    } cases[] = {
        // one_line()'s escapes go whole or not at all.
        {"a\\u009c\\u009cb", 8, "a\\u009c\u2026"},
        {"a\\u009c\\u009cb", 7, "a\u2026"},
        {"a\\x1b[2Jb", 5, "a\u2026"},
        {"a\\x1b[2Jb", 6, "a\\x1b\u2026"},
        {"ab\\ncd", 3, "ab\u2026"},
        {"a\\\\u009c", 4, "a\\\\\u2026"},  // a doubled backslash, then plain text
        {"C:\\dir\\x", 4, "C:\\\u2026"},   // a backslash before no escape is itself
        // A combining accent stays with its letter.
        {"cafe\u0301st", 5, "cafe\u0301\u2026"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_columns(c.text, c.width), c.fitted) << c.text << " in " << c.width;
        EXPECT_LE(display_width(fit_columns(c.text, c.width)), c.width) << c.text;
    }
}

TEST(TerminalTextTest, FirstFittingForm) {
    EXPECT_EQ(first_fitting({"a long form", "short", "s"}, 20), "a long form");
    EXPECT_EQ(first_fitting({"a long form", "short", "s"}, 6), "short");
    EXPECT_EQ(first_fitting({"a long form", "short", "s"}, 1), "s");
    EXPECT_EQ(first_fitting({"a long form", "shorter"}, 4), "sho\u2026");
}

TEST(TerminalTextTest, ShortenedNevraKeepsTheStartOfTheName) {
    struct Case {
        const char* nevra;
        std::size_t width;
        const char* shown;
    } cases[] = {
        {"bash-5.0-1.x86_64", 40, "bash-5.0-1.x86_64"},
        {"bash-5.0-1.x86_64", 17, "bash-5.0-1.x86_64"},
        // The version and release give way first, then the arch, then the
        // name's end.
        {"bash-5.0-1.x86_64", 16, "bash.x86_64"},
        {"bash-5.0-1.x86_64", 11, "bash.x86_64"},
        {"bash-5.0-1.x86_64", 10, "bash"},
        {"bash-5.0-1.x86_64", 4, "bash"},
        {"bash-5.0-1.x86_64", 3, "ba\u2026"},
        {"longname-2:10.4-3.fc40.x86_64", 26, "longname.x86_64"},
        {"a-package-with-a-rather-long-name-1.0-1.noarch", 24, "a-package-with-a-rather\u2026"},
        // Not a NEVRA at all: cut at the end.
        {"nodashesatall", 6, "nodas\u2026"},
        {"name-1.0", 6, "name-\u2026"},
        // An escaped name keeps its escapes whole.
        {"a\\u202eb-1.0-1.noarch", 7, "a\u2026"},
        {"\U0001fa70-1.0-1.noarch", 9, "\U0001fa70.noarch"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shorten_nevra(c.nevra, c.width), c.shown) << c.nevra << " in " << c.width;
        EXPECT_LE(display_width(shorten_nevra(c.nevra, c.width)), c.width) << c.nevra;
    }
}

TEST(TerminalTextTest, ShortenedNevrasStayDistinct) {
    // Three names that share a start, as a narrow terminal lists them.
    const char* nevras[] = {"bulky-one-1.0-1.noarch",
                            "bulky-two-with-a-rather-long-name-for-narrow-terminals-1.0-1.noarch",
                            "bulky-three-1.0-1.noarch"};
    for (std::size_t width = 9; width <= 80; ++width) {
        std::set<std::string> shown;
        for (const char* nevra : nevras) shown.insert(shorten_nevra(nevra, width));
        EXPECT_EQ(shown.size(), 3u) << width;
    }
}

}  // namespace
}  // namespace sorvik
