// Mode "install" in the libdnf module: the file installed with its
// dependencies from the repositories, the verdict from the rpm database.
#include "modes/install/install.h"

#include <string.h>

#include <exception>
#include <optional>

#include "common/standard_streams.h"
#include "common/termination.h"
#include "common/utf8.h"
#include "dnf/dnf_log.h"
#include "dnf/key_review.h"
#include "dnf/output_capture.h"
#include "dnf/package_download.h"
#include "dnf/repo_preview.h"
#include "dnf/repo_transaction.h"
#include "dnf/repositories.h"
#include "dnf/resolver_problems.h"
#include "dnf/system_config.h"
#include "report/reporter.h"
#include "rpm/file_refusal.h"
#include "rpm/rpm_header.h"

namespace sorvik {
namespace {

const char* RULE = "===================================";  // 35 '='
// What a failed transaction's block says after the message; the transaction
// gives no result value when it fails, so nothing follows it.
const char* TRANSACTION_LABEL = "do_transaction ret val:";

// The error block: the message framed, the verdict `failed`. On the event
// channel each problem of the message is a `problem` event of its own.
Verdict error_block(Reporter& report, const std::string& message, const char* stage,
                    const std::vector<Problem>& problems, const char* label = nullptr) {
    for (const Problem& problem : problems) report.problem(stage, problem);
    report.line("");
    report.line("===== Error: exceptions occur =====");
    report.line(one_line(message));
    if (label) report.line(label);
    report.line("");
    report.line(RULE);
    report.line("");
    return {Result::Failed, "failed", message};
}

// The block for problems found with their kinds: the message their texts,
// one a line.
Verdict problems_block(Reporter& report, const std::vector<Problem>& problems, const char* stage,
                       const char* label = nullptr) {
    std::string message;
    for (const Problem& problem : problems) message += (message.empty() ? "" : "\n") + problem.text;
    return error_block(report, message, stage, problems, label);
}

// The problems a message of the library names, where it gives no kinds: the
// resolver's are of the kinds of its rules; the download's, whatever stopped
// it, a download that failed.
std::vector<Problem> problems_by_stage(std::string_view stage, const std::string& message) {
    if (stage == "resolve") return resolver_problems(message);
    return {{ProblemKind::DownloadFailed, message}};
}

// The problems as the user knows the files: by the paths given.
std::vector<Problem> with_user_paths(RepoContextState& ctx, std::vector<Problem> problems) {
    for (Problem& problem : problems) problem.text = with_user_paths(ctx, std::move(problem.text));
    return problems;
}

// The download reported as it goes; its end, however it ends, takes a
// terminal's live rows off the screen.
struct DownloadShown {
    explicit DownloadShown(Reporter& reporter) : report(reporter) {}
    ~DownloadShown() { report.download_ended(); }
    DownloadEvents events() const {
        Reporter& r = report;
        return {[&r](const auto& items) { r.download_planned(items); },
                [&r](std::size_t i) { r.download_started(i); },
                [&r](std::size_t i) { r.download_done(i); },
                [&r](unsigned percent, const auto& received) {
                    r.download_progress(percent, received);
                }};
    }
    Reporter& report;
};

// Resolves the marked request and fetches what it needs, after the checks
// that come before the download: the error block's verdict if any step
// fails, nothing when the transaction may run.
std::optional<Verdict> resolve_and_fetch(Reporter& report, RepoContextState& ctx,
                                         const std::vector<PackageId>& pkgs,
                                         const std::string& path,
                                         const std::set<std::string>& import_keys) {
    const char* stage = "resolve";
    try {
        report.phase("resolving");
        for (PackageId pkg : pkgs) mark_for_installation(ctx, pkg);
        // The keys the caller agreed to go into the rpm database before the
        // transaction reads its keyring.
        resolve(ctx, [&] {
            import_named_keys(ctx, import_keys, [](const std::string& line) { log_record(line); });
        });
        // What the system's configuration refuses before anything is fetched.
        const std::string held = held_file_path(ctx, path);
        if (auto problem = refusal_before_download(held.empty() ? path : held, path))
            throw LibraryError(std::move(*problem));
        report.line("===== deal dependency =====");
        // A person sees what will be done before the download starts; a
        // front end gets it as an event. The pipe's text has no plan.
        report.plan([&ctx] { return resolved_plan(ctx); });
        // A key the packages need that is neither imported nor agreed to:
        // refused before anything is fetched.
        if (KeyReview keys = review_transaction_keys(ctx, import_keys); !keys.problems.empty())
            return problems_block(report, keys.problems, stage);
        stage = "download";
        const DownloadShown shown(report);
        download_install_set(ctx, shown.events());
    } catch (const std::exception& e) {  // the library's own exceptions too
        // A refusal of known kind names the file by the user's path already.
        const auto* known = dynamic_cast<const LibraryError*>(&e);
        if (known && !known->problems().empty())
            return error_block(report, e.what(), stage, known->problems());
        const std::string message = with_user_paths(ctx, e.what());
        return error_block(report, message, stage, problems_by_stage(stage, message));
    }
    // What the download brought is judged as the files at hand were, named
    // by its package (the library's own words name a path in the cache).
    if (KeyReview keys = review_transaction_keys(ctx, import_keys, true); !keys.problems.empty())
        return problems_block(report, keys.problems, "transaction", TRANSACTION_LABEL);
    return std::nullopt;
}

// A scriptlet that signals sorvik (`kill $PPID`, its process group) does not
// cancel: the transaction sent it, not the caller. The run says so before
// its verdict, which is the transaction's.
void tell_signal_from_within(Reporter& report) {
    const SignalFromWithin from_within = termination_from_within();
    if (from_within.signum == 0) return;
    const char* name = sigabbrev_np(from_within.signum);
    report.log(
        concat({"SIG", name ? name : "?", " came from process ", std::to_string(from_within.sender),
                ", which the transaction started (a scriptlet or a program it ran): not a "
                "cancel, so the run goes on to its verdict and ends as usual"}));
}

// What the history shows as the command that made the transaction.
std::string history_command_line(const std::string& path) {
    return "sorvik -mode install -pkgname " + one_line(path);
}

// Runs the resolved transaction, what scriptlets and librpm print relayed
// in lines, each before sorvik's next line and never after the verdict (at
// a terminal the live area holds no rows by now: the lines simply stand
// above it).
TransactionOutcome run_relayed(Reporter& report, RepoContextState& ctx, const std::string& path) {
    OutputCapture capture(standard_output(), report.relaying());
    TransactionEvents events;
    events.package = [&report](const std::string& word, const std::string& nevra, std::size_t n,
                               std::size_t total) { report.action(word, nevra, n, total); };
    events.notice = [&report](const std::string& text) { report.notice(text); };
    events.progress = [&report](const std::string& nevra, unsigned percent) {
        report.progress(nevra, percent);
    };
    // Each scriptlet's lines are about it, once what came before has gone out.
    events.scriptlet = [&](const std::string& scriptlet, const std::string& nevra) {
        capture.after_relayed([&] { report.about(nevra, scriptlet); });
    };
    return run_transaction(ctx, events, history_command_line(path));
}

// Whether the database now holds the package that was installed from the
// file: the transaction's word alone is not the verdict.
bool installed_now(const PackageFacts& f) {
    const auto copies = installed_records({f.name, f.epoch, f.version, f.release, f.arch});
    return copies && !copies->empty();
}

// The transaction and its verdict, the database's.
Verdict transaction_verdict(Reporter& report, RepoContextState& ctx,
                            const std::vector<PackageId>& pkgs, const std::string& path) {
    // librpm checks the packages' digests and signatures before it runs them.
    report.phase("verifying");
    TransactionOutcome outcome;
    try {
        outcome = run_relayed(report, ctx, path);
        for (PackageId pkg : pkgs) {
            const PackageFacts f = package_facts(ctx, pkg);
            if (!installed_now(f))
                throw LibraryError("the transaction ended, yet the rpm database holds no " +
                                   f.name + "-" + f.version + "-" + f.release + "." + f.arch);
        }
        // A scriptlet that failed without stopping its package (a %post)
        // leaves the package installed, as rpm has it: said, not a failure.
        for (const Problem& failure : outcome.scriptlet_failures)
            report.problem("transaction", failure);
        tell_signal_from_within(report);
        return {Result::Success, "success", ""};
    } catch (const TransactionError& e) {
        tell_signal_from_within(report);
        return error_block(report, with_user_paths(ctx, e.what()), "transaction",
                           with_user_paths(ctx, e.problems()), TRANSACTION_LABEL);
    } catch (const std::exception& e) {
        tell_signal_from_within(report);
        const std::string message = with_user_paths(ctx, e.what());
        std::vector<Problem> problems{{ProblemKind::Other, message}};
        for (const Problem& failure : outcome.scriptlet_failures) problems.push_back(failure);
        return error_block(report, message, "transaction", problems, TRANSACTION_LABEL);
    }
}

}  // namespace

RepoOutcome install(Run& run, Repositories& repositories) {
    const std::string& path = run.operand();
    run.report.phase("loading");
    // Repositories that cannot be used leave the direct installation.
    RepoContextState* ctx = repositories.load(BaseUse::Resolving, Wait::AsConfigured, {path});
    if (!ctx) return RepoOutcome::repositories_unusable(repositories.why_unusable());
    std::vector<PackageId> pkgs;
    try {
        pkgs = add_packages_to_install(*ctx, run.operands);
    } catch (const LoadRefusal& e) {
        run.report.line(one_line(e.what()));
        return Verdict{result_of(e.refusal), "load error", e.what()};
    }
    if (auto failed = resolve_and_fetch(run.report, *ctx, pkgs, path, run.import_keys))
        return *failed;
    // Held from the transaction's start until its verdict is out.
    run.hold_signals();
    return transaction_verdict(run.report, *ctx, pkgs, path);
}

}  // namespace sorvik
