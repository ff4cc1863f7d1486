#include "changes/remove_reinstall.h"

#include <sys/stat.h>

#include <ostream>

#include "pkgsys/rpm_header.h"
#include "pkgsys/rpm_tool.h"

namespace sorvik {
namespace {

std::size_t installed_count(const std::string& name) {
    TransactionSet ts = new_transaction_set();
    return match_installed(name, ts.get()).count;
}

// Whether `path` exists as something other than a regular file (after
// symbolic links); checked without opening it, as opening a FIFO could block.
bool names_special_file(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace

void remove_pkg(std::ostream& out, const std::string& name) {
    out << "uninstalling " << name << "\n";
    out.flush();
    // rpm -e takes a name first, but when no package has exactly that name it
    // reads the operand as name-version-release.arch and would remove some
    // other package ("demo-1.0" removes demo 1.0). So rpm only ever gets a
    // name that is installed; one that is not needs no removal.
    if (installed_count(name) > 0) {
        run_rpm_tool(out, {"-ev", "--", name}, ToolOutput::Inherited);
    }
    out << (installed_count(name) == 0 ? "uninstall success" : "uninstall failed") << "\n";
    out.flush();
}

void reinstallPkg(std::ostream& out, const std::string& path) {
    out << "reinstalling " << path << "\n";
    out.flush();
    ToolRun run;
    std::optional<std::string> operand = rpm_file_operand(path);
    if (names_special_file(path)) {
        // rpm would block reading a FIFO or an endless device: no child.
        out << "cannot reinstall " << path << ": not a regular file\n";
    } else if (operand) {
        run = run_rpm_tool(out, {"-iv", "--reinstall", "--force", "--", *operand},
                           ToolOutput::Captured);
    } else {
        out << "cannot pass this path to rpm\n";
    }
    if (!run.out.empty()) out << run.out << "\n";
    if (!run.err.empty()) out << run.err << "\n";
    // rpm's error text alone would miss a child that failed silently, was
    // killed, or never started.
    bool failed = run.err.find("error") != std::string::npos || !run.succeeded();
    out << (failed ? "failed" : "success") << "\n";
}

}  // namespace sorvik
