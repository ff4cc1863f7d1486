// previewInstall without the repositories: what the direct installation
// (rpminstallrpm) would do.
#pragma once

#include <string>

#include "modes/install/rpminstallrpm.h"

namespace sorvik {

class Reporter;

// The direct installation's preview: the file alone, with rpm's dependency
// check. `repo_error_reason`: why the repositories were unusable, empty when
// they were not tried. A file that `refuse` refuses has that refusal as its
// one problem, as the direct installation refuses it before rpm runs.
void run_direct_preview(Reporter& report, const std::string& path,
                        const std::string& repo_error_reason = {},
                        const ConfigRefusal& refuse = {});

}  // namespace sorvik
