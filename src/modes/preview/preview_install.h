// Mode "previewInstall": what install of a package file would do, as one
// line of JSON (formats/preview.h), changing nothing.
#pragma once

#include "modes/run.h"

namespace sorvik {

// What install would do with the operand's file, as the repositories
// resolve it (in the libdnf module); the repositories unusable by the rule
// that makes install fall back, the runner answers with
// preview_install_direct instead.
RepoOutcome preview_install(Run& run, Repositories& repositories);

// What the direct installation (rpminstallrpm) would do: the file alone,
// with rpm's dependency check, and where it follows unusable repositories
// (run.unusable) their reason and the one refusal of the system's
// configuration, if any (run.config_refusal), as install's fallback refuses
// the file before rpm runs.
Verdict preview_install_direct(Run& run);

}  // namespace sorvik
