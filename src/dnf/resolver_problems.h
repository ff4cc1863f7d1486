// The resolver's failure message, as the package-management library words
// it, read as the problems it lists.
#pragma once

#include <string>
#include <vector>

#include "common/problem.h"

namespace sorvik {

// The resolver's failure message split into its problems, each as install
// prints it (a problem's rules stay together, one per line); a message not
// in the resolver's form is one problem.
std::vector<std::string> split_problems(const std::string& message);

// The kind of one problem of split_problems, by the rules it names. The
// library gives the resolver's problems as text alone, from a fixed set of
// its own sentences: this is the one place that reads them.
ProblemKind resolver_problem_kind(const std::string& problem);

// split_problems, each problem with its kind.
std::vector<Problem> resolver_problems(const std::string& message);

}  // namespace sorvik
