// The header-based package report (mode "rpmreadrpm"), also the answer of
// getMultiInfo when the repositories cannot be used.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace sorvik {

// Mode "rpmreadrpm": the report for `pkg_list`, read from the files' headers,
// with the installed state from the installed-package database. Given
// `repo_error_reason` (getMultiInfo's answer when the repositories are
// unusable), each parsed entry says why.
void run_header_report(std::ostream& out, const std::vector<std::string>& pkg_list,
                       std::string_view repo_error_reason = {});

// The same report handed to `write` in pieces, in order: the executable
// writes them straight to standard output, making no C++ stream.
void run_header_report(const std::function<void(std::string_view)>& write,
                       const std::vector<std::string>& pkg_list,
                       std::string_view repo_error_reason = {});

}  // namespace sorvik
