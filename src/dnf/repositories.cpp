// How a run's repositories are loaded. Loading metadata may crash libsolv
// or cost it without bound, and a run must never die without its verdict:
// so a load that has not been proven is first tried in a child process with
// bounded memory and processor time (trial_load.h), and the run then loads,
// itself, from the cache that child left, what the child found it needs
// (the file lists) from the start and without what it skipped. After a run
// whose child and own load both succeeded, the load record (load_record.h)
// keeps what that load depended on; while none of it has changed, a run of
// a use the record names loads directly, without the child and without the
// watch on downloads. A direct load that meets what the record does not
// prove (a repository's metadata to fetch, file lists the recorded loads
// left out, another release version) loads nothing and hands over to the
// child. The outcomes: a loaded context, with the repositories that
// skip_if_unavailable let it leave out named (a log record and a `skipped`
// event each), or none and the reason the repositories are unusable:
// another run holds the metadata cache, the context cannot be set up, the
// child failed or died (what it fetched is dropped, for the next run to
// fetch afresh), or the run's own load failed. Only a run whose child
// succeeded writes the record; every other load but a clean direct one
// removes it.
#include "dnf/repositories.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <utility>

#include "common/events.h"
#include "dnf/child_notes.h"
#include "dnf/context_load.h"
#include "dnf/dnf_log.h"
#include "dnf/file_lists.h"
#include "dnf/load_record.h"
#include "dnf/package_set_loading.h"
#include "dnf/repo_context_state.h"
#include "dnf/rpmdb_locks.h"
#include "dnf/system_config.h"
#include "dnf/trial_load.h"
#include "rpm/rpm_header.h"

