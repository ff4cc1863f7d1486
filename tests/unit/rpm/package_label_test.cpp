/*
 * Checks which operands name a given package, when two labels are equal, and which package names
 * an operand could contain. The labels and operands are literals, and the candidate lists are
 * compared in order as well as in content.
 */
#include "rpm/package_label.h"

#include <gtest/gtest.h>

namespace {

using sorvik::PackageLabel;

TEST(LabelNames, AcceptsRpmsLabelFormsExactly) {
    const PackageLabel plain{"alpha", std::nullopt, "1.0", "1", "noarch"};
    const PackageLabel epoch{"alpha", 2, "1.0", "1", "x86_64"};
    // With a dash inside the name, splitting an operand at its first dash would wrongly give the
    // name alpha.
    const PackageLabel dashed{"alpha-tools", std::nullopt, "1.0", "1", "noarch"};
    struct Case {
        const PackageLabel& package;
        const char* operand;
        bool names;
    } cases[] = {
        {plain, "alpha-1.0", true},
        {plain, "alpha-1.0-1", true},
        {plain, "alpha-1.0-1.noarch", true},
        {plain, "alpha.noarch", true},
        {plain, "alpha-0:1.0-1", true},
        {plain, "alpha-0:1.0-1.noarch", true},
        {plain, "alpha", false},  // the bare name is matched by name, not here
        {plain, "alpha-1", false},
        {plain, "alpha-1.0-1.x86_64", false},
        {plain, "alpha-1.0-2", false},
        {plain, "alpha-1.*", false},  // no patterns
        {plain, "alpha-1.0-1.noarch ", false},
        {epoch, "alpha-2:1.0-1.x86_64", true},
        {epoch, "alpha-2:1.0", true},
        {epoch, "alpha-1.0-1", true},  // rpm matches a label without its epoch too
        {epoch, "alpha-0:1.0-1", false},
        {epoch, "alpha-1:1.0-1", false},
        {dashed, "alpha-tools-1.0-1", true},
        {dashed, "alpha-tools.noarch", true},
        {dashed, "alpha-tools", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sorvik::label_names(c.package, c.operand), c.names) << c.operand;
}

TEST(PackageLabel, NoEpochIsEpochZero) {
    const PackageLabel none{"alpha", std::nullopt, "1.0", "1", "noarch"};
    const PackageLabel zero{"alpha", 0, "1.0", "1", "noarch"};
    const PackageLabel one{"alpha", 1, "1.0", "1", "noarch"};
    EXPECT_EQ(none, zero);
    EXPECT_EQ(zero, none);
    EXPECT_NE(none, one);
    // The parentheses keep the commas inside the braces from splitting the macro's arguments. The
    // epochs are equal here, so the architecture alone makes the difference.
    EXPECT_NE(zero, (PackageLabel{"alpha", 0, "1.0", "1", "x86_64"}));
}

// The dot inside 1.0 is a cut as well, which is how alpha-tools-1 comes into the list.
TEST(CandidateNames, EveryPrefixBeforeADashOrDotLongestFirst) {
    EXPECT_EQ(
        sorvik::candidate_names("alpha-tools-1.0-1.noarch"),
        (std::vector<std::string>{"alpha-tools-1.0-1.noarch", "alpha-tools-1.0-1",
                                  "alpha-tools-1.0", "alpha-tools-1", "alpha-tools", "alpha"}));
    EXPECT_EQ(sorvik::candidate_names("alpha"), (std::vector<std::string>{"alpha"}));
    // A cut at the leading dash would leave an empty name, which is not offered; the whole operand
    // stays.
    EXPECT_EQ(sorvik::candidate_names("-x"), (std::vector<std::string>{"-x"}));
}

}  // namespace
