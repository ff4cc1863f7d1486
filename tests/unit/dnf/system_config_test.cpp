/*
 * Checks how repository options from the system's configuration are split into items and held
 * within bounds. Each held_ function returns nothing when the value may stay, and otherwise the
 * value to use together with a sentence for the record that names the setting, the repository and
 * the replacement.
 */
#include "dnf/system_config.h"

#include <gtest/gtest.h>

namespace sorvik {
namespace {

TEST(OptionItems, SplitsAsTheLibraryWritesListsAndAsPeopleTypeThem) {
    using Items = std::vector<std::string>;
    EXPECT_EQ(option_items(""), Items{});
    EXPECT_EQ(option_items("a, b"), (Items{"a", "b"}));
    // Commas, spaces and tabs all separate, and a run of them counts as one, so ",," yields no
    // empty item. Wildcards are kept as typed.
    EXPECT_EQ(option_items(" dep-2*  kernel*,,x.noarch\t"),
              (Items{"dep-2*", "kernel*", "x.noarch"}));
}

TEST(HeldSettings, TimeoutHeldToTheWaitOfItsMode) {
    // The third argument selects the brief wait of 5 seconds, otherwise the install ceiling of 120
    // applies. A value equal to the limit is left alone; only a longer one is held.
    EXPECT_FALSE(held_timeout("web", 5, true, true));
    EXPECT_FALSE(held_timeout("web", 2, true, true));  // shorter stays
    EXPECT_FALSE(held_timeout("web", INSTALL_WAIT_CEILING_SECONDS, false, true));
    const auto brief = held_timeout("web", 600, true, true);
    ASSERT_TRUE(brief);
    EXPECT_EQ(brief->used, BRIEF_WAIT_SECONDS);
    EXPECT_EQ(brief->record,
              "timeout=600 for repository web is more than a preview or a report waits for a "
              "server that does not answer: 5 s used");
    const auto install = held_timeout("web", 86400, false, true);
    ASSERT_TRUE(install);
    EXPECT_EQ(install->used, INSTALL_WAIT_CEILING_SECONDS);
    EXPECT_EQ(install->record,
              "timeout=86400 for repository web is more than install waits for a server that "
              "does not answer: 120 s used");
    // The library's own default (30 s) held in a preview is no setting of
    // the system's: no record.
    const auto by_default = held_timeout("web", 30, true, false);
    // The last argument is false here, so the value is still cut from 30 to 5 but the record stays
    // empty.
    ASSERT_TRUE(by_default);
    EXPECT_EQ(by_default->used, BRIEF_WAIT_SECONDS);
    EXPECT_EQ(by_default->record, "");
}

TEST(HeldSettings, MinrateAndParallelDownloads) {
    // Only 0 is raised; 1 is already the least rate accepted.
    EXPECT_FALSE(held_minrate("web", 1000));
    EXPECT_FALSE(held_minrate("web", 1));
    const auto minrate = held_minrate("web", 0);
    ASSERT_TRUE(minrate);
    EXPECT_EQ(minrate->used, LEAST_MINRATE);
    EXPECT_EQ(minrate->record,
              "minrate=0 for repository web would let a stalled server hold the run for ever: "
              "1 B/s used");
    // The last two arguments are the inclusive range. Values are moved to the nearer end: 10000
    // becomes 20 and 0 becomes 1.
    EXPECT_FALSE(held_parallel_downloads("web", 10, 1, 20));
    const auto many = held_parallel_downloads("web", 10000, 1, 20);
    ASSERT_TRUE(many);
    EXPECT_EQ(many->used, 20);
    EXPECT_EQ(many->record,
              "max_parallel_downloads=10000 for repository web is outside the download "
              "library's range (1 to 20): 20 used");
    const auto none = held_parallel_downloads("web", 0, 1, 20);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->used, 1);
}

}  // namespace
}  // namespace sorvik
