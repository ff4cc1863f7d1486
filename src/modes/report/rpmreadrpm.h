// Mode "rpmreadrpm": the package report from the files' headers alone.
#pragma once

#include "modes/run.h"

namespace sorvik {

// The report for the operands, read from the files' headers, with the
// installed state from the installed-package database, written out in
// pieces as it is made. Also getMultiInfo's answer where the repositories
// cannot be used: each parsed entry then says why (run.unusable).
Verdict rpmreadrpm(Run& run);

}  // namespace sorvik
