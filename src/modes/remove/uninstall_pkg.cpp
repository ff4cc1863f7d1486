// Modes "uninstallPkg" and "reinstallPkg", both run by the rpm program; the
// verdicts come from the database.
#include "modes/remove/uninstall_pkg.h"

#include <rpm/header.h>
#include <rpm/rpmtag.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "common/standard_streams.h"
#include "common/termination.h"
#include "common/utf8.h"
#include "report/reporter.h"
#include "rpm/package_file.h"
#include "rpm/package_file_check.h"
#include "rpm/protected_packages.h"
#include "rpm/rpm_header.h"
#include "rpm/rpm_tool.h"

namespace sorvik {
namespace {

// How many installed packages `operand` names; absent when the database
// cannot be read.
std::optional<std::size_t> installed_count(const std::string& operand) {
    TransactionSet ts = new_transaction_set();
    const auto named = installed_named_by(operand, ts.get());
    if (!named) return std::nullopt;
    return named->size();
}

// What `operand` names and whether the system protects any of it.
struct RemovalTarget {
    std::size_t count = 0;
    std::vector<Problem> refusals;  // the protection's, one line each
};

// Absent when the database cannot be read.
std::optional<RemovalTarget> removal_target(const std::string& operand) {
    TransactionSet ts = new_transaction_set();
    const auto named = installed_named_by(operand, ts.get());
    if (!named) return std::nullopt;
    RemovalTarget target;
    target.count = named->size();
    if (!named->empty())
        target.refusals = protection_problems(operand, removal_protection(*named, ts.get()));
    return target;
}

// The package a file holds and the database records of its installed copies.
struct InstalledCopies {
    PackageLabel label;
    std::string nvra;
    std::vector<unsigned int> records;
    bool source = false;  // a source package: nothing rpm would install
};

// Absent when the file's header cannot be read.
std::optional<InstalledCopies> installed_copies(const UniqueFd& file, const std::string& path) {
    // The checked regular file itself, opened through its O_PATH handle.
    UniqueFd readable = reopen_for_reading(file.get());
    // A kernel interface file may block the read for good; an endless file
    // would be digested for minutes.
    if (!readable || package_file_refusal(readable.get())) return std::nullopt;
    TransactionSet ts = new_transaction_set();
    HeaderPtr header = read_rpm_header(readable, path, ts.get());
    if (!header) return std::nullopt;
    InstalledCopies copies;
    copies.label = package_label(header.get());
    copies.nvra = format_nvra(header.get());
    copies.records = installed_records(copies.label).value_or(std::vector<unsigned int>{});
    copies.source = is_source_package(header.get());
    return copies;
}

// Whether a text passed on in pieces held a word, also across two pieces.
class WordWatch {
  public:
    explicit WordWatch(std::string_view word) : word_(word) {}
    void take(std::string_view piece) {
        if (seen_) return;
        const std::string joined = tail_ + std::string(piece);
        seen_ = joined.find(word_) != std::string::npos;
        tail_ = joined.substr(joined.size() - std::min(joined.size(), word_.size() - 1));
    }
    bool seen() const { return seen_; }

