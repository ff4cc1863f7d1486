// Installation of one package file with its dependencies from the repositories.
#pragma once

#include <set>
#include <string>

namespace sorvik {

class Reporter;

// Mode "install": installs the package file at `path` through the
// package-management library; hands over to the direct installation when
// the repositories cannot be loaded. `import_keys`: the fingerprints of the
// signing keys the caller agrees to import (-importkey).
void install_from_repositories(Reporter& report, const std::string& path,
                               const std::set<std::string>& import_keys = {});

}  // namespace sorvik
