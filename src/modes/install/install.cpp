// Mode "install" in the libdnf module: the file installed with its
// dependencies from the repositories, the verdict from the rpm database.
#include "modes/install/install.h"

#include <string.h>
#include <unistd.h>

#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <ostream>

#include "common/events.h"
#include "common/termination.h"
#include "common/utf8.h"
#include "dnf/display/channel_events.h"
#include "dnf/display/download_progress.h"
#include "dnf/display/live_area.h"
#include "dnf/display/plan_table.h"
#include "dnf/display/terminal_text.h"
#include "dnf/dnf_log.h"
#include "dnf/output_capture.h"
#include "dnf/package_download.h"
#include "dnf/key_review.h"
#include "dnf/repo_preview.h"
#include "dnf/repo_transaction.h"
#include "dnf/resolver_problems.h"
#include "dnf/system_config.h"
#include "modes/install/rpminstallrpm.h"
#include "rpm/rpm_header.h"

namespace sorvik {
namespace {

// A scriptlet that signals sorvik (`kill $PPID`, its process group) does not
// cancel: the transaction sent it, not the caller. The run says so before
// its verdict, which is the transaction's.
void tell_signal_from_within() {
    const SignalFromWithin from_within = termination_from_within();
    if (from_within.signum == 0) return;
    const char* name = sigabbrev_np(from_within.signum);
    log_record(
        concat({"SIG", name ? name : "?", " came from process ", std::to_string(from_within.sender),
                ", which the transaction started (a scriptlet or a program it ran): not a "
                "cancel, so the run goes on to its verdict and ends as usual"}));
}

const char* RULE = "===================================";  // 35 '='

// Each problem a `problem` event of its own. `stage`: where the problems
// arose, "resolve", "download" or "transaction".
void send_problems(const char* stage, const std::vector<Problem>& problems) {
    for (const Problem& problem : problems)
        Event("problem")
            .text("stage", stage)
            .text("kind", problem_kind_word(problem.kind))
            .text("text", problem.text)
            .send();
}

// The error block: the library's message framed, then the verdict. A failed
// transaction's block carries its label after the message; the transaction
// gives no result value when it fails, so nothing follows the label. On the
// event channel each problem of the message is a `problem` event of its own.
void print_exceptions(std::ostream& out, const std::string& message, const char* stage,
                      const std::vector<Problem>& problems, const char* label = nullptr) {
    send_problems(stage, problems);
    out << "\n"
        << "===== Error: exceptions occur =====\n"
        << one_line(message) << "\n";
    if (label) out << label << "\n";
    out << "\n"
        << RULE << "\n"
        << "\n";
    print_verdict(out, Result::Failed, "failed", message);
}

// The block for problems found with their kinds: the message their texts,
// one a line.
void print_problems(std::ostream& out, const std::vector<Problem>& problems, const char* stage,
                    const char* label = nullptr) {
    std::string message;
    for (const Problem& problem : problems) message += (message.empty() ? "" : "\n") + problem.text;
    print_exceptions(out, message, stage, problems, label);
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

// What the history shows as the command that made the transaction.
std::string history_command_line(const std::string& path) {
    return "sorvik -mode install -pkgname " + one_line(path);
}

// Whether the database now holds the package that was installed from the
// file: the transaction's word alone is not the verdict.
bool installed_now(const PackageFacts& f) {
    const auto copies = installed_records({f.name, f.epoch, f.version, f.release, f.arch});
    return copies && !copies->empty();
}

// The live display only where a person watches: never into the front end's pipe.
bool at_terminal(const std::ostream& out) { return &out == &std::cout && isatty(STDOUT_FILENO); }

struct LogDetach {
    ~LogDetach() { detach_log(); }
};

}  // namespace

void install_from_repositories(std::ostream& out, const std::string& path,
                               const std::set<std::string>& import_keys) {
    // At a terminal only what needs a person's attention is shown, above the
    // live display; the front end's pipe gets every record.
    std::unique_ptr<LiveArea> area;
    if (at_terminal(out)) {
        area = std::make_unique<LiveArea>(out, STDOUT_FILENO);
        attach_terminal_log([&area](const std::string& line) { area->print(line); });
    } else {
        attach_log_sink(out);
    }

    send_phase("loading");
    // Repositories that cannot be used leave the direct installation.
    RepoSetup setup;
    // The log goes before the context and the area do: the verdict is out by
    // then, and what the library logs while it is taken down would follow it.
    const LogDetach detach_after_verdict;
    setup = init_base(BaseUse::Resolving, Wait::AsConfigured, {path});
    if (!setup.context) {
        fall_back_to_direct_install(
            out, path, setup.why_unusable, [](std::string_view record) { log_record(record); },
            refusal_of_direct_install);
        return;
    }
    RepoContext& ctx = setup.context;

    std::vector<PackageId> pkgs;
    try {
        pkgs = add_local_packages(*ctx, {path});
        for (PackageId pkg : pkgs) refuse_uninstallable(*ctx, pkg, path);
    } catch (const LoadRefusal& e) {
        out << one_line(e.what()) << "\n";
        print_verdict(out, result_of(e.refusal), "load error", e.what());
        return;
    }

    const char* stage = "resolve";
    try {
        send_phase("resolving");
        for (PackageId pkg : pkgs) mark_for_installation(*ctx, pkg);
        // The keys the caller agreed to go into the rpm database before the
        // transaction reads its keyring.
        resolve(*ctx, [&] {
            import_named_keys(*ctx, import_keys, [](const std::string& line) { log_record(line); });
        });
        // What the system's configuration refuses before anything is fetched.
        const std::string held = held_file_path(*ctx, path);
        if (auto problem = refusal_before_download(held.empty() ? path : held, path))
            throw LibraryError(std::move(*problem));
        out << "===== deal dependency =====" << std::endl;
        // A person sees what will be done before the download starts; a
        // front end gets it as an event. The pipe's text has no plan.
        if (area || events_wanted()) {
            const TransactionPlan plan = resolved_plan(*ctx);
            send_plan(plan);
            if (area)
                for (const std::string& line : plan_lines(plan, area->width() - 1))
                    area->print(line);
        }
        // A key the packages need that is neither imported nor agreed to:
        // refused before anything is fetched.
        if (KeyReview keys = review_transaction_keys(*ctx, import_keys); !keys.problems.empty()) {
            print_problems(out, keys.problems, stage);
            return;
        }
        stage = "download";
        DownloadDisplay display(out, area.get());
        download_install_set(*ctx, with_channel_events(display));
    } catch (const std::exception& e) {  // the library's own exceptions too
        // A refusal of known kind names the file by the user's path already.
        const auto* known = dynamic_cast<const LibraryError*>(&e);
        if (known && !known->problems().empty()) {
            print_exceptions(out, e.what(), stage, known->problems());
            return;
        }
        const std::string message = with_user_paths(*ctx, e.what());
        print_exceptions(out, message, stage, problems_by_stage(stage, message));
        return;
    }

    // What the download brought is judged as the files at hand were, named
    // by its package (the library's own words name a path in the cache).
    if (KeyReview keys = review_transaction_keys(*ctx, import_keys, true); !keys.problems.empty()) {
        print_problems(out, keys.problems, "transaction", "do_transaction ret val:");
        return;
    }

    // What scriptlets and librpm print is about the package whose action
    // was announced last, or the one whose scriptlet started last (for the
    // output events; the relay reads it from its own thread).
    std::mutex current_mutex;
    OutputAbout current;
    auto current_about = [&] {
        const std::lock_guard lock(current_mutex);
        return current;
    };
    const auto now_about = [&](std::string_view nevra, std::string_view scriptlet) {
        const std::lock_guard lock(current_mutex);
        current = OutputAbout{std::string(nevra), std::string(scriptlet)};
    };
    TransactionEvents events;
    events.package = [&](const std::string& action, const std::string& nevra, std::size_t n,
                         std::size_t total) {
        const std::string count =
            concat({" (", std::to_string(n), "/", std::to_string(total), ")"});
        // The line goes out after everything written so far (OutputCapture):
        // lines before it are about the package before.
        if (!area) {
            out << action << " " << one_line(nevra) << count << std::endl;
            now_about(nevra, {});
            return;
        }
        // At a terminal the name gives way, so that the line never wraps.
        const std::size_t fixed = action.size() + 1 + count.size(), usable = area->width() - 1;
        area->print(action + " " +
                    shorten_nevra(one_line(nevra), usable > fixed ? usable - fixed : 1) + count);
        now_about(nevra, {});
    };
    events.notice = [&out](const std::string& text) { out << one_line(text) << std::endl; };
    // Held from the transaction's start until its verdict is out.
    DeferredTermination termination;
    // librpm checks the packages' digests and signatures before it runs them.
    send_phase("verifying");
    TransactionOutcome outcome;
    try {
        {
            // What scriptlets and librpm print comes out in lines, each
            // before sorvik's next line, and never after the verdict. (At a
            // terminal the live area holds no rows by now: the lines simply
            // stand above it.)
            OutputCapture capture(out, current_about);
            // Each scriptlet's lines are about it, once what came before
            // has gone out.
            if (events_wanted())
                events.scriptlet = [&](const std::string& scriptlet, const std::string& nevra) {
                    capture.after_relayed([&] { now_about(nevra, scriptlet); });
                };
            outcome =
                run_transaction(*ctx, with_channel_events(events), history_command_line(path));
        }
        for (PackageId pkg : pkgs) {
            const PackageFacts f = package_facts(*ctx, pkg);
            if (!installed_now(f))
                throw LibraryError("the transaction ended, yet the rpm database holds no " +
                                   f.name + "-" + f.version + "-" + f.release + "." + f.arch);
        }
        // A scriptlet that failed without stopping its package (a %post)
        // leaves the package installed, as rpm has it: said, not a failure.
        send_problems("transaction", outcome.scriptlet_failures);
        tell_signal_from_within();
        print_verdict(out, Result::Success, "success");
    } catch (const TransactionError& e) {
        tell_signal_from_within();
        print_exceptions(out, with_user_paths(*ctx, e.what()), "transaction",
                         with_user_paths(*ctx, e.problems()), "do_transaction ret val:");
    } catch (const std::exception& e) {
        tell_signal_from_within();
        const std::string message = with_user_paths(*ctx, e.what());
        std::vector<Problem> problems{{ProblemKind::Other, message}};
        for (const Problem& failure : outcome.scriptlet_failures) problems.push_back(failure);
        print_exceptions(out, message, "transaction", problems, "do_transaction ret val:");
    }
    // A termination signal during the transaction was held until its verdict.
    end_if_termination_requested(out);
}

}  // namespace sorvik
