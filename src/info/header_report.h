// The header-based package report (mode "rpmreadrpm"), also the answer of
// getMultiInfo when the repositories cannot be used.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace sorvik {

// Mode "rpmreadrpm": the report for `pkg_list`, read from the files' headers,
// with the installed state from the installed-package database.
void get_rpm_info_via_rpm(std::ostream& out, const std::vector<std::string>& pkg_list);

}  // namespace sorvik
