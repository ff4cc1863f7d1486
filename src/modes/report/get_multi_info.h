// Mode "getMultiInfo": the package report as the repositories see the files
// (in the libdnf module).
#pragma once

#include "modes/run.h"

namespace sorvik {

// The report for the operands as the package-management library reads the
// files, with the installed state it holds. Any failure of the library short
// of a file that cannot be added leaves the repositories unusable: the
// runner answers with the header-based report (rpmreadrpm) instead, so the
// front end always gets one whole report.
RepoOutcome get_multi_info(Run& run, Repositories& repositories);

}  // namespace sorvik
