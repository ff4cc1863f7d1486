// The repository transaction: marking, resolving, and the commit against the
// rpm database.
#include "dnf/repo_transaction.h"

#include <rpm/rpmcallback.h>
#include <rpm/rpmlog.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "common/termination.h"
#include "common/utf8.h"
#include "dnf/dnf_log.h"
#include "dnf/history_record.h"
#include "dnf/repo_context_state.h"
#include "dnf/repo_preview.h"
#include "dnf/rpmdb_locks.h"
#include "dnf/scriptlet_records.h"
#include "dnf/system_config.h"
#include "rpm/file_refusal.h"
#include "rpm/rpm_header.h"

namespace sorvik {

std::vector<PackageId> add_packages_to_install(RepoContextState& ctx,
                                               const std::vector<std::string>& paths) {
    const std::vector<PackageId> pkgs = add_local_packages(ctx, paths);
    for (std::size_t i = 0; i < pkgs.size(); ++i) {
        // The library reads a source package's architecture as "src"
        // ("nosrc" when it lacks some sources).
        const std::string arch = text_or_empty(dnf_package_get_arch(package_of(ctx, pkgs[i])));
        if (arch == "src" || arch == "nosrc")
            throw LoadRefusal(paths[i], {RefusalKind::SourcePackage, SOURCE_PACKAGE_REFUSAL});
    }
    return pkgs;
}

void mark_for_installation(RepoContextState& ctx, PackageId id) {
    HyGoal goal = ctx.goal.get();
    if (!goal || hy_goal_install(goal, package_of(ctx, id)) != 0)
        throw LibraryError("cannot mark " +
                           text_or_empty(dnf_package_get_nevra(package_of(ctx, id))) +
                           " for installation");
}

void resolve(RepoContextState& ctx, const std::function<void()>& before_transaction) {
    DnfContext* dnf = ctx.context.get();
    HyGoal goal = ctx.goal.get();
    ErrorSlot error;
    // As the system's configuration says (best, install_weak_deps).
    if (!dnf_goal_depsolve(goal, resolve_flags(), error.out()))
        error.raise("cannot resolve the dependencies");
    // Before the transaction looks at the files it would install.
    ctx.local_repositories.hold_packages(goal);
    if (before_transaction) before_transaction();
    // The transaction takes the goal as solved above and lists what to fetch.
    DnfTransaction* transaction = dnf_context_get_transaction(dnf);
    dnf_transaction_set_dont_solve_goal(transaction, TRUE);
    apply_transaction_settings(dnf, transaction);
    GObjectPtr<DnfState> state(dnf_state_new());
    ErrorSlot tx_error;
    if (!dnf_transaction_depsolve(transaction, goal, state.get(), tx_error.out()))
        tx_error.raise("cannot prepare the transaction");
}

namespace {

std::string action_word(DnfStateAction action) {
    switch (action) {
        case DNF_STATE_ACTION_INSTALL:
            return "Installing";
        case DNF_STATE_ACTION_UPDATE:
            return "Upgrading";
        case DNF_STATE_ACTION_DOWNGRADE:
            return "Downgrading";
        case DNF_STATE_ACTION_REINSTALL:
            return "Reinstalling";
        case DNF_STATE_ACTION_REMOVE:
            return "Removing";
        case DNF_STATE_ACTION_CLEANUP:
            return "Cleaning up";
        case DNF_STATE_ACTION_OBSOLETE:
            return "Obsoleting";
        default:
            return "";
    }
}

// "name;evr;arch;repo" as the state reports it, shown as name-evr.arch.
std::string nevra_of_package_id(const std::string& id) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t semi; (semi = id.find(';', start)) != std::string::npos; start = semi + 1)
        parts.push_back(id.substr(start, semi - start));
    parts.push_back(id.substr(start));
    if (parts.size() < 3) return id;
    return parts[0] + "-" + parts[1] + "." + parts[2];
}

struct TransactionWatch {
    const TransactionEvents* events;
    // The word for each package; the library's own words are not always
    // the action (an upgrade's progress comes as an installation, the
    // removal of an old installonly package as a clean-up).
    std::map<std::string, std::string> words;
    std::set<std::string> announced;
};

void on_package_progress(DnfState*, const gchar* package_id, DnfStateAction action, guint percent,
                         gpointer data) {
    auto& w = *static_cast<TransactionWatch*>(data);
    if (!package_id) return;
    const auto known = w.words.find(package_id);
    const std::string word = known != w.words.end() ? known->second : action_word(action);
    if (word.empty()) return;
    if (!w.announced.insert(word + package_id).second) {
        if (w.events->progress) w.events->progress(nevra_of_package_id(package_id), percent);
        return;
    }
    // Never "(5/4)", should the library report an action not foreseen.
    const std::size_t total = std::max(w.words.size(), w.announced.size());
    if (w.events->package)
        w.events->package(word, nevra_of_package_id(package_id), w.announced.size(), total);
}

