// Mode "reinstallPkg": a package file reinstalled by the rpm program, the
// verdict from the database and from what rpm says.
#include "modes/install/reinstall_pkg.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "common/standard_streams.h"
#include "common/termination.h"
#include "common/utf8.h"
#include "rpm/file_refusal.h"
#include "rpm/package_file.h"
#include "rpm/package_file_check.h"
#include "rpm/rpm_header.h"
#include "rpm/rpm_tool.h"

namespace sorvik {
namespace {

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

// Where rpm is not given the file, the verdict, its line said; none: rpm
// may run. A path that names nothing (missing, a link loop) never reaches
// rpm: said in rpm's words, without handing rpm a path that a FIFO could
// take before rpm opens it.
std::optional<Verdict> refusal(Reporter& report, const PathHandle& looked,
                               const std::optional<InstalledCopies>& before,
                               const std::string& shown) {
    const auto refuse = [&](Result result, std::string_view reason, const std::string& line) {
        report.line(line);
        return Verdict{result, "failed", std::string(reason)};
    };
    if (looked.handle && !looked.regular())
        return refuse(Result::Refused, "not a regular file",
                      "cannot reinstall " + shown + ": not a regular file");
    if (!looked.handle) {
        const char* why = std::strerror(looked.error);
        return refuse(Result::LoadError, why, concat({"error: open of ", shown, " failed: ", why}));
    }
    // rpm would read any other file as a list of packages to install.
    if (!before)
        return refuse(Result::LoadError, "not a readable package file",
                      "cannot reinstall " + shown + ": not a readable package file");
    if (before->source)
        return refuse(Result::Refused, SOURCE_PACKAGE_REFUSAL,
                      concat({"cannot reinstall ", shown, ": ", SOURCE_PACKAGE_REFUSAL}));
    return std::nullopt;
}

// rpm's reinstallation of the file at `fd_path`: both of rpm's streams go
// to standard output as rpm writes them, its error text watched on the way
// (`error_word`); rpm names the file by the descriptor, its output shows the
// path given.
ToolRun reinstall_by_rpm(Reporter& report, const std::string& fd_path, const std::string& shown,
                         WordWatch& error_word) {
    const LineSink to_out = sink_to(standard_output());
    const ToolOutput output{report.relayed("stdout", to_out),
                            report.relayed("stderr",
                                           [&](std::string_view text) {
                                               error_word.take(text);
                                               to_out(text);
                                           }),
                            TextForm::Utf8Lines};
    report.phase("transaction");
    return run_rpm_tool(standard_output(), {"-iv", "--reinstall", "--force", "--", fd_path}, output,
                        PathShown{fd_path, shown});
}

}  // namespace

Verdict reinstall_pkg(Run& run) {
    run.hold_signals();  // until the verdict is out
    const std::string shown = one_line(run.operand());
    run.report.line("reinstalling " + shown);
    // rpm gets the very file whose type is checked here, through a descriptor
    // that holds it without opening it (O_PATH): a path replaced meanwhile by
    // a FIFO or an endless device, on which rpm would block, cannot reach
    // rpm.
    const PathHandle looked = look_up_path(run.operand());
    std::optional<InstalledCopies> before;
    if (looked.regular()) before = installed_copies(looked.handle, run.operand());
    if (auto refused = refusal(run.report, looked, before, shown)) return *refused;
    const auto fd_path = hand_over(looked.handle);
    if (!fd_path) {
        run.report.line("cannot pass this file to rpm");
        return {Result::Failed, "failed", "cannot pass this file to rpm"};
    }
    // rpm's error text is looked at for the verdict: rpm says "error" where
    // its exit status may not tell.
    WordWatch error_word("error");
    run.report.about(before->nvra);
    const ToolRun ran = reinstall_by_rpm(run.report, *fd_path, shown, error_word);
    if (error_word.seen()) return {Result::Failed, "failed", "rpm reported an error"};
    // rpm's error text alone would miss a child that failed silently, was
    // killed, or never started. A termination signal sorvik passed on stops
    // rpm only once its transaction is over: the database then tells whether
    // the reinstallation took place.
    const bool done = ran.succeeded() ||
                      (ran.started && termination_requested() != 0 && reinstalled_since(*before));
    if (!done)
        return {Result::Failed, "failed",
                ran.started ? "rpm did not end with status 0" : "rpm could not be started"};
    return {Result::Success, "success", ""};
}

}  // namespace sorvik
