// Mode "uninstallPkg": an installed package removed by the rpm program.
#pragma once

#include "modes/run.h"

namespace sorvik {

// Removes the installed package the operand names (by name, or by one of
// rpm's label forms) with the rpm program, unless the system protects it;
// the verdict from the installed-package database.
Verdict uninstall_pkg(Run& run);

}  // namespace sorvik