// The NEVRA of the package the transaction knows by `name`: the one it
// installs, or with `erased` the one it erases; `name` when none.
std::string nevra_by_name(const TransactionWatch& w, const std::string& name, bool erased) {
    std::string found = name;
    for (const auto& [package_id, word] : w.words) {
        if (!package_id.starts_with(name + ";")) continue;
        const bool erasing = word == "Removing" || word == "Cleaning up" || word == "Obsoleting";
        found = nevra_of_package_id(package_id);
        if (erasing == erased) break;
    }
    return found;
}

// While alive, librpm leaves termination signals alone when it opens the
// database for a transaction. By default it traps them there and, at its next
// look, ends the process: between two packages of a transaction, and with no
// verdict. Then they reach DeferredTermination's handler instead.
// rpm 4.18 marks this switch as deprecated, yet it is the library's only
// way to leave the signals to the program; it is still there in later rpm.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct RpmSignalTrapOff {
    RpmSignalTrapOff() { rpmsqSetInterruptSafety(0); }
    ~RpmSignalTrapOff() { rpmsqSetInterruptSafety(1); }
    RpmSignalTrapOff(const RpmSignalTrapOff&) = delete;
    RpmSignalTrapOff& operator=(const RpmSignalTrapOff&) = delete;
};
#pragma GCC diagnostic pop

// The scriptlets that failed in a transaction, as librpm tells of them.
struct ScriptletWatch {
    // librpm's last record of warning level or worse since the last
    // scriptlet started, as rpm prints it ("error: ..."): its words for a
    // failure that follows.
    std::string last_complaint;
    std::vector<Problem> problems;  // each failure, in order
    bool stopped_a_package = false;
    bool reached_packages = false;  // rpm began on a package

    void failed(const ScriptletFailure& failure, const std::string& nevra) {
        stopped_a_package |= failure.stopped;
        std::string text = last_complaint;
        if (text.empty())
            text = std::string(failure.stopped ? "error: " : "warning: ") + failure.scriptlet +
                   " scriptlet of " + nevra + " failed";
        problems.push_back({ProblemKind::ScriptletFailed, text});
        last_complaint.clear();
    }

    // The failures, one a line.
    std::string message() const {
        std::string text;
        for (const Problem& p : problems) text += (text.empty() ? "" : "\n") + p.text;
        return text;
    }
};

void reclaim_log_at_step(DnfState*, DnfStateAction, const gchar*, gpointer) { reclaim_rpm_log(); }

// How long a transaction waits for another package manager's.
constexpr auto LOCK_WAIT_LIMIT = std::chrono::seconds(10);

}  // namespace

std::map<std::string, std::string> transaction_words(RepoContextState& ctx) {
    HyGoal goal = ctx.goal.get();
    std::map<std::string, std::string> words;
    auto add = [&words](GPtrArray* pkgs, const char* word) {
        for (guint i = 0; pkgs && i < pkgs->len; ++i)
            words.emplace(text_or_empty(dnf_package_get_package_id(
                              static_cast<DnfPackage*>(g_ptr_array_index(pkgs, i)))),
                          word);
    };
    struct Kind {
        GPtrArray* (*list)(HyGoal, GError**);
        const char* word;
    };
    const Kind kinds[] = {
        {hy_goal_list_installs, "Installing"},    {hy_goal_list_upgrades, "Upgrading"},
        {hy_goal_list_downgrades, "Downgrading"}, {hy_goal_list_reinstalls, "Reinstalling"},
        {hy_goal_list_erasures, "Removing"},      {hy_goal_list_obsoleted, "Obsoleting"},
    };
    std::vector<PtrArrayPtr> lists;
    for (const Kind& kind : kinds) {
        GError* error = nullptr;
        lists.emplace_back(kind.list(goal, &error));
        if (error) g_error_free(error);  // an empty kind
        add(lists.back().get(), kind.word);
    }
    // The old versions that upgrades and downgrades replace, unless listed above.
    for (std::size_t k = 1; k <= 2; ++k) {
        for (guint i = 0; lists[k] && i < lists[k]->len; ++i) {
            auto* pkg = static_cast<DnfPackage*>(g_ptr_array_index(lists[k].get(), i));
            PtrArrayPtr replaced(hy_goal_list_obsoleted_by_package(goal, pkg));
            add(replaced.get(), "Cleaning up");
        }
    }
    return words;
}

