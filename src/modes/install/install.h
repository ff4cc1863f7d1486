// Mode "install": a package file installed with its dependencies from the
// repositories (in the libdnf module).
#pragma once

#include "modes/run.h"

namespace sorvik {

// Installs the operand's package file through the package-management
// library, importing first the signing keys the caller agrees to
// (run.import_keys, -importkey); the verdict from the rpm database. Where
// the repositories cannot be loaded, the runner falls back to rpminstallrpm.
RepoOutcome install(Run& run, Repositories& repositories);

}  // namespace sorvik
