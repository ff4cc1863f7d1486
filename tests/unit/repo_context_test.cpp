// The pure parts around the repository context: log lines and the download
// progress display. The library calls themselves are covered end to end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "changes/download_progress.h"
#include "pkgsys/dnf_log.h"

namespace sorvik {
namespace {

// Builds a time from calendar fields in UTC: timegm, unlike mktime, does not look at the local
// time zone. Months are given from 1, while tm counts them from 0 and years from 1900, so 2024 and
// 3 become 124 and 2.
std::chrono::system_clock::time_point utc_time(int y, int mo, int d, int h, int mi, int s, int ms) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return std::chrono::system_clock::from_time_t(timegm(&t)) + std::chrono::milliseconds(ms);
}

class LogLineTest : public ::testing::Test {
  protected:
    // The expected lines are in UTC, so a machine set to another zone would shift their hours.
    // tzset makes the C library take up the changed TZ.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// Line feeds at the end are dropped and one inside becomes a space. A carriage return or an escape
// character is spelled out as text, so a message can neither overwrite its own time on a terminal
// nor pass for a second entry.
TEST_F(LogLineTest, FormatsTimeAndKeepsOneLine) {
    const auto when = utc_time(2024, 3, 7, 9, 5, 2, 45);
    struct Case {
        const char* message;
        const char* line;
    } cases[] = {
        {"Loading repo base", "2024-03-07 09:05:02,045 : Loading repo base"},
        {"phase done\n", "2024-03-07 09:05:02,045 : phase done"},
        {"two\nlines\n\n", "2024-03-07 09:05:02,045 : two lines"},
        {"", "2024-03-07 09:05:02,045 : "},
        {"a\r2024-01-01 00:00:00,000 : forged\x1b[2K",
         "2024-03-07 09:05:02,045 : "
         "a\\r2024-01-01 00:00:00,000 : forged\\x1b[2K"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_log_line(when, c.message), c.line) << c.message;
}

// The extremes of the range: 0 has to be padded to "000", or the column after it would move.
TEST_F(LogLineTest, MillisecondsAreThreeDigits) {
    EXPECT_EQ(format_log_line(utc_time(1999, 12, 31, 23, 59, 59, 999), "x"),
              "1999-12-31 23:59:59,999 : x");
    EXPECT_EQ(format_log_line(utc_time(2030, 1, 1, 0, 0, 0, 0), "x"),
              "2030-01-01 00:00:00,000 : x");
}

// The unit changes at 1024, so 1023 is still in bytes. Larger sizes are rounded to one decimal:
// 6107 / 1024 is about 5.96 and shows as 6.0.
TEST(FormatSizeTest, PicksUnit) {
    EXPECT_EQ(format_size(0), "0 B");
    EXPECT_EQ(format_size(1023), "1023 B");
    EXPECT_EQ(format_size(6107), "6.0 KiB");
    EXPECT_EQ(format_size(5 * 1024 * 1024 + 512 * 1024), "5.5 MiB");
}

TEST(DownloadDisplayTest, PlainLinesForAPipe) {
    std::ostringstream out;
    DownloadDisplay display = make_download_display(out, false);
    DownloadEvents events = download_events(display);
    // The total is 2048 + 100 = 2148 bytes, which is 2.1 KiB. Later events name a file by its
    // position in this list.
    events.planned({{"a-1-1.noarch", 2048}, {"b-2-1.x86_64", 100}});
    events.file_started(0);
    events.file_started(1);
    events.file_started(1);  // repeated hints print once
    // A pipe gets a line only when a new ten is reached, and it shows the ten, not the exact
    // figure: 3 and 9 print nothing, 10 prints, 12 is still in the same ten, 35 prints 30% and 99
    // prints 90%. Tens that were jumped over are not made up for.
    for (unsigned percent : {3u, 9u, 10u, 12u, 35u, 99u}) events.overall(percent, 1000);
    // Files may end in another order than they started; the lines follow the order of the events.
    events.file_done(1);
    events.file_done(0);
    events.overall(100, 0);
    EXPECT_EQ(out.str(),
              "Downloading 2 packages, 2.1 KiB in total\n"
              "Downloading a-1-1.noarch (2.0 KiB)\n"
              "Downloading b-2-1.x86_64 (100 B)\n"
              "Download progress: 10%\n"
              "Download progress: 30%\n"
              "Download progress: 90%\n"
              "Downloaded b-2-1.x86_64 (100 B)\n"
              "Downloaded a-1-1.noarch (2.0 KiB)\n"
              "Download progress: 100%\n");
}

TEST(DownloadDisplayTest, NothingToDownload) {
    std::ostringstream out;
    DownloadDisplay display = make_download_display(out, false);
    DownloadEvents events = download_events(display);
    events.planned({});
    // The final 100% must stay silent here, as there was no download for it to report on.
    events.overall(100, 0);
    EXPECT_EQ(out.str(), "Nothing to download\n");
}

// Looks for pieces of the output instead of comparing it whole, so the layout around them can
// change. The rate is in bytes per second: 4096 shows as 4.0 KiB/s.
TEST(DownloadDisplayTest, TerminalLookRedrawsInPlace) {
    std::ostringstream out;
    DownloadDisplay display = make_download_display(out, true);
    DownloadEvents events = download_events(display);
    events.planned({{"a-1-1.noarch", 2048}});
    events.file_started(0);
    events.overall(50, 4096);
    const std::string text = out.str();
    EXPECT_NE(text.find("\x1b[2F"), std::string::npos);  // back over file row and total
    EXPECT_NE(text.find("fetching"), std::string::npos);
    EXPECT_NE(text.find("50%  4.0 KiB/s"), std::string::npos);
}

}  // namespace
}  // namespace sorvik
