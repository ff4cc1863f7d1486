// install's download at a terminal (dnf/display/download_progress): its
// speed, and rows and lines that never reach a terminal's last column.
#include "dnf/display/download_progress.h"

#include <gtest/gtest.h>

#include <set>

#include "dnf/display/terminal_text.h"

namespace sorvik {
namespace {

// The meter takes its times from the caller, so the test plays ten seconds without sleeping.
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
    // The last sample is 1,900,000 bytes at 10 s. Measured from the start that would be 190,000 a
    // second; from the sample at 1 s it is 900,000 / 9 = 100,000, so the fast first second no
    // longer counts.
    EXPECT_EQ(meter.rate(), 100'000u);
}

DownloadItem item(const char* nevra, std::uint64_t size) { return {nevra, size}; }

TEST(LiveRowsTest, NoRowReachesTheLastColumn) {
    DownloadTally d;
    d.items = {
        item("a-package-with-a-rather-long-name-for-narrow-terminals-1.0-1.noarch", 14 << 20),
        item("\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587-2.0-1.x86_64", 6 << 20),
        item("small-1-1.noarch", 512)};
    d.states.assign(3, DownloadTally::FileState::Fetching);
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
    EXPECT_EQ(rows[0].rfind("  a-package-with-a-rather-", 0), 0u) << rows[0];
    EXPECT_NE(rows[0].find("3.0/14.0 MiB"), std::string::npos) << rows[0];
    EXPECT_NE(rows[1].find("0.5/6.0 MiB"), std::string::npos) << rows[2];
}

TEST(LiveRowsTest, RowsOfNamesWithACommonStartStayDistinct) {
    DownloadTally d;
    // Of one size and as far along: only the names tell the rows apart.
    d.items = {item("bulky-one-1.0-1.noarch", 3 << 20),
               item("bulky-two-with-a-rather-long-name-for-narrow-terminals-1.0-1.noarch", 3 << 20),
               item("bulky-three-1.0-1.noarch", 3 << 20)};
    d.states.assign(3, DownloadTally::FileState::Fetching);
    d.received = {1 << 20, 1 << 20, 1 << 20};
    for (std::size_t columns = 40; columns <= 200; ++columns) {
        const auto rows = live_rows(d, columns, 1 << 20);
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(std::set<std::string>(rows.begin(), rows.begin() + 3).size(), 3u)
            << columns << ":\n"
            << rows[0] << "\n"
            << rows[1] << "\n"
            << rows[2];
        // Each keeps the start of its name.
        EXPECT_EQ(rows[0].rfind("  bulky-one", 0), 0u) << rows[0];
        EXPECT_EQ(rows[1].rfind("  bulky-tw", 0), 0u) << rows[1];
        EXPECT_EQ(rows[2].rfind("  bulky-th", 0), 0u) << rows[2];
    }
}

// Each line has forms of falling length, and the longest that fits is used. The end line is 53
// columns with its speed, 39 without it, 29 without the size and 21 with the count alone. Widths
// 53 and 52 lie on both sides of the first step. At 12 even the shortest form is too long and is
// cut with an ellipsis.
TEST(DownloadLinesTest, OwnLinesGiveWayWordByWord) {
    struct Case {
        std::size_t width;
        const char* start;
        const char* end;
    } cases[] = {
        {200, "Downloading 3 packages, 11.0 MiB in total",
         "Downloaded 3 packages, 11.0 MiB in 0:12 (938.7 KiB/s)"},
        {53, "Downloading 3 packages, 11.0 MiB in total",
         "Downloaded 3 packages, 11.0 MiB in 0:12 (938.7 KiB/s)"},
        {52, "Downloading 3 packages, 11.0 MiB in total",
         "Downloaded 3 packages, 11.0 MiB in 0:12"},
        {39, "Downloading 3 packages, 11.0 MiB", "Downloaded 3 packages, 11.0 MiB in 0:12"},
        {31, "Downloading 3 packages", "Downloaded 3 packages in 0:12"},
        {22, "Downloading 3 packages", "Downloaded 3 packages"},
        {12, "Downloading\u2026", "Downloaded \u2026"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(download_start_line(3, 11 << 20, c.width), c.start) << c.width;
        // The speed comes from size and time: 11 MiB / 12 s = 961,195 bytes a second, or 938.7
        // KiB/s.
        EXPECT_EQ(download_end_line(3, 11 << 20, 12, c.width), c.end) << c.width;
    }
    // The pipe's line is whole; a single file and a short download read right.
    EXPECT_EQ(download_start_line(1, 512), "Downloading 1 package, 512 B in total");
    // At 80 columns a speed would fit, so it is the short time, not the width, that leaves it out
    // here.
    EXPECT_EQ(download_end_line(1, 512, 0.2, 80), "Downloaded 1 package, 512 B in 0:00");
}

// Minutes are padded to two digits only once there are hours: 754 = 12 * 60 + 34 gives 12:34, and
// 3723 = 3600 + 2 * 60 + 3 gives 1:02:03.
TEST(FormatDurationTest, MinutesAndHours) {
    EXPECT_EQ(format_duration(0), "0:00");
    EXPECT_EQ(format_duration(7), "0:07");
    EXPECT_EQ(format_duration(754), "12:34");
    EXPECT_EQ(format_duration(3723), "1:02:03");
}

}  // namespace
}  // namespace sorvik
