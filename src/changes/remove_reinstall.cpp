#include "changes/remove_reinstall.h"

#include <fcntl.h>
#include <rpm/header.h>
#include <rpm/rpmtag.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <vector>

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

// The package a file holds and the database records of its installed copies
// (same name-version-release.arch). An installation writes a new record, and
// record numbers are not used again.
struct InstalledCopies {
    std::string name, nvra;
    std::vector<unsigned int> records;
};

std::vector<unsigned int> installed_records(const std::string& name, const std::string& nvra) {
    TransactionSet ts = new_transaction_set();
    std::vector<unsigned int> records;
    for (const HeaderPtr& h : match_installed(name, ts.get()).headers)
        if (format_nvra(h.get()) == nvra) records.push_back(headerGetInstance(h.get()));
    return records;
}

// Absent when the file's header cannot be read (rpm will say why).
std::optional<InstalledCopies> installed_copies(const OpenFile& file, const std::string& path) {
    // The checked regular file itself, opened through its O_PATH handle.
    OpenFile readable(
        open(("/proc/self/fd/" + std::to_string(file.fd())).c_str(), O_RDONLY | O_CLOEXEC));
    TransactionSet ts = new_transaction_set();
    HeaderPtr header = read_rpm_header(readable, path, ts.get());
    if (!header) return std::nullopt;
    InstalledCopies copies;
    const char* name = headerGetString(header.get(), RPMTAG_NAME);
    copies.name = name ? name : "";
    copies.nvra = format_nvra(header.get());
    copies.records = installed_records(copies.name, copies.nvra);
    return copies;
}

// Exactly one copy is installed now, and its record was written after `before`.
bool reinstalled_since(const InstalledCopies& before) {
    const auto now = installed_records(before.name, before.nvra);
    return now.size() == 1 && std::find(before.records.begin(), before.records.end(),
                                        now.front()) == before.records.end();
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
    // rpm.
    OpenFile file(open(path.c_str(), O_PATH | O_CLOEXEC));
    const int open_error = errno;
    struct stat st {};
    const bool special = file && (fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode));
    std::optional<std::string> operand = rpm_file_operand(path);
    std::string fd_path;
    if (file && !special && fcntl(file.fd(), F_SETFD, 0) == 0) {
        fd_path = "/proc/self/fd/" + std::to_string(file.fd());
        operand = fd_path;
    }
    std::optional<InstalledCopies> before;
    if (special) {
        out << "cannot reinstall " << path << ": not a regular file\n";
    } else if (!operand) {
        out << "cannot pass this path to rpm\n";
    } else if (!file) {
        // Nothing there to reinstall: said in rpm's words, without handing
        // rpm a path that a FIFO could take before rpm opens it.
        run.err = "error: open of " + path + " failed: " + std::strerror(open_error);
    } else {
        before = installed_copies(file, path);
        run = run_rpm_tool(out, {"-iv", "--reinstall", "--force", "--", *operand},
                           ToolOutput::Captured);
        // rpm names the file by the descriptor: show the path the user gave.
        if (!fd_path.empty()) {
            replace_all(run.out, fd_path, path);
            replace_all(run.err, fd_path, path);
        }
    }
    if (!run.out.empty()) out << run.out << "\n";
    if (!run.err.empty()) out << run.err << "\n";
    // rpm's error text alone would miss a child that failed silently, was
    // killed, or never started.
    bool cut_short = !run.succeeded();
    // A termination signal sorvik passed on stops rpm only once its
    // transaction is over: the database then tells whether the
    // reinstallation took place.
    if (cut_short && run.started && termination_requested() != 0 && before &&
        reinstalled_since(*before))
        cut_short = false;
    const bool failed = run.err.find("error") != std::string::npos || cut_short;
    out << (failed ? "failed" : "success") << "\n";
    // Stopped while rpm ran: the verdict first, then end by the signal.
    end_if_termination_requested(out);
}

}  // namespace sorvik
