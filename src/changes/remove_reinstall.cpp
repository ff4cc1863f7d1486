#include "changes/remove_reinstall.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ostream>

#include "pkgsys/rpm_header.h"
#include "pkgsys/rpm_tool.h"
#include "pkgsys/termination.h"

namespace sorvik {
namespace {

std::size_t installed_count(const std::string& name) {
    TransactionSet ts = new_transaction_set();
    return match_installed(name, ts.get()).count;
}

// Every occurrence of `from` in `text` replaced by `to`.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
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
    // Stopped while rpm ran: the verdict first, then end by the signal.
    end_if_termination_requested(out);
}

void reinstallPkg(std::ostream& out, const std::string& path) {
    out << "reinstalling " << path << "\n";
    out.flush();
    ToolRun run;
    // rpm gets the very file whose type is checked here, through a descriptor
    // that holds it without opening it (O_PATH): a path replaced meanwhile by
    // a FIFO or an endless device, on which rpm would block, cannot reach
    // rpm. A path that names nothing goes to rpm as given, for rpm's words.
    OpenFile file(open(path.c_str(), O_PATH | O_CLOEXEC));
    struct stat st {};
    const bool special = file && (fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode));
    std::optional<std::string> operand = rpm_file_operand(path);
    std::string fd_path;
    if (file && !special && fcntl(file.fd(), F_SETFD, 0) == 0) {
        fd_path = "/proc/self/fd/" + std::to_string(file.fd());
        operand = fd_path;
    }
    if (special) {
        out << "cannot reinstall " << path << ": not a regular file\n";
    } else if (operand) {
        run = run_rpm_tool(out, {"-iv", "--reinstall", "--force", "--", *operand},
                           ToolOutput::Captured);
        // rpm names the file by the descriptor: show the path the user gave.
        if (!fd_path.empty()) {
            replace_all(run.out, fd_path, path);
            replace_all(run.err, fd_path, path);
        }
    } else {
        out << "cannot pass this path to rpm\n";
    }
    if (!run.out.empty()) out << run.out << "\n";
    if (!run.err.empty()) out << run.err << "\n";
    // rpm's error text alone would miss a child that failed silently, was
    // killed, or never started.
    bool failed = run.err.find("error") != std::string::npos || !run.succeeded();
    out << (failed ? "failed" : "success") << "\n";
    // Stopped while rpm ran: the verdict first, then end by the signal.
    end_if_termination_requested(out);
}

}  // namespace sorvik
