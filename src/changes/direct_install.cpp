#include "changes/direct_install.h"

#include <algorithm>
#include <ostream>

#include "pkgsys/rpm_header.h"
#include "pkgsys/rpm_tool.h"

namespace sorvik {

void install_package_via_rpm(std::ostream& out, const std::string& path) {
    std::string name, nvra;
    {
        std::optional<PackageHeader> package = read_rpm_header(path);
        if (!package) {
            out << "unknown error occor\n"
                << "install failed\n";
            out.flush();
            return;
        }
        name = header_facts(package->header.get()).name;
        nvra = format_nvra(package->header.get());
    }  // the header's transaction set is closed before rpm runs

    out << "installing " << path << "\n";
    out.flush();
    std::optional<std::string> operand = rpm_file_operand(path);
    if (operand) {
        // rpm's exit status is not looked at: the database tells what happened.
        run_rpm_tool(out, {"-ivp", "--", *operand}, ToolOutput::Inherited);
    } else {
        out << "cannot pass this path to rpm\n";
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
}

}  // namespace sorvik
