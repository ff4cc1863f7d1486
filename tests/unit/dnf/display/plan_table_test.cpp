// The plan shown before the download at a terminal (dnf/display/plan_table).
#include "dnf/display/plan_table.h"

#include <gtest/gtest.h>

#include <set>

#include "dnf/display/terminal_text.h"

namespace sorvik {
namespace {

// Builds one action of a plan; the fifth field is 0 in all of them. An action without replaced
// packages can leave out the last argument.
PlannedAction action(const char* what, const char* nevra, const char* from, std::uint64_t download,
                     std::vector<std::string> replaces = {}) {
    return {what, nevra, from, download, 0, std::move(replaces)};
}

// The downloads add up to 4 MiB and 12,107 bytes, shown as 4.0 MiB. The obsoleted package gets no
// line of its own in the table: it appears as the note under replacer, which names it in its
// replaces list.
TransactionPlan sample_plan() {
    TransactionPlan plan;
    plan.actions = {
        action("install", "bulky-one-1.0-1.noarch", "web", 1536 << 10),
        action("install", "bulky-two-with-a-rather-long-name-for-narrow-terminals-1.0-1.noarch",
               "web", 2560 << 10),
        action("upgrade", "demo-2.0-1.noarch", "web", 6107, {"demo-1.0-1.noarch"}),
        action("install", "replacer-1.0-1.noarch", "web", 6000, {"oldthing-1.0-1.noarch"}),
        action("obsoleted", "oldthing-1.0-1.noarch", "@System", 0),
        action("install", "bulkytop-1.0-1.noarch", "@commandline", 0),
    };
    plan.install_size = 4 << 20;
    return plan;
}

TEST(PlanTableTest, ActionsPackagesAndSizesAtEachWidth) {
    const std::vector<std::string> wide = {
        "Action   Package                                                        From          "
        "Download",
        "install  bulky-one-1.0-1.noarch                                         web           "
        " 1.5 MiB",
        "install  bulky-two-with-a-rather-long-name-for-narrow-terminals.noarch  web           "
        " 2.5 MiB",
        "upgrade  demo-2.0-1.noarch                                              web           "
        " 6.0 KiB",
        "         replacing demo-1.0-1.noarch",
        "install  replacer-1.0-1.noarch                                          web           "
        " 5.9 KiB",
        "         replacing oldthing-1.0-1.noarch",
        "install  bulkytop-1.0-1.noarch                                          @commandline",
        "Download 4.0 MiB, installed size +4.0 MiB",
    };
    // One column too few for the longest name in full: 9 for the action, 67 for the name, 2
    // between, 12 for the repository, 2 between and 8 for the size make 100. So that name alone
    // loses its version and release.
    EXPECT_EQ(plan_lines(sample_plan(), 99), wide);
    // Narrow: the repository gives way, then the versions.
    const std::vector<std::string> narrow = {
        "Action   Package               Download",
        "install  bulky-one.noarch       1.5 MiB",
        "install  bulky-two-with-a-ra\u2026   2.5 MiB",
        "upgrade  demo-2.0-1.noarch      6.0 KiB",
        "         replacing demo",
        "install  replacer.noarch        5.9 KiB",
        "         replacing oldthing",
        "install  bulkytop.noarch",
        "Download 4.0 MiB, installed +4.0 MiB",
    };
    // Without the repository, 39 - 9 - 2 - 8 leaves 20 columns for the package. demo-2.0-1.noarch
    // takes 17 and stays whole, while bulky-one-1.0-1.noarch takes 22 and is shortened. A note
    // keeps to the same 20 columns, 10 of them for "replacing ", so even demo.noarch with its 11
    // does not fit.
    EXPECT_EQ(plan_lines(sample_plan(), 39), narrow);
}

TEST(PlanTableTest, EveryLineFitsAndPackagesStayDistinct) {
    for (std::size_t width = 10; width <= 200; ++width) {
        const auto lines = plan_lines(sample_plan(), width);
        // A header, five packages, two notes and the total; a narrow width shortens lines but
        // drops none.
        ASSERT_EQ(lines.size(), 9u);
        for (const auto& line : lines)
            EXPECT_LE(display_width(line), width) << width << ": " << line;
        if (width < 39) continue;
        std::set<std::string> packages;
        // Skips the header and the total. The package starts at byte 9, after a seven-column
        // action and two spaces. At width 39 a cut name has 19 plain characters before its
        // ellipsis, so 18 bytes do not reach into that multi-byte character.
        for (std::size_t i = 1; i + 1 < lines.size(); ++i) packages.insert(lines[i].substr(9, 18));
        EXPECT_EQ(packages.size(), lines.size() - 2) << width;
    }
}

// Here the longest entry in the package column is a note, "replacing demo-2.0-1.noarch" with 27
// columns, and it sets the column's width for the other lines. A negative installed size keeps its
// minus sign. A plan without actions gives no lines at all, neither header nor total.
TEST(PlanTableTest, FreedSpaceAndNothingToDownload) {
    TransactionPlan plan;
    plan.actions = {
        action("downgrade", "demo-1.0-1.noarch", "@commandline", 0, {"demo-2.0-1.noarch"}),
        action("remove", "needsdemo-1.0-1.noarch", "@System", 0)};
    plan.install_size = -(3 << 20);
    const auto lines = plan_lines(plan, 79);
    EXPECT_EQ(lines.front(), "Action     Package                      From          Download");
    EXPECT_EQ(lines[1], "downgrade  demo-1.0-1.noarch            @commandline");
    EXPECT_EQ(lines[2], "           replacing demo-2.0-1.noarch");
    EXPECT_EQ(lines[3], "remove     needsdemo-1.0-1.noarch       @System");
    EXPECT_EQ(lines.back(), "Download 0 B, installed size -3.0 MiB");
    EXPECT_TRUE(plan_lines(TransactionPlan{}, 79).empty());
}

}  // namespace
}  // namespace sorvik
