// The repository modes as the sorvik executable sees them: each loads the
// libdnf module (sorvik-dnf.so) on first use and runs its entry point, or
// falls back as when the repositories cannot be loaded. The module's own side
// is dnf/module.{h,cpp}. The module writes to standard output itself, `out`
// and the standard streams being flushed first: `out` is standard output
// whenever the module is used; it receives only the fallbacks' output.
#pragma once

#include <string>
#include <vector>

namespace sorvik {

class Reporter;

// getMultiInfo; without the module, the header-based report.
void run_repo_report(Reporter& report, const std::vector<std::string>& pkg_list);

// install; with `repo_error` (-isrepoerr true) or without the module, the
// direct installation. `import_keys`: the fingerprints of -importkey.
void run_repo_install(Reporter& report, const std::string& path, bool repo_error,
                      const std::vector<std::string>& import_keys = {});

// previewInstall; with `repo_error` or without the module, the direct
// installation's preview.
void run_repo_preview(Reporter& report, const std::string& path, bool repo_error,
                      const std::vector<std::string>& import_keys = {});

}  // namespace sorvik
