// The terminal look of the download display: column counting, shortening,
// the speed, and rows that never reach a terminal's last column.
#include <gtest/gtest.h>

#include <sstream>

#include "changes/download_progress.h"
#include "changes/live_area.h"
#include "changes/terminal_text.h"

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
    EXPECT_EQ(shorten_nevra("longname-2:10.4-3.fc40.x86_64", 26), "long\u2026-2:10.4-3.fc40.x86_64");
    // Too narrow even for version and arch: cut at the end.
    EXPECT_EQ(shorten_nevra(nevra, 8), "a-packa\u2026");
    // Not a NEVRA at all.
    EXPECT_EQ(shorten_nevra("nodashesatall", 6), "nodas\u2026");
}

TEST(RateMeterTest, AveragesOverTheRecentPast) {
    using namespace std::chrono;
    RateMeter meter;
    const auto t0 = RateMeter::Clock::time_point{} + hours(1);
    meter.add(t0, 0);
    EXPECT_EQ(meter.rate(), 0u);
    meter.add(t0 + milliseconds(200), 200'000);
    EXPECT_EQ(meter.rate(), 0u);  // too soon to tell
    meter.add(t0 + seconds(1), 1'000'000);
    EXPECT_EQ(meter.rate(), 1'000'000u);
    // A fast start is forgotten once it lies outside the window.
    for (int s = 2; s <= 10; ++s) meter.add(t0 + seconds(s), 1'000'000 + (s - 1) * 100'000);
    EXPECT_EQ(meter.rate(), 100'000u);
}

DownloadItem item(const char* nevra, std::uint64_t size) { return {nevra, size}; }

TEST(LiveRowsTest, NoRowReachesTheLastColumn) {
    std::ostringstream out;
    DownloadDisplay d(out, nullptr);
    d.items = {
        item("a-package-with-a-rather-long-name-for-narrow-terminals-1.0-1.noarch", 14 << 20),
        item("\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587-2.0-1.x86_64", 6 << 20),
        item("small-1-1.noarch", 512)};
    d.states.assign(3, DownloadDisplay::FileState::Fetching);
    d.received = {3 << 20, 1 << 19, 100};
    for (std::size_t columns = 1; columns <= 200; ++columns) {
        const auto rows = live_rows(d, columns, 2 << 20);
        ASSERT_EQ(rows.size(), 4u);
        for (const auto& row : rows)
            EXPECT_LE(display_width(row), columns > 1 ? columns - 1 : 1) << columns << ": " << row;
    }
    // At an ordinary width the total shows the speed and the time left, and
    // the long name keeps its version and arch.
    const auto rows = live_rows(d, 56, 2 << 20);
    EXPECT_NE(rows.back().find("2.0 MiB/s"), std::string::npos) << rows.back();
    EXPECT_NE(rows.back().find("left"), std::string::npos) << rows.back();
    EXPECT_EQ(rows.back().rfind("Total (0/3) [", 0), 0u) << rows.back();
    EXPECT_NE(rows[0].find("\u2026-1.0-1.noarch"), std::string::npos) << rows[0];
    EXPECT_NE(rows[0].find("3.0/14.0 MiB"), std::string::npos) << rows[0];
    EXPECT_NE(rows[1].find("0.5/6.0 MiB"), std::string::npos) << rows[2];
}

TEST(LiveAreaTest, PrintsAboveTheRowsAndKeepsOneCopy) {
    std::ostringstream out;
    {
        LiveArea area(out, -1);  // not a terminal: 80 columns
        EXPECT_EQ(area.width(), 80u);
        area.print("first");
        area.show({"row one", "row two"});
        area.print("a record");
        area.show({"only row " + std::string(100, 'x')});
    }
    EXPECT_EQ(out.str(),
              "first\n"
              "row one\nrow two\n"
              "\r\x1b[2A\x1b[J"
              "a record\n"
              "row one\nrow two\n"
              "\r\x1b[2A\x1b[J"
              "only row " +
                  std::string(69, 'x') +
                  "\u2026\n"
                  "\r\x1b[1A\x1b[J");
}

TEST(FormatDurationTest, MinutesAndHours) {
    EXPECT_EQ(format_duration(0), "0:00");
    EXPECT_EQ(format_duration(7), "0:07");
    EXPECT_EQ(format_duration(754), "12:34");
    EXPECT_EQ(format_duration(3723), "1:02:03");
}

}  // namespace
}  // namespace sorvik
