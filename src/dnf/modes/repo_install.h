// Installation of one package file with its dependencies from the repositories.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace sorvik {

// Mode "install": installs the package file at `path` through the
// package-management library; hands over to the direct installation when
// `isrepoerr` is "true" or the repositories cannot be loaded.
void install_package(std::ostream& out, const std::string& path,
                     const std::optional<std::string>& isrepoerr);

}  // namespace sorvik
