#include "pkgsys/installed_labels.h"

#include <gtest/gtest.h>

namespace sorvik {
namespace {

struct LabelCase {
    const char* operand;
    bool names_plain;  // demo 1.0-1.noarch, no epoch
    bool names_epoch;  // demo 2:1.0-1.noarch
};

const InstalledLabel kPlain{"demo", "", "1.0", "1", "noarch"};
const InstalledLabel kEpoch{"demo", "2", "1.0", "1", "noarch"};

TEST(LabelNames, RpmForms) {
    const LabelCase cases[] = {
        {"demo-1.0", true, true},
        {"demo-1.0-1", true, true},
        {"demo-1.0-1.noarch", true, true},
        {"demo.noarch", true, true},
        {"demo-2:1.0", false, true},
        {"demo-2:1.0-1", false, true},
        {"demo-2:1.0-1.noarch", false, true},
        // An epoch the package does not have, written out, is another label.
        {"demo-0:1.0-1", false, false},
        // The name alone is the callers' first rule, not a label.
        {"demo", false, false},
        // Exact text only: no patterns, no prefixes, no other order.
        {"demo-1*", false, false},
        {"demo-1", false, false},
        {"demo-1.0-", false, false},
        {"demo-1.0-1.x86_64", false, false},
        {"demo.x86_64", false, false},
        {"demo-1.0.noarch", false, false},
        {"1.0-1", false, false},
        {"", false, false},
        {"DEMO-1.0", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operand);
        EXPECT_EQ(label_names(kPlain, c.operand), c.names_plain);
        EXPECT_EQ(label_names(kEpoch, c.operand), c.names_epoch);
    }
}

TEST(LabelNames, NamesWithHyphensAndDots) {
    // A name may hold the separators itself: the whole label still has to match.
    const InstalledLabel pkg{"python3-foo.bar", "", "1.2", "3.fc40", "x86_64"};
    EXPECT_TRUE(label_names(pkg, "python3-foo.bar-1.2"));
    EXPECT_TRUE(label_names(pkg, "python3-foo.bar-1.2-3.fc40.x86_64"));
    EXPECT_TRUE(label_names(pkg, "python3-foo.bar.x86_64"));
    EXPECT_FALSE(label_names(pkg, "python3-foo"));
    EXPECT_FALSE(label_names(pkg, "python3-foo.bar-1.2-3"));
}

TEST(LabelNames, EmptyPackageNamesNothing) {
    EXPECT_FALSE(label_names(InstalledLabel{}, ""));
    EXPECT_FALSE(label_names(InstalledLabel{}, "."));
    EXPECT_FALSE(label_names(InstalledLabel{}, "-"));
}

}  // namespace
}  // namespace sorvik
