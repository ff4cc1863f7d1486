// The mode table and the dispatch through it.
#include "modes.h"

#include "changes/direct_install.h"
#include "changes/preview.h"
#include "changes/remove_reinstall.h"
#include "info/header_report.h"
#include "repo_modes.h"

namespace sorvik {
namespace {

// Every mode, in the order the help lists them; a new mode is one more record.
// The command line has already made sure each mode's input is present.
const ModeRecord kModes[] = {
    {"getMultiInfo", ModeInput::PackageList,
     [](const Args& a, std::ostream& out) { run_repo_report(out, *a.pkg_list); },
     "report on -pkgs files as the repositories see them"},
    {"install", ModeInput::PackageName,
     [](const Args& a, std::ostream& out) { run_repo_install(out, *a.pkgname, a.isrepoerr); },
     "install the -pkgname file with its dependencies"},
    {"uninstallPkg", ModeInput::PackageName,
     [](const Args& a, std::ostream& out) { remove_pkg(out, *a.pkgname); },
     "remove the installed package named by -pkgname"},
    {"reinstallPkg", ModeInput::PackageName,
     [](const Args& a, std::ostream& out) { reinstallPkg(out, *a.pkgname); },
     "reinstall the -pkgname file with rpm"},
    {"rpmreadrpm", ModeInput::PackageList,
     [](const Args& a, std::ostream& out) { get_rpm_info_via_rpm(out, *a.pkg_list); },
     "report on -pkgs files from their headers alone"},
    {"rpminstallrpm", ModeInput::PackageName,
     [](const Args& a, std::ostream& out) { install_package_via_rpm(out, *a.pkgname); },
     "install the -pkgname file with rpm alone"},
    {"previewInstall", ModeInput::PackageName,
     [](const Args& a, std::ostream& out) {
         // pkgname must be set by now, since it is dereferenced without a test; isrepoerr is
         // handed on as it stands.
         run_repo_preview_install(out, *a.pkgname, a.isrepoerr);
     },
     "show what install of the -pkgname file would do"},
    {"previewUninstall", ModeInput::PackageName,
     [](const Args& a, std::ostream& out) { preview_uninstall(out, *a.pkgname); },
     "show what removing -pkgname would do"},
};

}  // namespace

// The span views kModes itself, which has static storage, so callers may keep it for the whole
// run.
std::span<const ModeRecord> mode_table() { return kModes; }

// Compares the keyword's text with each record in table order, so case and length must match:
// "Install" finds nothing. The result points into kModes and is not to be freed; it is null for an
// unknown keyword.
const ModeRecord* find_mode(std::string_view keyword) {
    for (const ModeRecord& m : kModes) {
        if (keyword == m.keyword) return &m;
    }
    return nullptr;
}

// Any input kind but PackageList yields "-pkgname", so a new kind needs its own case here.
const char* input_option(ModeInput input) {
    return input == ModeInput::PackageList ? "-pkgs" : "-pkgname";
}

// With mode "rpmreadrpm", find_mode returns the fifth record, whose lambda passes the dereferenced
// pkg_list to get_rpm_info_via_rpm. Each lambda picks its own fields from ARGS, so all records
// share one call form.
void run_mode(const Args& ARGS, std::ostream& out) {
    if (!ARGS.mode) return;
    if (const ModeRecord* m = find_mode(*ARGS.mode)) m->run(ARGS, out);
}

}  // namespace sorvik