namespace sorvik {

namespace {

// libcurl initialises libssh2 (when built with it) as the context is created,
// and libssh2's set-up of OpenSSL loads and registers OpenSSL's built-in
// engines: 1.6 MiB of library code brought in, a twentieth of a report's peak
// memory, for scp and sftp transfers only. OpenSSL 1.1 and later set
// themselves up on first use, so libssh2 works without that step (later
// libssh2 releases dropped it). Initialising libssh2 first without its
// crypto set-up makes libcurl's own initialisation a no-op.
void initialise_ssh_without_engines() {
    constexpr int LIBSSH2_INIT_NO_CRYPTO = 0x0001;  // libssh2.h
    static const bool done = [] {
        void* ssh = dlopen("libssh2.so.1", RTLD_LAZY | RTLD_NOLOAD);
        if (!ssh) return false;  // libcurl without libssh2
        if (auto init = reinterpret_cast<int (*)(int)>(dlsym(ssh, "libssh2_init")))
            init(LIBSSH2_INIT_NO_CRYPTO);
        dlclose(ssh);  // only the reference taken here: libcurl keeps it loaded
        return true;
    }();
    (void)done;
}

// A directory of this run's own below `parent` for the download library's
// temporary files (mirror lists, metalinks), on the cache's filesystem and
// watched by the download guard like the metadata itself. The library takes
// its directory from TMPDIR, read once, so this must come before any
// context. What killed runs left behind is removed.
std::string make_run_temp_dir(const std::string& parent) {
    namespace fs = std::filesystem;
    mkdir(parent.c_str(), 0700);
    std::error_code ec;
    for (fs::directory_iterator entry(parent, ec), end; !ec && entry != end; entry.increment(ec)) {
        const std::string name = entry->path().filename().string();
        long pid = 0;
        if (std::sscanf(name.c_str(), "run-%ld-", &pid) == 1 && pid > 0 &&
            kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::error_code remove_error;
            fs::remove_all(entry->path(), remove_error);
        }
    }
    std::string dir = parent + "/run-" + std::to_string(getpid()) + "-XXXXXX";
    if (!mkdtemp(dir.data())) return {};
    setenv("TMPDIR", dir.c_str(), 1);
    return dir;
}

// Key imports for a repository's gpgkey= start a gpg-agent for a key
// directory inside the cache, which stays when the run ends. Ends every such
// agent; called while the cache lock is held, so all are this run's.
void stop_key_agents() {
    namespace fs = std::filesystem;
    const std::string inside = std::string(CACHE_DIR) + "/";
    std::vector<pid_t> stopped;
    std::error_code ec;
    for (fs::directory_iterator entry("/proc", ec), end; !ec && entry != end; entry.increment(ec)) {
        const std::string name = entry->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream cmdline(entry->path() / "cmdline", std::ios::binary);
        std::vector<std::string> args;
        for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
        if (args.empty() || fs::path(args[0]).filename() != "gpg-agent") continue;
        for (std::size_t i = 1; i + 1 < args.size(); ++i) {
            if (args[i] == "--homedir" && args[i + 1].starts_with(inside)) {
                const auto pid = static_cast<pid_t>(std::stol(name));
                if (kill(pid, SIGTERM) == 0) stopped.push_back(pid);
                break;
            }
        }
    }
    // The agent ends on its own a moment after SIGTERM; one that does not
    // within a second is killed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (pid_t pid : stopped) {
        while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(pid, SIGKILL);
    }
}

// Whether the package files at `paths` depend on a path that only the
// repositories' file lists answer (a file that cannot be read is refused
// later, when it is added).
bool local_files_need_file_lists(const std::vector<std::string>& paths) {
    if (paths.empty()) return false;
    TransactionSet ts = new_transaction_set();
    for (const auto& path : paths) {
        HeaderPtr h = read_rpm_header(path, ts.get());
        if (!h) continue;
        for (rpmTagVal tag : {RPMTAG_REQUIRENAME, RPMTAG_CONFLICTNAME, RPMTAG_RECOMMENDNAME,
                              RPMTAG_SUGGESTNAME, RPMTAG_SUPPLEMENTNAME, RPMTAG_ENHANCENAME}) {
            const HeaderStrings names(h.get(), tag);
            for (std::size_t i = 0; i < names.size(); ++i)
                if (names_path_beyond_primary(names[i])) return true;
        }
    }
    return false;
}

// Each repository the load left out, named with why: a log record and a
// `skipped` event, and kept for the preview.
void report_skipped(RepoContextState& ctx, const std::vector<SkippedRepository>& skipped) {
    for (const auto& repo : skipped) {
        if (std::find(ctx.skipped_repositories.begin(), ctx.skipped_repositories.end(), repo) !=
            ctx.skipped_repositories.end())
            continue;  // found again by a second load of the same run
        ctx.skipped_repositories.push_back(repo);
        log_record("repository " + repo.id + " skipped (skip_if_unavailable): " + repo.reason);
        Event("skipped").text("repository", repo.id).text("reason", repo.reason).send();
    }
}

// init_base's work; throws what the library throws.
RepoSetup set_up_and_load(BaseUse use, Wait wait, const std::vector<std::string>& local_paths) {
    initialise_ssh_without_engines();  // before the context initialises libcurl
    mkdir(CACHE_DIR, 0755);
    RepoContext ctx(new RepoContextState);
    const std::string cache = CACHE_DIR;
    ctx->temp_dir.path = make_run_temp_dir(cache + "/tmp");

    CacheLock lock(cache + "/.lock");
    if (lock.busy()) return {nullptr, "another run holds the metadata cache " + cache};
    remove_stale_library_locks();
    LoadRequest request;
    request.use = use;
    request.wait = wait;
    request.file_lists_needed =
        use == BaseUse::Resolving && local_files_need_file_lists(local_paths);
    const auto record = read_load_record();
    if (record) request.file_lists_needed_for = record->file_lists_needed_for;
    const bool covered = record && load_record_covers(record, describe(record->watched), use) &&
                         (!request.file_lists_needed || record->uses.count(FILE_LISTS_WORD));
    std::set<std::string> enabled;
    if (covered) {
        LoadRequest direct = request;
        direct.direct = true;
        direct.file_lists_proven = record->uses.count(FILE_LISTS_WORD) != 0;
        direct.proven_release = record->release;
        const LoadResult result = open_and_load(*ctx, direct, ctx->temp_dir.path);
        stop_key_agents();
        if (!result.child_needed) {
            if (!result.loaded) {
                unlink(load_record_path().c_str());
                return {nullptr, result.why};
            }
            // A repository that failed to load where the record proved it
            // loads: the next run tries it in the child again.
            if (result.skipped.empty())
                ctx->load_record = std::make_shared<const LoadRecord>(*record);
            else
                unlink(load_record_path().c_str());
            report_skipped(*ctx, result.skipped);
            return {std::move(ctx), ""};
        }
        // Something to load that no child has tried: it does now.
    }
    // Only a run whose child succeeded writes it again.
    unlink(load_record_path().c_str());
    log_record("loading the repositories in a bounded child first", false);
    const auto load_start = std::filesystem::file_time_type::clock::now();
    const TrialLoad tried = trial_load(request, ctx->temp_dir.path);
    stop_key_agents();
    const ChildNotes notes = take_child_notes(ctx->temp_dir.path);
    for (const auto& record : notes.held) note_held_setting(record);
    if (!tried.loaded) {
        // What the child fetched and could not load must not be used again;
        // a child that was killed could not drop it itself.
        RepoContextState cleanup;
        cleanup.context.reset(dnf_context_new());
        dnf_context_set_cache_dir(cleanup.context.get(), (cache + "/metadata").c_str());
        dnf_context_set_solv_dir(cleanup.context.get(), (cache + "/solv").c_str());
        if (dnf_context_setup(cleanup.context.get(), nullptr, nullptr))
            drop_metadata_fetched_since(cleanup.context.get(), load_start);
        return {nullptr, tried.why};
    }
    // What the child found needed is loaded from the start, from the cache
    // it left, without what it skipped.
    request.file_lists_needed = request.file_lists_needed || tried.file_lists;
    request.skipped_before = notes.skipped;
    const LoadResult result = open_and_load(*ctx, request, ctx->temp_dir.path, &enabled);
    stop_key_agents();
    if (!result.loaded) return {nullptr, result.why};
    if (auto written = write_load_record(*ctx, use, result.file_lists, enabled, record))
        ctx->load_record = std::make_shared<const LoadRecord>(std::move(*written));
    report_skipped(*ctx, result.skipped);
    return {std::move(ctx), ""};
}

}  // namespace

RepoSetup init_base(BaseUse use, Wait wait, const std::vector<std::string>& local_paths) {
    RepoSetup setup;
    try {
        setup = set_up_and_load(use, wait, local_paths);
    } catch (const std::exception& e) {  // the library's own exceptions too
        setup = {nullptr, e.what()};
    }
    if (!setup.context && setup.why_unusable.empty())
        setup.why_unusable = "the package set could not be loaded";
    return setup;
}

RepoContextState* Repositories::load(BaseUse use, Wait wait,
                                     const std::vector<std::string>& local_paths) {
    setup_ = init_base(use, wait, local_paths);
    return setup_.context.get();
}

}  // namespace sorvik
