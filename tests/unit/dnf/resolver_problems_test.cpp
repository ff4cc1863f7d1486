/*
 * Checks how split_problems turns a resolver's message into one string for each problem, with the
 * details on lines of their own.
 */
#include "dnf/resolver_problems.h"

#include <gtest/gtest.h>

namespace sorvik {
namespace {

TEST(SplitProblems, ResolverForms) {
    struct Case {
        const char* message;
        std::vector<std::string> problems;
    };
    // The summary line, the "Problem 1: " headings and the "  - " marks fall away, so the second
    // message gives "a\nb" and "c". A message without that form comes back whole as one problem,
    // and an empty one gives no problems.
    const Case cases[] = {
        {"Could not depsolve transaction; 1 problem detected:\n Problem: conflicting requests\n"
         "  - nothing provides protobase >= 1.0 needed by needsbase-1.0-1.noarch\n",
         {"conflicting requests\nnothing provides protobase >= 1.0 needed by "
          "needsbase-1.0-1.noarch"}},
        {"Could not depsolve transaction; 2 problems detected:\n Problem 1: a\n  - b\n"
         " Problem 2: c\n",
         {"a\nb", "c"}},
        {"cannot prepare the transaction", {"cannot prepare the transaction"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(split_problems(c.message), c.problems);
    }
}

}  // namespace
}  // namespace sorvik
