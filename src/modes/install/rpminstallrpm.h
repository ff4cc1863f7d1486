// Mode "rpminstallrpm": a package file installed by the rpm program alone.
#pragma once

#include "modes/run.h"

namespace sorvik {

// Installs the operand's package file with the rpm program and gives the
// verdict from the installed-package database. A file that the system's
// configuration refuses (run.config_refusal, where install falls back to
// this) is not handed to rpm: `cannot install PATH: TEXT`, then `install
// failed`.
Verdict rpminstallrpm(Run& run);

}  // namespace sorvik
