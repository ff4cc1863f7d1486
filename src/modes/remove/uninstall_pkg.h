// Removal of an installed package and reinstallation of a package file.
#pragma once

#include <string>

namespace sorvik {

class Reporter;

// Mode "uninstallPkg": removes the installed package `name` with the rpm program.
void run_removal(Reporter& report, const std::string& name);

// Mode "reinstallPkg": reinstalls the package file at `path` with the rpm program.
void run_reinstall(Reporter& report, const std::string& path);

}  // namespace sorvik
