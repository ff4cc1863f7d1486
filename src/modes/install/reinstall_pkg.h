// Mode "reinstallPkg": a package file reinstalled by the rpm program.
#pragma once

#include "modes/run.h"

namespace sorvik {

// Reinstalls the operand's package file with the rpm program; the verdict
// from the database and from what rpm says.
Verdict reinstall_pkg(Run& run);

}  // namespace sorvik
