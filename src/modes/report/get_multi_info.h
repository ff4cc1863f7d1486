// The package report built from the repository context.
#pragma once

#include <string>
#include <vector>

namespace sorvik {

class Reporter;

// Mode "getMultiInfo": the report for `pkg_list` as the package-management
// library sees the files; the header-based report when the repositories
// cannot be loaded.
void report_from_repositories(Reporter& report, const std::vector<std::string>& pkg_list);

}  // namespace sorvik
