// The mode table and the dispatch through it.
#include "modes/mode_table.h"

#include <unistd.h>

#include "cli/module_door.h"
#include "common/events.h"
#include "modes/install/rpminstallrpm.h"
#include "modes/preview/preview_uninstall.h"
#include "modes/remove/uninstall_pkg.h"
#include "modes/report/rpmreadrpm.h"
#include "report/plain_text.h"
#include "report/reporter.h"

namespace sorvik {
namespace {

// Runs `mode` with the run's reporter: the plain text (with the log records
// where `log_lines`), and the events.
template <typename Mode>
void reported(bool log_lines, Mode mode) {
    PlainText text(log_lines, isatty(STDOUT_FILENO));
    Reporter report(text);
    mode(report);
}

// Every mode, in the order the help lists them; a new mode is one more record.
// The command line has already made sure each mode's input is present.
const ModeRecord MODES[] = {
    {"getMultiInfo", ModeInput::PackageList, ModeEffect::Reads,
     [](const Args& a) { reported(false, [&](Reporter& r) { run_repo_report(r, *a.pkg_list); }); },
     "report on -pkgs files as the repositories see them"},
    {"install", ModeInput::PackageName, ModeEffect::Changes,
     [](const Args& a) {
         reported(true, [&](Reporter& r) {
             run_repo_install(r, *a.pkgname, a.repo_error, a.import_keys);
         });
     },
     "install the -pkgname file with its dependencies"},
    {"uninstallPkg", ModeInput::PackageName, ModeEffect::Changes,
     [](const Args& a) { reported(false, [&](Reporter& r) { run_removal(r, *a.pkgname); }); },
     "remove the installed package named by -pkgname"},
    {"reinstallPkg", ModeInput::PackageName, ModeEffect::Changes,
     [](const Args& a) { reported(false, [&](Reporter& r) { run_reinstall(r, *a.pkgname); }); },
     "reinstall the -pkgname file with rpm"},
    {"rpmreadrpm", ModeInput::PackageList, ModeEffect::Reads,
     [](const Args& a) {
         reported(false, [&](Reporter& r) { run_header_report(r, *a.pkg_list); });
     },
     "report on -pkgs files from their headers alone"},
    {"rpminstallrpm", ModeInput::PackageName, ModeEffect::Changes,
     [](const Args& a) {
         reported(false, [&](Reporter& r) { run_direct_install(r, *a.pkgname); });
     },
     "install the -pkgname file with rpm alone"},
    {"previewInstall", ModeInput::PackageName, ModeEffect::Reads,
     [](const Args& a) {
         reported(false, [&](Reporter& r) {
             run_repo_preview(r, *a.pkgname, a.repo_error, a.import_keys);
         });
     },
     "show what install of the -pkgname file would do"},
    {"previewUninstall", ModeInput::PackageName, ModeEffect::Reads,
     [](const Args& a) {
         reported(false, [&](Reporter& r) { run_removal_preview(r, *a.pkgname); });
     },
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
