// The mode table.
#include "modes/mode_table.h"

#include "modes/install/reinstall_pkg.h"
#include "modes/install/rpminstallrpm.h"
#include "modes/preview/preview_install.h"
#include "modes/preview/preview_uninstall.h"
#include "modes/remove/uninstall_pkg.h"
#include "modes/report/rpmreadrpm.h"

namespace sorvik {
namespace {

// Every mode, in the order the help lists them; a new mode is one more record.
const ModeRecord MODES[] = {
    {.keyword = "getMultiInfo",
     .input = ModeInput::PackageList,
     .effect = ModeEffect::Reads,
     .rpm = rpmreadrpm,
     .repositories = true,
     .fallback = "reading the package headers alone",
     .help = "report on -pkgs files as the repositories see them"},
    {.keyword = "install",
     .input = ModeInput::PackageName,
     .effect = ModeEffect::Changes,
     .rpm = rpminstallrpm,
     .repositories = true,
     .repo_error_skips = true,
     .fallback = "installing with rpm directly",
     .logged = true,
     .log_lines = true,
     .help = "install the -pkgname file with its dependencies"},
    {.keyword = "uninstallPkg",
     .input = ModeInput::PackageName,
     .effect = ModeEffect::Changes,
     .rpm = uninstall_pkg,
     .help = "remove the installed package named by -pkgname"},
    {.keyword = "reinstallPkg",
     .input = ModeInput::PackageName,
     .effect = ModeEffect::Changes,
     .rpm = reinstall_pkg,
     .help = "reinstall the -pkgname file with rpm"},
    {.keyword = "rpmreadrpm",
     .input = ModeInput::PackageList,
     .effect = ModeEffect::Reads,
     .rpm = rpmreadrpm,
     .help = "report on -pkgs files from their headers alone"},
    {.keyword = "rpminstallrpm",
     .input = ModeInput::PackageName,
     .effect = ModeEffect::Changes,
     .rpm = rpminstallrpm,
     .help = "install the -pkgname file with rpm alone"},
    {.keyword = "previewInstall",
     .input = ModeInput::PackageName,
     .effect = ModeEffect::Reads,
     .rpm = preview_install_direct,
     .repositories = true,
     .repo_error_skips = true,
     .help = "show what install of the -pkgname file would do"},
    {.keyword = "previewUninstall",
     .input = ModeInput::PackageName,
     .effect = ModeEffect::Reads,
     .rpm = preview_uninstall,
     .help = "show what removing -pkgname would do"},
};

}  // namespace

// The span views the static array without copying it, so records and pointers taken from it stay
// valid as long as the code that holds the table stays loaded.
std::span<const ModeRecord> mode_table() { return MODES; }

// Scans the records in table order and returns a pointer into the static array, which the caller
// must not free. An unknown keyword gives null, so callers check before use, as sorvik_module_run
// does. Keywords must stay distinct: of two equal ones, only the first record would ever be found.
const ModeRecord* find_mode(std::string_view keyword) {
    for (const ModeRecord& m : MODES) {
        // Compares whole text, case included: "install" passes over "getMultiInfo" and stops at
        // the second record, while "Install" or "install " matches none. Each record needs a
        // keyword that is not null, since the comparison reads it as a C string.
        if (keyword == m.keyword) return &m;
    }
    return nullptr;
}

// Whatever is not PackageList yields "-pkgname", so a third ModeInput would need its own branch
// here or be reported under the wrong option.
const char* input_option(ModeInput input) {
    return input == ModeInput::PackageList ? "-pkgs" : "-pkgname";
}

}  // namespace sorvik