TransactionOutcome run_transaction(RepoContextState& ctx, const TransactionEvents& events,
                                   const std::string& command_line) {
    // rpm would wait for another package manager's transaction without a
    // word and without end: wait a bounded time, then give up.
    const auto deadline = std::chrono::steady_clock::now() + LOCK_WAIT_LIMIT;
    bool told = false;
    while (rpm_lock_held_elsewhere() || library_lock_held_elsewhere()) {
        if (!told && events.notice)
            events.notice("Waiting for another package manager to release the rpm database");
        told = true;
        if (std::chrono::steady_clock::now() >= deadline) {
            // The library names the holder of its own lock when it fails to take it.
            if (!rpm_lock_held_elsewhere()) break;
            const std::string message =
                std::string("the rpm database is locked by another process (") + rpm_lock_path() +
                "); another package manager is running";
            throw TransactionError(message, {{ProblemKind::DatabaseLocked, message}}, false);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    DnfContext* dnf = ctx.context.get();
    TransactionWatch watch{&events, transaction_words(ctx), {}};
    GObjectPtr<DnfState> state(dnf_state_new());
    g_signal_connect(state.get(), "package-progress-changed", G_CALLBACK(on_package_progress),
                     &watch);
    // The library points librpm's log at a handler of its own for its
    // signature checks and package lookups, then at none: librpm would print
    // its records itself. Each step of the commit takes them back.
    g_signal_connect(state.get(), "action-changed", G_CALLBACK(reclaim_log_at_step), nullptr);
    // librpm says why a scriptlet failed (its exit status) only in a record
    // of its log, made before the notify call that tells of the failure.
    // The library runs librpm below the warning level unless told otherwise.
    if (!dnf_context_get_rpm_verbosity(dnf)) dnf_context_set_rpm_verbosity(dnf, "info");
    ScriptletWatch scriptlets;
    RpmRecordWatch rpm_records([&scriptlets](int priority, std::string_view message) {
        if (priority <= RPMLOG_WARNING)
            scriptlets.last_complaint =
                rpmlogLevelPrefix(static_cast<rpmlogLvl>(priority)) + std::string(message);
    });
    RecordWatch notify_records([&](std::string_view message) {
        const auto record = notify_record_in(message);
        if (!record) return;
        // librpm runs the transaction now (the library's last package
        // lookups may have come after its last step).
        reclaim_rpm_log();
        scriptlets.reached_packages |= record->what == RPMCALLBACK_INST_START ||
                                       record->what == RPMCALLBACK_UNINST_START ||
                                       record->what == RPMCALLBACK_SCRIPT_START;
        if (const auto start = scriptlet_start_in(message)) {
            scriptlets.last_complaint.clear();
            if (events.scriptlet)
                events.scriptlet(start->scriptlet,
                                 nevra_by_name(watch, start->name, start->erased));
        }
        if (const auto failure = scriptlet_failure_in(message))
            scriptlets.failed(*failure, nevra_by_name(watch, failure->name, failure->erased));
    });
    const HistoryCompletion history(ctx, command_line);
    // A termination signal must not end the run between the transaction and
    // its verdict, nor (librpm's default) in the middle of the transaction,
    // between two packages: it is recorded, the transaction goes on to its
    // end, and the caller ends the run after the verdict.
    DeferredTermination termination;
    RpmSignalTrapOff rpm_trap_off;
    // A local file held without a private copy (no room for one) may still
    // be written to by its owner: it must be what it was when it was read.
    auto changed_file = [&ctx]() -> const std::string* {
        for (const auto& [path, held] : ctx.held_files)
            if (held->held() && !held->unchanged()) return &path;
        return nullptr;
    };
    if (const std::string* path = changed_file()) {
        const std::string message =
            one_line(*path) + " was changed after it was read; nothing was installed";
        throw TransactionError(message, {{ProblemKind::Other, message}}, false);
    }
    ErrorSlot error;
    const bool committed = dnf_transaction_commit(dnf_context_get_transaction(dnf), ctx.goal.get(),
                                                  state.get(), error.out());
    history.complete(committed, scriptlets.reached_packages);
    if (!committed) {
        if (scriptlets.stopped_a_package)
            throw TransactionError(scriptlets.message(), scriptlets.problems,
                                   scriptlets.reached_packages);
        std::string message = text_or_empty(error.message());
        if (message.empty()) message = "the transaction failed";
        std::vector<Problem> problems;
        if (error.is(DNF_ERROR_CANNOT_GET_LOCK)) {
            problems.push_back({ProblemKind::DatabaseLocked, message});
        } else if (!scriptlets.reached_packages) {
            // Refused before rpm began (the trust rules, rpm's dependency
            // check and its problems of the transaction: file conflicts,
            // disk space, ...), which the library words as text alone. The
            // system is as it was: rpm's own checks of the same transaction,
            // every file now at hand, find them again, each of its type.
            problems = check_plan(ctx).problems;
        }
        if (problems.empty()) problems.push_back({ProblemKind::Other, message});
        for (const Problem& failure : scriptlets.problems) problems.push_back(failure);
        throw TransactionError(message, std::move(problems), scriptlets.reached_packages);
    }
    if (const std::string* path = changed_file()) {
        const std::string message = one_line(*path) +
                                    " was changed during the transaction: what was installed may "
                                    "not be the package shown";
        std::vector<Problem> problems = scriptlets.problems;
        problems.insert(problems.begin(), {ProblemKind::Other, message});
        throw TransactionError(message, std::move(problems), true);
    }
    return {scriptlets.problems};
}

}  // namespace sorvik
