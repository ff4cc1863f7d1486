#include "changes/direct_install.h"

#include <fcntl.h>

#include <algorithm>
#include <ostream>

#include "pkgsys/rpm_header.h"
#include "pkgsys/rpm_tool.h"
#include "pkgsys/termination.h"

namespace sorvik {

void install_package_via_rpm(std::ostream& out, const std::string& path) {
    // The file stays open until rpm is done, and rpm reads it through that
    // descriptor: a path replaced meanwhile cannot get another package
    // installed under a verdict about this one.
    OpenFile file = open_package_file(path);
    std::string name, nvra;
    {
        TransactionSet ts = new_transaction_set();
        HeaderPtr header = read_rpm_header(file, path, ts.get());
        if (!header) {
            out << "unknown error occor\n"
                << "install failed\n";
            out.flush();
            return;
        }
        name = header_facts(header.get()).name;
        nvra = format_nvra(header.get());
    }  // the header's transaction set is closed before rpm runs

    out << "installing " << path << "\n";
    out.flush();
    // Only this descriptor is left open across the exec; its /proc name holds
    // no character that rpm would split or expand.
    if (fcntl(file.fd(), F_SETFD, 0) == 0) {
        // rpm's exit status is not looked at: the database tells what happened.
        run_rpm_tool(out, {"-ivp", "--", "/proc/self/fd/" + std::to_string(file.fd())},
                     ToolOutput::Inherited);
    } else {
        out << "cannot pass this file to rpm\n";
    }

    // Another arch, an installonly package or an older version left beside
    // the new one may share the name: the file's own NVRA decides.
    TransactionSet ts = new_transaction_set();
    InstalledMatches matches = match_installed(name, ts.get());
    bool installed = std::any_of(matches.headers.begin(), matches.headers.end(),
                                 [&](const HeaderPtr& h) { return format_nvra(h.get()) == nvra; });
    if (installed) {
        out << "installed " << nvra << "\n"
            << "install success\n";
    } else {
        out << "install failed\n";
    }
    out.flush();
    // Stopped while rpm ran: rpm was told too and has ended; the verdict
    // above says what it left, and now we end by the signal.
    end_if_termination_requested(out);
}

}  // namespace sorvik
