// The download's tally (report/download_tally): what its renderings read.
#include "report/download_tally.h"

#include <gtest/gtest.h>

namespace sorvik {
namespace {

TEST(FormatSizeTest, PicksUnit) {
    EXPECT_EQ(format_size(0), "0 B");
    // The last value below 1024 is still shown in bytes, without a decimal.
    EXPECT_EQ(format_size(1023), "1023 B");
    // 6107 / 1024 is about 5.96, which rounds to 6.0.
    EXPECT_EQ(format_size(6107), "6.0 KiB");
    EXPECT_EQ(format_size(5 * 1024 * 1024 + 512 * 1024), "5.5 MiB");
}

TEST(DownloadTallyTest, EachFileMovesOnceAndItsBytesNeverGoBack) {
    DownloadTally t;
    t.plan({{"a-1-1.noarch", 2048}, {"b-2-1.x86_64", 100}});
    EXPECT_TRUE(t.enter(1, DownloadTally::FileState::Fetching));
    EXPECT_FALSE(t.enter(1, DownloadTally::FileState::Fetching));  // a repeated hint
    EXPECT_FALSE(t.enter(2, DownloadTally::FileState::Fetching));  // past the list
    // A percentage above 100 is capped.
    EXPECT_TRUE(t.progress(120, {500, 80}));
    EXPECT_EQ(t.percent, 100u);
    // Each file keeps its own highest count: 300 is below 500 and is dropped, 90 is above 80 and
    // is taken.
    EXPECT_TRUE(t.progress(40, {300, 90}));
    EXPECT_EQ(t.received, (std::vector<std::uint64_t>{500, 90}));
    EXPECT_TRUE(t.enter(1, DownloadTally::FileState::Done));
    EXPECT_FALSE(t.enter(1, DownloadTally::FileState::Fetching));  // nothing after Done
    EXPECT_EQ(t.files_done, 1u);
    // A file that is done counts in full: 500 for the first plus 100 for the second, not the 90
    // last reported.
    EXPECT_EQ(t.total_received(), 600u);
    EXPECT_EQ(t.total_size(), 2148u);

    DownloadTally none;
    none.plan({});
    // With nothing planned, even 100 percent is no change to show.
    EXPECT_FALSE(none.progress(100, {}));
}

}  // namespace
}  // namespace sorvik
