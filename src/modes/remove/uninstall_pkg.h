// Removal of an installed package and reinstallation of a package file.
#pragma once

#include <iosfwd>
#include <string>

namespace sorvik {

// Mode "uninstallPkg": removes the installed package `name` with the rpm program.
void run_removal(std::ostream& out, const std::string& name);

// Mode "reinstallPkg": reinstalls the package file at `path` with the rpm program.
void run_reinstall(std::ostream& out, const std::string& path);

}  // namespace sorvik
