// The libdnf module's side of the boundary: its exported entry points, each
// running one repository mode.
#include "repo_module.h"

#include "changes/preview.h"
#include "changes/repo_install.h"
#include "info/repo_report.h"

// Keeps these symbols visible to the dynamic loader even if the module is compiled with hidden
// visibility.
#define SORVIK_EXPORT __attribute__((visibility("default")))

extern "C" SORVIK_EXPORT const char sorvik_module_version[] = SORVIK_VERSION;

// C linkage leaves the argument types out of the symbol name, so a mismatched signature would not
// show up when the symbol is looked up.
extern "C" SORVIK_EXPORT void sorvik_module_get_multi_rpm_info(
    std::ostream* out, const std::vector<std::string>* pkg_list) {
    sorvik::get_multi_rpm_info(*out, *pkg_list);
}

extern "C" SORVIK_EXPORT void sorvik_module_install_package(
    std::ostream* out, const std::string* path, const std::optional<std::string>* isrepoerr) {
    // All three pointers must be non-null: an absent `isrepoerr` is an empty optional, not a null
    // pointer.
    sorvik::install_package(*out, *path, *isrepoerr);
}

extern "C" SORVIK_EXPORT void sorvik_module_preview_install(
    std::ostream* out, const std::string* path, const std::optional<std::string>* isrepoerr) {
    sorvik::preview_install(*out, *path, *isrepoerr);
}
