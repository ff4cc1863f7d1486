// The resolver's failure message, as the package-management library words
// it, read as the problems it lists.
#pragma once

#include <string>
#include <vector>

namespace sorvik {

// The resolver's failure message split into its problems, each as install
// prints it (a problem's rules stay together, one per line); a message not
// in the resolver's form is one problem.
std::vector<std::string> split_problems(const std::string& message);

}  // namespace sorvik
