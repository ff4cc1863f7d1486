#include "dnf/resolver_problems.h"

#include <gtest/gtest.h>

namespace sorvik {
namespace {

TEST(SplitProblems, ResolverForms) {
    struct Case {
        const char* message;
        std::vector<std::string> problems;
    };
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

TEST(ResolverProblems, KindsByTheRulesNamed) {
    struct Case {
        const char* problem;
        ProblemKind kind;
    };
    const Case cases[] = {
        {"conflicting requests\nnothing provides dep1 needed by top1-1.0-1.noarch",
         ProblemKind::MissingDependency},
        {"package needsbase-1.0-1.noarch requires protobase >= 1.0, but none of the providers can "
         "be installed\npackage protobase-2.0-1.noarch is filtered out by exclude filtering",
         ProblemKind::Excluded},
        {"package conflicta-1.0-1.noarch conflicts with conflictb provided by "
         "conflictb-1.0-1.noarch",
         ProblemKind::Conflict},
        {"cannot prepare the transaction", ProblemKind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        EXPECT_EQ(resolver_problem_kind(c.problem), c.kind);
    }
}

}  // namespace
}  // namespace sorvik
