// Mode "previewUninstall": what uninstallPkg would meet.
#pragma once

#include <string>

namespace sorvik {

class Reporter;

// Mode "previewUninstall".
void run_removal_preview(Reporter& report, const std::string& name);

}  // namespace sorvik
