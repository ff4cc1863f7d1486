#include "modes.h"

#include "changes/direct_install.h"
#include "changes/preview.h"
#include "changes/remove_reinstall.h"
#include "changes/repo_install.h"
#include "info/package_report.h"
#include "info/repo_report.h"

namespace sorvik {

void run_mode(const Args& ARGS, std::ostream& out) {
    if (!ARGS.mode) return;
    // The command line has already made sure each mode's input is present.
    const std::string& mode = *ARGS.mode;
    if (mode == "getMultiInfo") {
        get_multi_rpm_info(out, *ARGS.pkg_list);
    } else if (mode == "install") {
        install_package(out, *ARGS.pkgname, ARGS.isrepoerr);
    } else if (mode == "uninstallPkg") {
        remove_pkg(out, *ARGS.pkgname);
    } else if (mode == "reinstallPkg") {
        reinstallPkg(out, *ARGS.pkgname);
    } else if (mode == "rpmreadrpm") {
        get_rpm_info_via_rpm(out, *ARGS.pkg_list);
    } else if (mode == "rpminstallrpm") {
        install_package_via_rpm(out, *ARGS.pkgname);
    } else if (mode == "previewInstall") {
        preview_install(out, *ARGS.pkgname, ARGS.isrepoerr);
    } else if (mode == "previewUninstall") {
        preview_uninstall(out, *ARGS.pkgname);
    }
}

}  // namespace sorvik
