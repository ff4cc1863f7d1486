// Mode "previewUninstall": what uninstallPkg would meet.
#pragma once

#include "modes/run.h"

namespace sorvik {

// The installed packages the operand names and those that need them, as one
// line of JSON (formats/preview.h), changing nothing and running no rpm.
Verdict preview_uninstall(Run& run);

}  // namespace sorvik
