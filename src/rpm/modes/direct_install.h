// Installation of one package file through the rpm program.
#pragma once

#include <iosfwd>
#include <string>

namespace sorvik {

// Mode "rpminstallrpm": installs the package file at `path` with the rpm
// program and gives the verdict from the installed-package database.
void install_package_via_rpm(std::ostream& out, const std::string& path);

}  // namespace sorvik
