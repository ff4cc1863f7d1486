// Installation of one package file with its dependencies from the repositories.
#pragma once

#include <iosfwd>
#include <string>

namespace sorvik {

// Mode "install": installs the package file at `path` through the
// package-management library; hands over to the direct installation when
// the repositories cannot be loaded.
void install_from_repositories(std::ostream& out, const std::string& path);

}  // namespace sorvik
