// The line a library log record becomes (common/log_line).
#include "common/log_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace sorvik {
namespace {

// tm counts years from 1900 and months from 0, hence the subtractions. timegm reads the fields as
// UTC whatever TZ says; milliseconds are added afterwards, as tm has no place for them.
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

// Sets the zone to UTC before each test, so local time equals the fields given to utc_time on any
// machine.
class LogLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the changed TZ.
        tzset();
    }
};

// Line feeds at the end are dropped and one inside becomes a space, while a carriage return or
// escape is written visibly.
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

TEST_F(LogLineTest, MillisecondsAreThreeDigits) {
    EXPECT_EQ(format_log_line(utc_time(1999, 12, 31, 23, 59, 59, 999), "x"),
              "1999-12-31 23:59:59,999 : x");
    // Zero milliseconds still print as 000.
    EXPECT_EQ(format_log_line(utc_time(2030, 1, 1, 0, 0, 0, 0), "x"),
              "2030-01-01 00:00:00,000 : x");
}

}  // namespace
}  // namespace sorvik
