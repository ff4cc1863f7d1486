// The header-based package report (mode "rpmreadrpm"), also the answer of
// getMultiInfo when the repositories cannot be used.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sorvik {

class Reporter;

// Mode "rpmreadrpm": the report for `pkg_list`, read from the files' headers,
// with the installed state from the installed-package database, written out
// in pieces as it is made. Given `repo_error_reason` (getMultiInfo's answer
// when the repositories are unusable), each parsed entry says why.
void run_header_report(Reporter& report, const std::vector<std::string>& pkg_list,
                       std::string_view repo_error_reason = {});

}  // namespace sorvik