  private:
    std::string_view word_;
    std::string tail_;  // the end of what came, too short to hold the word
    bool seen_ = false;
};

// Exactly one copy is installed now, and its record was written after `before`.
bool reinstalled_since(const InstalledCopies& before) {
    const auto now = installed_records(before.label).value_or(std::vector<unsigned int>{});
    return now.size() == 1 && std::find(before.records.begin(), before.records.end(),
                                        now.front()) == before.records.end();
}

}  // namespace

void run_removal(Reporter& report, const std::string& name) {
    // Held from here until the verdict is out: stopped meanwhile, sorvik
    // still says what the database holds, then ends by the signal.
    DeferredTermination termination;
    report.line("uninstalling " + one_line(name));
    // rpm -e takes a name, and when no package has exactly that name it reads
    // the operand as a label (N-V, N-V-R, N-V-R.A, N.A, with or without an
    // epoch). sorvik decides from the database what the operand names, by
    // exact comparison, and runs rpm only when it names something: rpm never
    // gets an operand that would name nothing here yet something to rpm.
    const std::optional<RemovalTarget> before = removal_target(name);
    Result failure = Result::Failed;
    std::string why_not;
    if (before && !before->refusals.empty()) {
        // What the system protects is refused before rpm runs, as dnf
        // refuses it (rpm -e would remove it).
        failure = Result::Refused;
        for (const Problem& refusal : before->refusals) {
            report.line(one_line(refusal.text));
            why_not += (why_not.empty() ? "" : "; ") + refusal.text;
        }
    } else if (before && before->count > 0) {
        report.phase("transaction");
        run_rpm_tool(standard_output(), {"-ev", "--", name}, report.rpm_output());
        const std::optional<std::size_t> after = installed_count(name);
        if (!after)
            why_not = "cannot read the rpm database";
        else if (*after > 0)
            why_not = "afterwards the rpm database still names " + std::to_string(*after) +
                      " installed package(s) by it";
    } else if (!before) {
        // (Nothing installed by that name or label: nothing to remove.)
        report.line("cannot read the rpm database");
        why_not = "cannot read the rpm database";
    }
    if (why_not.empty())
        report.verdict({Result::Success, "uninstall success", ""});
    else
        report.verdict({failure, "uninstall failed", why_not});
    end_if_termination_requested();
}

void run_reinstall(Reporter& report, const std::string& path) {
    DeferredTermination termination;  // held until the verdict is out
    const std::string shown = one_line(path);
    report.line("reinstalling " + shown);
    ToolRun run;
    // rpm's error text is looked at for the verdict: rpm says "error" where
    // its exit status may not tell.
    WordWatch error_word("error");
    // rpm gets the very file whose type is checked here, through a descriptor
    // that holds it without opening it (O_PATH): a path replaced meanwhile by
    // a FIFO or an endless device, on which rpm would block, cannot reach
    // rpm.
    const PathHandle looked = look_up_path(path);
    const UniqueFd& file = looked.handle;
    const bool special = file && !looked.regular();
    std::optional<InstalledCopies> before;
    if (file && !special) before = installed_copies(file, path);
    // Where rpm is not run: the verdict's result and reason.
    Result refusal = Result::Failed;
    std::string why_not;
    if (special) {
        report.line("cannot reinstall " + shown + ": not a regular file");
        refusal = Result::Refused;
        why_not = "not a regular file";
    } else if (!file) {
        // Nothing there to reinstall: said in rpm's words, without handing
        // rpm a path that a FIFO could take before rpm opens it.
        report.line(concat({"error: open of ", shown, " failed: ", std::strerror(looked.error)}));
        refusal = Result::LoadError;
        why_not = std::strerror(looked.error);
    } else if (!before) {
        // rpm would read any other file as a list of packages to install.
        report.line("cannot reinstall " + shown + ": not a readable package file");
        refusal = Result::LoadError;
        why_not = "not a readable package file";
    } else if (before->source) {
        report.line(concat({"cannot reinstall ", shown, ": ", SOURCE_PACKAGE_REFUSAL}));
        refusal = Result::Refused;
        why_not = SOURCE_PACKAGE_REFUSAL;
    } else if (const auto fd_path = hand_over(file); !fd_path) {
        report.line("cannot pass this file to rpm");
        why_not = "cannot pass this file to rpm";
    } else {
        // Both of rpm's streams go to standard output as rpm writes them, its
        // error text watched on the way; rpm names the file by the
        // descriptor, its output shows the path given.
        const LineSink to_out = sink_to(standard_output());
        report.about(before->nvra);
        const ToolOutput output{report.relayed("stdout", to_out),
                                report.relayed("stderr",
                                               [&](std::string_view text) {
                                                   error_word.take(text);
                                                   to_out(text);
                                               }),
                                TextForm::Utf8Lines};
        report.phase("transaction");
        run = run_rpm_tool(standard_output(), {"-iv", "--reinstall", "--force", "--", *fd_path},
                           output, PathShown{*fd_path, shown});
    }
    // rpm's error text alone would miss a child that failed silently, was
    // killed, or never started.
    bool cut_short = !run.succeeded();
    // A termination signal sorvik passed on stops rpm only once its
    // transaction is over: the database then tells whether the
    // reinstallation took place.
    if (cut_short && run.started && termination_requested() != 0 && before &&
        reinstalled_since(*before))
        cut_short = false;
    if (!why_not.empty())
        report.verdict({refusal, "failed", why_not});
    else if (error_word.seen())
        report.verdict({Result::Failed, "failed", "rpm reported an error"});
    else if (cut_short)
        report.verdict(
            {Result::Failed, "failed",
             run.started ? "rpm did not end with status 0" : "rpm could not be started"});
    else
        report.verdict({Result::Success, "success", ""});
    end_if_termination_requested();
}

}  // namespace sorvik
