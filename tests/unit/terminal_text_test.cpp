// Text fitted to a terminal (changes/terminal_text): columns, cuts, NEVRAs.
#include "changes/terminal_text.h"

#include <gtest/gtest.h>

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
        {"a\u200bb", 2},          // zero-width space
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
    EXPECT_EQ(pad_columns("\u4e2d", 4), "\u4e2d  ");
    for (std::size_t width = 0; width < 12; ++width)
        EXPECT_LE(display_width(fit_columns("\u4e2d\u6587\u4e2d\u6587-x-y", width)), width);
}

TEST(TerminalTextTest, ShortenedNevraKeepsVersionAndArch) {
    const std::string nevra = "a-package-with-a-rather-long-name-1.0-1.noarch";
    EXPECT_EQ(shorten_nevra(nevra, 100), nevra);
    EXPECT_EQ(shorten_nevra(nevra, 24), "a-package-\u2026-1.0-1.noarch");
    EXPECT_EQ(display_width(shorten_nevra(nevra, 24)), 24u);
    EXPECT_EQ(shorten_nevra("longname-2:10.4-3.fc40.x86_64", 26),
              "long\u2026-2:10.4-3.fc40.x86_64");
    // Too narrow even for version and arch: cut at the end.
    EXPECT_EQ(shorten_nevra(nevra, 8), "a-packa\u2026");
    // Not a NEVRA at all.
    EXPECT_EQ(shorten_nevra("nodashesatall", 6), "nodas\u2026");
}

}  // namespace
}  // namespace sorvik
