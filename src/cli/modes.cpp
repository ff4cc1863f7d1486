// The mode table and the dispatch through it.
#include "cli/modes.h"

#include "cli/module_door.h"
#include "common/events.h"
#include "common/standard_streams.h"
#include "modes/install/rpminstallrpm.h"
#include "modes/report/rpmreadrpm.h"
#include "formats/preview.h"
#include "modes/remove/uninstall_pkg.h"

namespace sorvik {
namespace {

// Every mode, in the order the help lists them; a new mode is one more record.
// The command line has already made sure each mode's input is present. The
// header report writes its finished text straight out, so that its runs make
// no C++ stream (see standard_streams.h).
const ModeRecord MODES[] = {
    {"getMultiInfo", ModeInput::PackageList, ModeEffect::Reads,
     [](const Args& a) { run_repo_report(standard_output(), *a.pkg_list); },
     "report on -pkgs files as the repositories see them"},
    {"install", ModeInput::PackageName, ModeEffect::Changes,
     [](const Args& a) {
         run_repo_install(standard_output(), *a.pkgname, a.repo_error, a.import_keys);
     },
     "install the -pkgname file with its dependencies"},
    {"uninstallPkg", ModeInput::PackageName, ModeEffect::Changes,
     [](const Args& a) { run_removal(standard_output(), *a.pkgname); },
     "remove the installed package named by -pkgname"},
    {"reinstallPkg", ModeInput::PackageName, ModeEffect::Changes,
     [](const Args& a) { run_reinstall(standard_output(), *a.pkgname); },
     "reinstall the -pkgname file with rpm"},
    {"rpmreadrpm", ModeInput::PackageList, ModeEffect::Reads,
     [](const Args& a) { run_header_report(write_standard_output, *a.pkg_list); },
     "report on -pkgs files from their headers alone"},
    {"rpminstallrpm", ModeInput::PackageName, ModeEffect::Changes,
     [](const Args& a) { run_direct_install(standard_output(), *a.pkgname); },
     "install the -pkgname file with rpm alone"},
    {"previewInstall", ModeInput::PackageName, ModeEffect::Reads,
     [](const Args& a) {
         run_repo_preview(standard_output(), *a.pkgname, a.repo_error, a.import_keys);
     },
     "show what install of the -pkgname file would do"},
    {"previewUninstall", ModeInput::PackageName, ModeEffect::Reads,
     [](const Args& a) { run_removal_preview(standard_output(), *a.pkgname); },
     "show what removing -pkgname would do"},
};

}  // namespace

std::span<const ModeRecord> mode_table() { return MODES; }

const ModeRecord* find_mode(std::string_view keyword) {
    for (const ModeRecord& m : MODES) {
        if (keyword == m.keyword) return &m;
    }
    return nullptr;
}

const char* input_option(ModeInput input) {
    return input == ModeInput::PackageList ? "-pkgs" : "-pkgname";
}

void run_mode(const Args& args) {
    const ModeRecord* m = args.mode ? find_mode(*args.mode) : nullptr;
    if (!m) {
        send_verdict(Result::Refused, {},
                     args.mode ? "no mode is called " + *args.mode : "no -mode given");
        return;
    }
    m->run(args);
}

}  // namespace sorvik
