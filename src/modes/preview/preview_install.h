// previewInstall through the repositories, in the libdnf module.
#pragma once

#include <set>
#include <string>

namespace sorvik {

class Reporter;

// Mode "previewInstall": what install would do with the file, as the
// repositories resolve it; when they cannot be set up or loaded (the rule
// that makes install fall back), what the direct installation would do.
// `import_keys`: the fingerprints install would be given to import.
void preview_from_repositories(Reporter& report, const std::string& path,
                               const std::set<std::string>& import_keys = {});

}  // namespace sorvik
