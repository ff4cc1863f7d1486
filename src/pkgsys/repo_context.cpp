#include "pkgsys/repo_context.h"

#include "pkgsys/cache_lock.h"
#include "pkgsys/dnf_log.h"
#include "pkgsys/download_guard.h"
#include "pkgsys/local_package.h"
#include "pkgsys/rpm_header.h"
#include "pkgsys/termination.h"
#include "utf8.h"

// libsolv's Solvable has a member named `requires`, a C++20 keyword; this
// switch gives the members a prefix. Must come before any libdnf header.
#define LIBSOLV_SOLVABLE_PREPEND_DEP 1
#include <dlfcn.h>
#include <fcntl.h>
#include <libdnf/libdnf.h>
#include <librepo/downloader.h>
#include <malloc.h>
#include <rpm/rpmmacro.h>
#include <rpm/rpmsq.h>
#include <signal.h>
#include <solv/repo.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace sorvik {

// --- RAII for the library's objects ------------------------------------------

namespace {

struct GObjectUnref {
    void operator()(gpointer obj) const { g_object_unref(obj); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct ReldepListFree {
    void operator()(DnfReldepList* l) const { dnf_reldep_list_free(l); }
};
struct ReldepFree {
    void operator()(DnfReldep* d) const { dnf_reldep_free(d); }
};

// Collects a GError set by one library call and turns it into LibraryError.
class ErrorSlot {
  public:
    GError** out() { return &raw_; }
    const char* message() const { return raw_ ? raw_->message : nullptr; }
    ~ErrorSlot() {
        if (raw_) g_error_free(raw_);
    }
    [[noreturn]] void raise(const char* fallback) {
        std::string text = raw_ && raw_->message ? raw_->message : fallback;
        throw LibraryError(text);
    }

  private:
    GError* raw_ = nullptr;
};

std::string text_or_empty(const char* s) { return s ? s : ""; }

// The cancellable that the state passes on to the library's steps (they check
// it at every progress report of a download), made if the state has none.
GCancellable* cancellable_of(DnfState* state) {
    if (!dnf_state_get_cancellable(state)) {
        GObjectPtr<GCancellable> made(g_cancellable_new());
        dnf_state_set_cancellable(state, made.get());  // takes its own reference
    }
    return dnf_state_get_cancellable(state);
}

// Stops the downloads running under `state`, from another thread. Package and
// metadata transfers check the state's cancellable as they progress;
// repomd.xml's transfer reports no progress, so librepo's interrupt flag
// (which its transfer loop checks, as if Ctrl-C had been pressed) stops it.
std::function<void()> stopper_for(DnfState* state) {
    GCancellable* cancel = cancellable_of(state);
    return [cancel] {
        g_cancellable_cancel(cancel);
        lr_interrupt = 1;
    };
}

// Clears librepo's interrupt flag once a guarded step is over, so that later
// downloads are not stopped by it.
struct ClearedInterrupt {
    ~ClearedInterrupt() { lr_interrupt = 0; }
};

}  // namespace

// The run's directory of temporary files, removed with the context.
struct RunTempDir {
    std::string path;
    RunTempDir() = default;
    RunTempDir(const RunTempDir&) = delete;
    RunTempDir& operator=(const RunTempDir&) = delete;
    ~RunTempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

struct RepoContextState {
    // The local package files the library was given, by the user's path;
    // first here, so they outlive the library's objects that read them.
    std::map<std::string, std::unique_ptr<HeldPackageFile>> held_files;
    // First, so it goes last: the library's objects may use it to the end.
    RunTempDir temp_dir;
    GObjectPtr<DnfContext> context;
    // The package set of a context loaded for reading; the context's own
    // stays empty then.
    GObjectPtr<DnfSack> reading_sack;
    // Package objects handed out, owned here so they live as long as the context.
    std::vector<GObjectPtr<DnfPackage>> packages;
};

namespace {

DnfSack* sack_of(RepoContextState& ctx) {
    return ctx.reading_sack ? ctx.reading_sack.get() : dnf_context_get_sack(ctx.context.get());
}

}  // namespace

void RepoContextDeleter::operator()(RepoContextState* state) const {
    if (!state) return;
    state->packages.clear();  // before the package set that owns them
    delete state;
}

// --- init_base --------------------------------------------------------------

namespace {

// Where module metadata could make the module filter exclude packages: an
// enabled repository that ships it, or module state or defaults kept on the
// system (the library's default directories; no main configuration is read).
bool modules_present(GPtrArray* repos) {
    for (guint i = 0; i < repos->len; ++i) {
        auto* repo = static_cast<DnfRepo*>(g_ptr_array_index(repos, i));
        if (dnf_repo_get_enabled(repo) != DNF_REPO_ENABLED_NONE &&
            dnf_repo_get_filename_md(repo, "modules"))
            return true;
    }
    for (const char* dir : {"/etc/dnf/modules.d", "/etc/dnf/modules.defaults.d"}) {
        std::error_code ec;
        if (std::filesystem::directory_iterator(dir, ec) != std::filesystem::directory_iterator())
            return true;
    }
    return false;
}

// The library's dnf_context_setup_sack, step for step, for a package set
// that is only read: no goal, and the module filter only where there are
// modules. With none it excludes nothing, yet its queries build the whole
// provides index: a third of a report's time on a large repository.
GObjectPtr<DnfSack> load_for_reading(DnfContext* dnf, DnfState* state) {
    // libsolv grows its large arrays by realloc: mapped on their own they are
    // moved and given back whole instead of leaving holes in the heap, which
    // takes nearly a tenth off the report's peak memory on a large repository.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);

    std::error_code ec;
    const auto solv_dir = std::filesystem::canonical(dnf_context_get_solv_dir(dnf), ec);
    if (ec) return nullptr;
    GObjectPtr<DnfSack> sack(dnf_sack_new());
    dnf_sack_set_cachedir(sack.get(), solv_dir.c_str());
    dnf_sack_set_rootdir(sack.get(), dnf_context_get_install_root(dnf));
    dnf_sack_set_allow_vendor_change(sack.get(), dnf_context_get_allow_vendor_change());
    GError* error = nullptr;
    bool loaded = dnf_sack_setup(sack.get(), DNF_SACK_SETUP_FLAG_MAKE_CACHE_DIR, &error);
    if (loaded) {
        dnf_sack_set_installonly(sack.get(), dnf_context_get_installonly_pkgs(dnf));
        dnf_sack_set_installonly_limit(sack.get(), dnf_context_get_installonly_limit(dnf));
        const std::filesystem::path root = dnf_context_get_install_root(dnf);
        if (std::filesystem::is_directory(root / "usr", ec))
            loaded =
                dnf_sack_load_system_repo(sack.get(), nullptr, DNF_SACK_LOAD_FLAG_NONE, &error);
    }
    GPtrArray* repos = dnf_context_get_repos(dnf);
    if (loaded) {
        auto flags = dnf_context_get_enable_filelists(dnf) ? DNF_SACK_ADD_FLAG_FILELISTS
                                                           : DNF_SACK_ADD_FLAG_NONE;
        loaded = dnf_sack_add_repos(sack.get(), repos, dnf_context_get_cache_age(dnf), flags, state,
                                    &error);
    }
    if (error) g_error_free(error);
    if (!loaded) return nullptr;
    if (modules_present(repos)) {
        try {
            dnf_sack_filter_modules(sack.get(), repos, dnf_context_get_install_root(dnf), nullptr);
        } catch (const std::exception&) {
            return nullptr;  // conflicting module streams: the library's setup fails too
        }
    }
    return sack;
}

// Metadata fetched whole (its checksums match) that cannot be loaded would
// be used again by every run until it expires: what this run fetched is
// dropped, so the next run fetches it afresh.
void drop_metadata_fetched_since(DnfContext* dnf, std::filesystem::file_time_type since) {
    GPtrArray* repos = dnf_context_get_repos(dnf);
    for (guint i = 0; repos && i < repos->len; ++i) {
        auto* repo = static_cast<DnfRepo*>(g_ptr_array_index(repos, i));
        const char* location = dnf_repo_get_location(repo);
        if (dnf_repo_is_local(repo) || !location) continue;  // never a repository's own files
        std::error_code ec;
        const auto fetched =
            std::filesystem::last_write_time(std::string(location) + "/repodata/repomd.xml", ec);
        if (!ec && fetched >= since) dnf_repo_clean(repo, nullptr);
    }
}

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

}  // namespace

namespace {

// What loading the repositories may cost in the child that tries it first
// (see trial_load). The cold load of a 40,000-package repository with file
// lists (bench/repo_report.py) peaks at 69 MiB and 6 s here; a whole
// distribution's repositories with their file lists need some hundreds of
// MiB and tens of seconds. Metadata crafted to cost far more (a decompressed
// text field past 2 GiB, XML nested thousands deep, checksums that all
// collide in libsolv's hash) is cut off here.
constexpr rlim_t LOAD_MEMORY_LIMIT = rlim_t{1536} << 20;  // private writable memory
constexpr rlim_t LOAD_CPU_SECONDS = 60;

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

// Sets up `ctx`'s context for "/" and loads its package set. Throws
// LibraryError when the context cannot be set up; false when loading fails,
// with the library's reason in `why`.
// `enabled`, if given, gets the ids of the repositories enabled before
// loading (loading disables those it finds unavailable).
bool open_and_load(RepoContextState& ctx, BaseUse use, const std::string& temp_dir,
                   std::string& why, std::set<std::string>* enabled = nullptr) {
    ctx.context.reset(dnf_context_new());
    if (!ctx.context) throw LibraryError("cannot create the package-management context");
    DnfContext* dnf = ctx.context.get();

    const std::string cache = CACHE_DIR;
    dnf_context_set_cache_dir(dnf, (cache + "/metadata").c_str());
    dnf_context_set_solv_dir(dnf, (cache + "/solv").c_str());

    // Substitution variables and repository definitions below "/".
    ErrorSlot setup_error;
    if (!dnf_context_setup(dnf, nullptr, setup_error.out()))
        setup_error.raise("cannot set up the package-management context");
    if (enabled) {
        GPtrArray* repos = dnf_context_get_repos(dnf);
        for (guint i = 0; repos && i < repos->len; ++i) {
            auto* repo = static_cast<DnfRepo*>(g_ptr_array_index(repos, i));
            if (dnf_repo_get_enabled(repo) != DNF_REPO_ENABLED_NONE)
                enabled->insert(dnf_repo_get_id(repo));
        }
    }

    // Installed packages and the metadata of every enabled repository.
    const auto load_start = std::filesystem::file_time_type::clock::now();
    DnfState* state = dnf_context_get_state(dnf);
    dnf_state_reset(state);
    const std::string metadata_dir = cache + "/metadata";
    ClearedInterrupt cleared;  // destroyed after the guard has stopped looking
    const auto guard_start = std::filesystem::file_time_type::clock::now();
    DownloadGuard guard(
        [&metadata_dir, &temp_dir, guard_start] {
            return metadata_limits(metadata_dir, guard_start, temp_dir);
        },
        stopper_for(state), cache);
    bool loaded;
    why = "the package set could not be loaded";
    if (use == BaseUse::Reading) {
        ctx.reading_sack = load_for_reading(dnf, state);
        loaded = ctx.reading_sack != nullptr;
    } else {
        ErrorSlot load_error;
        loaded = dnf_context_setup_sack(dnf, state, load_error.out());
        if (!loaded && load_error.message()) why = load_error.message();
    }
    if (!loaded) drop_metadata_fetched_since(dnf, load_start);
    return loaded;
}

// Loads the repositories first in a child process with bounded memory and
// CPU time: metadata can be made to crash libsolv or to cost it without
// bound, and a run must never die without its verdict. The child fetches
// the metadata and leaves libsolv's cache of it; the caller's own load then
// reads that cache, which costs no more than the child's load did. Whether
// the child loaded the repositories; its death counts as a failure. `why`
// gets the reason of a failure, as the child saw it.
bool trial_load(BaseUse use, const std::string& temp_dir, std::string& why) {
    std::cout.flush();
    int reason_pipe[2];
    if (pipe2(reason_pipe, O_CLOEXEC) != 0) {
        why = std::string("cannot load the repositories apart: ") + std::strerror(errno);
        return false;
    }
    const pid_t child = fork();
    if (child < 0) {
        why = std::string("cannot load the repositories apart: ") + std::strerror(errno);
        close(reason_pipe[0]);
        close(reason_pipe[1]);
        return false;
    }
    if (child == 0) {
        close(reason_pipe[0]);
        // Nothing of the child's reaches the caller's output, and it never
        // outlives the run.
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const struct rlimit memory { LOAD_MEMORY_LIMIT, LOAD_MEMORY_LIMIT };
        const struct rlimit cpu { LOAD_CPU_SECONDS, LOAD_CPU_SECONDS + 5 };
        const struct rlimit no_core { 0, 0 };
#ifndef __SANITIZE_ADDRESS__  // its allocator reserves far more than it uses
        setrlimit(RLIMIT_DATA, &memory);
#else
        (void)memory;
#endif
        setrlimit(RLIMIT_CPU, &cpu);
        setrlimit(RLIMIT_CORE, &no_core);
        bool loaded = false;
        std::string reason;
        try {
            RepoContext trial(new RepoContextState);
            loaded = open_and_load(*trial, use, temp_dir, reason);
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
            reason = "the package set could not be loaded";
        }
        if (!loaded) {
            const ssize_t written = write(reason_pipe[1], reason.data(), reason.size());
            (void)written;  // the parent has a reason of its own for an empty one
        }
        _exit(loaded ? 0 : 1);  // no exit handlers: they belong to the caller
    }
    close(reason_pipe[1]);
    std::string reason;
    char buffer[4096];
    for (ssize_t n; (n = read(reason_pipe[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || reason.size() > 65536) break;
        reason.append(buffer, static_cast<std::size_t>(n));
    }
    close(reason_pipe[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (WIFSIGNALED(status)) {
        why = std::string("loading the repositories ended by signal ") +
              std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
              "): the metadata costs more than allowed, or is damaged";
    } else {
        why = reason.empty() ? "the package set could not be loaded" : reason;
    }
    return false;
}

}  // namespace

// --- skipping the trial load when nothing is new -------------------------------
//
// On a warm cache the child of trial_load loads nothing that an earlier child
// has not loaded already: the same metadata, the same installed packages. So
// after a run whose child and own load both succeeded, a record is kept of
// what that load depended on; a later run loads without the child only while
// all of it is unchanged and no repository's metadata has expired (the
// library would fetch it anew). The record names the files that decide what
// the library reads or fetches (repository definitions and variables, rpm's
// configuration and database, the solv cache, each repository's metadata)
// with each one's identity, size and change times. Any doubt means the child.

namespace {

const char* const LOAD_RECORD_FORMAT =
    "sorvik " SORVIK_VERSION " libdnf " LIBDNF_VERSION " load record 1";
// The library checks the metadata's age a moment after the decision: a
// repository that expires within this margin counts as expired.
constexpr std::int64_t EXPIRY_MARGIN_SECONDS = 60;
constexpr std::int64_t NEVER = std::numeric_limits<std::int64_t>::max();

std::string load_record_path() { return std::string(CACHE_DIR) + "/load-record"; }

const char* use_word(BaseUse use) { return use == BaseUse::Reading ? "reading" : "resolving"; }

struct LoadRecord {
    std::set<std::string> uses;  // the uses whose loading succeeded
    std::int64_t valid_until = NEVER;
    std::vector<std::string> watched;
    std::string state;  // describe(watched) when written
};

void describe_file(std::string& out, const std::string& path) {
    struct stat st {};
    out += path;
    if (stat(path.c_str(), &st) != 0) {
        out += " absent\n";
        return;
    }
    // Every reader of the rpm database truncates its empty write-ahead log
    // as it closes, which sets only the change time; writes set both.
    if (path.ends_with("-wal")) st.st_ctim = {};
    char line[200];
    std::snprintf(line, sizeof line, " %llu %llu %o %lld %lld.%09ld %lld.%09ld\n",
                  static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino), static_cast<unsigned>(st.st_mode),
                  static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                  st.st_mtim.tv_nsec, static_cast<long long>(st.st_ctim.tv_sec),
                  st.st_ctim.tv_nsec);
    out += line;
}

// One line per file: a watched file, or each entry of a watched directory
// (not the directory itself, whose times change as files come and go
// beside the database). The change time cannot be set back by anyone: a
// file rewritten and given its old modification time still differs. Null
// when a directory cannot be listed.
std::optional<std::string> describe(const std::vector<std::string>& watched) {
    namespace fs = std::filesystem;
    std::string out;
    for (const auto& path : watched) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            describe_file(out, path);
            continue;
        }
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator entry(path, ec), end; !ec && entry != end;
             entry.increment(ec)) {
            std::string name = entry->path().filename().string();
            // The database's shared-memory index and lock files change when
            // it is only read.
            if (!name.ends_with("-shm") && !name.ends_with(".lock")) names.push_back(name);
        }
        if (ec) return std::nullopt;
        std::sort(names.begin(), names.end());
        out += path + " directory\n";
        for (const auto& name : names) describe_file(out, path + "/" + name);
    }
    return out;
}

std::optional<LoadRecord> read_load_record() {
    std::ifstream in(load_record_path());
    std::string line;
    if (!std::getline(in, line) || line != LOAD_RECORD_FORMAT) return std::nullopt;
    LoadRecord record;
    if (!std::getline(in, line) || !line.starts_with("uses")) return std::nullopt;
    std::istringstream words(line.substr(4));
    for (std::string word; words >> word;) record.uses.insert(word);
    if (!std::getline(in, line) || !line.starts_with("valid-until ")) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    record.valid_until = std::strtoll(line.c_str() + 12, &end, 10);
    if (errno != 0 || *end != '\0') return std::nullopt;
    while (std::getline(in, line) && line != "state") {
        if (!line.starts_with("watch ")) return std::nullopt;
        record.watched.push_back(line.substr(6));
    }
    if (line != "state") return std::nullopt;
    record.state.assign(std::istreambuf_iterator<char>(in), {});
    return record;
}

// Whether the record still describes everything a load for `use` would read.
bool load_record_covers(const std::optional<LoadRecord>& record,
                        const std::optional<std::string>& state, BaseUse use) {
    if (!record || !state || *state != record->state || !record->uses.count(use_word(use)))
        return false;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    return record->valid_until == NEVER || now + EXPIRY_MARGIN_SECONDS <= record->valid_until;
}

// Records what this run loaded after its child succeeded. `enabled`: the
// repositories enabled before loading. `earlier`: the record found before the
// child, whose uses still hold if nothing has changed since.
void write_load_record(RepoContextState& ctx, BaseUse use, const std::set<std::string>& enabled,
                       const std::optional<LoadRecord>& earlier) {
    DnfContext* dnf = ctx.context.get();
    LoadRecord record;
    for (const gchar* const* dirs : {dnf_context_get_repos_dir(dnf), dnf_context_get_vars_dir(dnf)})
        for (auto dir = dirs; dir && *dir; ++dir) record.watched.emplace_back(*dir);
    // Where the release version comes from when no package gives it, and
    // rpm's configuration (which names the database).
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release", "/etc/rpm"})
        record.watched.emplace_back(path);
    if (char* dbpath = rpmExpand("%{_dbpath}", nullptr)) {
        record.watched.emplace_back(dbpath);
        free(dbpath);
    }
    record.watched.emplace_back(dnf_context_get_solv_dir(dnf));

    std::set<std::string> loaded;
    Pool* pool = dnf_sack_get_pool(sack_of(ctx));
    for (int i = 1; i < pool->nrepos; ++i)
        if (pool->repos[i] && pool->repos[i]->name) loaded.insert(pool->repos[i]->name);
    const guint cache_age = dnf_context_get_cache_age(dnf);
    GPtrArray* repos = dnf_context_get_repos(dnf);
    for (guint i = 0; repos && i < repos->len; ++i) {
        auto* repo = static_cast<DnfRepo*>(g_ptr_array_index(repos, i));
        const char* location = dnf_repo_get_location(repo);
        const char* id = dnf_repo_get_id(repo);
        const bool was_enabled = enabled.count(id) != 0;
        if (!location) {
            if (was_enabled) return;
            continue;
        }
        // Disabled repositories too: one found unavailable is disabled by
        // loading, and would be loaded once its metadata is there.
        const std::string metadata = std::string(location) + "/repodata";
        record.watched.push_back(metadata);
        if (!was_enabled) continue;
        // One that could not be loaded would be fetched again by the next run.
        if (!loaded.count(id)) return;
        if (dnf_repo_get_kind(repo) == DNF_REPO_KIND_LOCAL || cache_age == G_MAXUINT) continue;
        struct stat repomd {};
        if (stat((metadata + "/repomd.xml").c_str(), &repomd) != 0) return;
        // The library's own rule: fetched anew once older than the smaller of
        // the two.
        const std::int64_t valid = std::min(dnf_repo_get_metadata_expire(repo), cache_age);
        record.valid_until = std::min(record.valid_until, repomd.st_mtim.tv_sec + valid);
    }
    for (const auto& path : record.watched)
        if (path.find('\n') != std::string::npos) return;
    const auto state = describe(record.watched);
    if (!state) return;
    record.state = *state;
    record.uses.insert(use_word(use));
    if (earlier && earlier->state == record.state && earlier->watched == record.watched)
        record.uses.insert(earlier->uses.begin(), earlier->uses.end());

    std::string text = std::string(LOAD_RECORD_FORMAT) + "\nuses";
    for (const auto& word : record.uses) text += " " + word;
    text += "\nvalid-until " + std::to_string(record.valid_until) + "\n";
    for (const auto& path : record.watched) text += "watch " + path + "\n";
    text += "state\n" + record.state;
    const std::string path = load_record_path();
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            unlink(temporary.c_str());
            return;
        }
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) unlink(temporary.c_str());
}

}  // namespace

// --- end of skipping the trial load ---------------------------------------------

RepoContext init_base(BaseUse use, std::string* why_unusable) {
    // An empty path means no main configuration file; otherwise the context
    // reads /etc/dnf/dnf.conf at creation, whose settings (e.g.
    // skip_if_unavailable) would change when loading counts as failed.
    dnf_context_set_config_file_path("");
    initialise_ssh_without_engines();  // before the context initialises libcurl
    mkdir(CACHE_DIR, 0755);
    RepoContext ctx(new RepoContextState);
    const std::string cache = CACHE_DIR;
    ctx->temp_dir.path = make_run_temp_dir(cache + "/tmp");

    std::string why;
    CacheLock lock(cache + "/.lock");
    if (lock.busy()) {
        if (why_unusable) *why_unusable = "another run holds the metadata cache " + cache;
        return nullptr;
    }
    const auto record = read_load_record();
    const bool covered = record && load_record_covers(record, describe(record->watched), use);
    std::set<std::string> enabled;
    if (covered) {
        log_record(
            "repositories unchanged since they last loaded in a bounded child: "
            "loading them directly",
            false);
        const bool loaded = open_and_load(*ctx, use, ctx->temp_dir.path, why);
        stop_key_agents();
        if (!loaded) {
            unlink(load_record_path().c_str());
            if (why_unusable) *why_unusable = why;
            return nullptr;
        }
        return ctx;
    }
    // Only a run whose child succeeded writes it again.
    unlink(load_record_path().c_str());
    log_record("loading the repositories in a bounded child first", false);
    const auto load_start = std::filesystem::file_time_type::clock::now();
    const bool tried = trial_load(use, ctx->temp_dir.path, why);
    stop_key_agents();
    if (!tried) {
        if (why_unusable) *why_unusable = why;
        // What the child fetched and could not load must not be used again;
        // a child that was killed could not drop it itself.
        RepoContextState cleanup;
        cleanup.context.reset(dnf_context_new());
        dnf_context_set_cache_dir(cleanup.context.get(), (cache + "/metadata").c_str());
        dnf_context_set_solv_dir(cleanup.context.get(), (cache + "/solv").c_str());
        if (dnf_context_setup(cleanup.context.get(), nullptr, nullptr))
            drop_metadata_fetched_since(cleanup.context.get(), load_start);
        return nullptr;
    }
    const bool loaded = open_and_load(*ctx, use, ctx->temp_dir.path, why, &enabled);
    stop_key_agents();
    if (!loaded) {
        if (why_unusable) *why_unusable = why;
        return nullptr;
    }
    write_load_record(*ctx, use, enabled, record);
    return ctx;
}

// --- local packages and facts ---------------------------------------------------

namespace {

// The library gives no reason when it cannot load a file, only a log record
// naming the path it was given: that record, with the user's path in it.
std::string load_failure_reason(const std::string& library_path, const std::string& path,
                                const std::vector<std::string>& records) {
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const auto at = it->find(library_path);
        if (at == std::string::npos) continue;
        std::string reason = *it;
        reason.replace(at, library_path.size(), path);
        const std::string skipping = ", skipping";
        if (reason.size() > skipping.size() &&
            reason.compare(reason.size() - skipping.size(), skipping.size(), skipping) == 0)
            reason.resize(reason.size() - skipping.size());
        return reason;
    }
    return "not a readable package file";
}

std::vector<std::string> reldep_texts(DnfReldepList* raw) {
    std::unique_ptr<DnfReldepList, ReldepListFree> list(raw);
    std::vector<std::string> texts;
    if (!list) return texts;
    const int count = dnf_reldep_list_count(list.get());
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<DnfReldep, ReldepFree> dep(dnf_reldep_list_index(list.get(), i));
        texts.push_back(text_or_empty(dnf_reldep_to_string(dep.get())));
    }
    return texts;
}

DnfPackage* package_of(RepoContextState& ctx, PackageId pkg) { return ctx.packages.at(pkg).get(); }

}  // namespace

std::vector<PackageId> add_local_packages(RepoContextState& ctx,
                                          const std::vector<std::string>& paths) {
    DnfSack* sack = sack_of(ctx);
    std::vector<PackageId> ids;
    for (const auto& path : paths) {
        // Each path is opened once, by sorvik, and refused unless it is a
        // regular package file; the library only ever reads that file.
        // The library takes only names ending in ".rpm": the link it is
        // given has one, so the user's path is judged here, as it would.
        if (path.size() <= 4 || path.compare(path.size() - 4, 4, ".rpm") != 0)
            throw IoError("Failed to load " + one_line(path) +
                          ": not a readable RPM file: " + one_line(path));
        auto& held = ctx.held_files[path];
        // Only a context that installs needs the private copy.
        if (!held)
            held = std::make_unique<HeldPackageFile>(path, ctx.reading_sack ? "" : CACHE_DIR);
        if (!held->held())
            throw IoError("Failed to load " + one_line(path) + ": " + held->refusal());
        LogCapture capture;
        DnfPackage* pkg = dnf_sack_add_cmdline_package(sack, held->library_path().c_str());
        if (!pkg)
            throw IoError(
                "Failed to load " + one_line(path) + ": " +
                one_line(load_failure_reason(held->library_path(), path, capture.messages)));
        ctx.packages.emplace_back(pkg);
        ids.push_back(ctx.packages.size() - 1);
    }
    return ids;
}

std::string held_file_path(RepoContextState& ctx, const std::string& path) {
    const auto held = ctx.held_files.find(path);
    if (held == ctx.held_files.end() || !held->second->held()) return {};
    return held->second->library_path();
}

PackageFacts package_facts(RepoContextState& ctx, PackageId id) {
    DnfPackage* pkg = package_of(ctx, id);
    PackageFacts f;
    f.name = text_or_empty(dnf_package_get_name(pkg));
    f.arch = text_or_empty(dnf_package_get_arch(pkg));
    f.summary = text_or_empty(dnf_package_get_summary(pkg));
    f.version = text_or_empty(dnf_package_get_version(pkg));
    f.release = text_or_empty(dnf_package_get_release(pkg));
    f.epoch = static_cast<unsigned long>(dnf_package_get_epoch(pkg));
    f.license = text_or_empty(dnf_package_get_license(pkg));
    f.description = text_or_empty(dnf_package_get_description(pkg));
    f.provides = reldep_texts(dnf_package_get_provides(pkg));
    f.requires_ = reldep_texts(dnf_package_get_requires(pkg));
    return f;
}

std::vector<InstalledPackage> query_installed(RepoContextState& ctx) {
    DnfSack* sack = sack_of(ctx);
    Pool* pool = dnf_sack_get_pool(sack);
    // Local packages' summary, license and description can be read only once
    // their repository is internalized. The library would do that in its next
    // query, together with building the provides index, which no report needs.
    for (const auto& pkg : ctx.packages)
        repo_internalize(pool_id2solvable(pool, dnf_package_get_id(pkg.get()))->repo);
    // Read straight from the installed repository, in id order, as a query
    // for it would list them: installed packages are never excluded.
    std::vector<InstalledPackage> installed;
    if (!pool->installed) return installed;
    Id id;
    Solvable* solvable;
    FOR_REPO_SOLVABLES(pool->installed, id, solvable) {
        GObjectPtr<DnfPackage> pkg(dnf_package_new(sack, id));
        installed.push_back({text_or_empty(dnf_package_get_name(pkg.get())),
                             text_or_empty(dnf_package_get_version(pkg.get())),
                             text_or_empty(dnf_package_get_release(pkg.get()))});
    }
    return installed;
}

// --- installation ------------------------------------------------------------

void mark_for_installation(RepoContextState& ctx, PackageId id) {
    HyGoal goal = dnf_context_get_goal(ctx.context.get());
    if (!goal || hy_goal_install(goal, package_of(ctx, id)) != 0)
        throw LibraryError("cannot mark " +
                           text_or_empty(dnf_package_get_nevra(package_of(ctx, id))) +
                           " for installation");
}

void resolve(RepoContextState& ctx) {
    DnfContext* dnf = ctx.context.get();
    HyGoal goal = dnf_context_get_goal(dnf);
    ErrorSlot error;
    if (!dnf_goal_depsolve(goal, DNF_INSTALL, error.out()))
        error.raise("cannot resolve the dependencies");
    // The transaction takes the goal as solved above and lists what to fetch.
    DnfTransaction* transaction = dnf_context_get_transaction(dnf);
    dnf_transaction_set_dont_solve_goal(transaction, TRUE);
    GObjectPtr<DnfState> state(dnf_state_new());
    ErrorSlot tx_error;
    if (!dnf_transaction_depsolve(transaction, goal, state.get(), tx_error.out()))
        tx_error.raise("cannot prepare the transaction");
}

namespace {

// Download bookkeeping shared with the state's signal handlers.
struct DownloadWatch {
    const DownloadEvents* events;
    std::vector<DnfPackage*> pkgs;  // planned order
    std::vector<std::string> ids;   // the library's package ids, same order
    std::vector<bool> started, done;
    unsigned last_percent = 0;
};

bool file_complete(DnfPackage* pkg) {
    // The file is written in place; full size means the last byte has landed.
    const char* filename = dnf_package_get_filename(pkg);
    struct stat st {};
    return filename && stat(filename, &st) == 0 &&
           static_cast<std::uint64_t>(st.st_size) == dnf_package_get_downloadsize(pkg);
}

std::uint64_t bytes_on_disk(DnfPackage* pkg) {
    const char* filename = dnf_package_get_filename(pkg);
    struct stat st {};
    return filename && stat(filename, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

void check_completed(DownloadWatch& w) {
    for (std::size_t i = 0; i < w.pkgs.size(); ++i) {
        if (w.started[i] && !w.done[i] && file_complete(w.pkgs[i])) {
            w.done[i] = true;
            if (w.events->file_done) w.events->file_done(i);
        }
    }
}

// The library's own speed stays 0 for package downloads (only its rpm
// transaction sets one): the files' growth on disk is reported instead, and
// the display reckons the speed from it.
void report_progress(DownloadWatch& w) {
    if (!w.events->overall) return;
    std::vector<std::uint64_t> received(w.pkgs.size(), 0);
    for (std::size_t i = 0; i < w.pkgs.size(); ++i)
        if (w.started[i]) received[i] = bytes_on_disk(w.pkgs[i]);
    w.events->overall(w.last_percent, received);
}

void on_download_action(DnfState*, DnfStateAction action, const gchar* hint, gpointer data) {
    auto& w = *static_cast<DownloadWatch*>(data);
    if (action == DNF_STATE_ACTION_DOWNLOAD_PACKAGES && hint) {
        for (std::size_t i = 0; i < w.ids.size(); ++i) {
            if (w.ids[i] == hint && !w.started[i]) {
                w.started[i] = true;
                if (w.events->file_started) w.events->file_started(i);
            }
        }
    }
    check_completed(w);
    report_progress(w);
}

void on_download_percentage(DnfState*, guint percent, gpointer data) {
    auto& w = *static_cast<DownloadWatch*>(data);
    check_completed(w);
    w.last_percent = percent;
    report_progress(w);
}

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
    std::set<std::string> announced;
    std::size_t total = 0;
};

void on_package_progress(DnfState*, const gchar* package_id, DnfStateAction action, guint,
                         gpointer data) {
    auto& w = *static_cast<TransactionWatch*>(data);
    std::string word = action_word(action);
    if (!package_id || word.empty()) return;
    if (!w.announced.insert(word + package_id).second) return;
    // Never "(5/4)", should the library report an action not foreseen below.
    w.total = std::max(w.total, w.announced.size());
    if (w.events->package)
        w.events->package(word, nevra_of_package_id(package_id), w.announced.size(), w.total);
}

struct PtrArrayUnref {
    void operator()(GPtrArray* array) const { g_ptr_array_unref(array); }
};
using PtrArrayPtr = std::unique_ptr<GPtrArray, PtrArrayUnref>;

// How many package actions the transaction will report: each package it
// installs, upgrades, downgrades or reinstalls, each it removes or
// obsoletes, and each old version an upgrade or downgrade cleans up.
std::size_t transaction_actions(HyGoal goal) {
    std::set<std::string> ids;
    auto add = [&ids](GPtrArray* pkgs) {
        for (guint i = 0; pkgs && i < pkgs->len; ++i)
            ids.insert(text_or_empty(
                dnf_package_get_package_id(static_cast<DnfPackage*>(g_ptr_array_index(pkgs, i)))));
    };
    PtrArrayPtr installs(
        dnf_goal_get_packages(goal, DNF_PACKAGE_INFO_INSTALL, DNF_PACKAGE_INFO_REINSTALL,
                              DNF_PACKAGE_INFO_DOWNGRADE, DNF_PACKAGE_INFO_UPDATE, -1));
    PtrArrayPtr removals(
        dnf_goal_get_packages(goal, DNF_PACKAGE_INFO_OBSOLETE, DNF_PACKAGE_INFO_REMOVE, -1));
    add(installs.get());
    add(removals.get());
    PtrArrayPtr replacing(
        dnf_goal_get_packages(goal, DNF_PACKAGE_INFO_DOWNGRADE, DNF_PACKAGE_INFO_UPDATE, -1));
    for (guint i = 0; replacing && i < replacing->len; ++i) {
        auto* pkg = static_cast<DnfPackage*>(g_ptr_array_index(replacing.get(), i));
        PtrArrayPtr replaced(hy_goal_list_obsoleted_by_package(goal, pkg));
        add(replaced.get());
    }
    return ids.size();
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

// The rpm database's own transaction lock (rpm waits for it without end).
const char* RPM_LOCK_PATH = "/var/lib/rpm/.rpm.lock";
constexpr auto LOCK_WAIT_LIMIT = std::chrono::seconds(10);

// Whether another process holds rpm's transaction lock now.
bool rpm_lock_held_elsewhere() {
    int fd = open(RPM_LOCK_PATH, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;  // no lock file: nobody holds it
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    bool held = fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    close(fd);
    return held;
}

// libdnf's own lock on the rpm database: a file naming the holding process,
// which the library takes over only once that process is gone. Another
// install holds it a little longer than rpm's lock, while it records its
// transaction.
const char* LIBRARY_LOCK_PATH = "/run/dnf-rpmdb.lock";

// When process `pid` started, in seconds since the epoch (to a second or so:
// the boot time is kept in whole seconds).
std::optional<double> process_start_time(long pid) {
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat_file)), {});
    const auto command_end = text.rfind(')');  // the command may hold anything
    if (command_end == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(command_end + 1));
    std::string skipped;
    for (int field = 3; field < 22; ++field) fields >> skipped;  // state ... rsslim
    unsigned long long ticks_after_boot = 0;
    if (!(fields >> ticks_after_boot)) return std::nullopt;
    std::ifstream system_stat("/proc/stat");
    std::string key;
    long long boot_time = -1;
    while (system_stat >> key) {
        if (key == "btime") {
            system_stat >> boot_time;
            break;
        }
        system_stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    if (boot_time < 0 || ticks_per_second <= 0) return std::nullopt;
    return static_cast<double>(boot_time) +
           static_cast<double>(ticks_after_boot) / static_cast<double>(ticks_per_second);
}

// Whether libdnf's lock file names a living process other than this one.
// A lock file written before the process it names started is stale: its
// holder ended (killed in its transaction) and an unrelated process got the
// pid. The library would take that process for the holder and refuse to
// work for as long as it lives, so such a file is removed here.
bool library_lock_held_elsewhere() {
    OpenFile file(open(LIBRARY_LOCK_PATH, O_RDONLY | O_CLOEXEC));
    if (!file) return false;
    char text[32] = {};
    const ssize_t size = read(file.fd(), text, sizeof text - 1);
    const long pid = size > 0 ? std::strtol(text, nullptr, 10) : 0;
    if (pid <= 0 || pid == getpid()) return false;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    struct stat written {};
    const auto started = process_start_time(pid);
    if (fstat(file.fd(), &written) != 0 || !started) return true;
    // Two seconds cover the boot time's rounding.
    if (*started <= static_cast<double>(written.st_mtime) + 2) return true;
    // Removed only if the path still names the file read: the library
    // replaces it whole when it takes the lock.
    struct stat now {};
    if (stat(LIBRARY_LOCK_PATH, &now) == 0 && now.st_ino == written.st_ino &&
        now.st_dev == written.st_dev)
        unlink(LIBRARY_LOCK_PATH);
    return false;
}

}  // namespace

void download_install_set(RepoContextState& ctx, const DownloadEvents& events) {
    DnfContext* dnf = ctx.context.get();
    DownloadWatch watch{&events, {}, {}, {}, {}, 0};
    std::vector<DownloadItem> planned;
    // The members of the install set (installs and upgrades alike) that the
    // transaction found neither local nor cached.
    DnfTransaction* transaction = dnf_context_get_transaction(dnf);
    GPtrArray* pkgs = dnf_transaction_get_remote_pkgs(transaction);
    for (guint i = 0; pkgs && i < pkgs->len; ++i) {
        auto* pkg = static_cast<DnfPackage*>(g_ptr_array_index(pkgs, i));
        watch.pkgs.push_back(pkg);
        watch.ids.push_back(text_or_empty(dnf_package_get_package_id(pkg)));
        planned.push_back(
            {text_or_empty(dnf_package_get_nevra(pkg)), dnf_package_get_downloadsize(pkg)});
    }
    watch.started.assign(planned.size(), false);
    watch.done.assign(planned.size(), false);
    if (events.planned) events.planned(planned);

    GObjectPtr<DnfState> state(dnf_state_new());
    g_signal_connect(state.get(), "action-changed", G_CALLBACK(on_download_action), &watch);
    g_signal_connect(state.get(), "percentage-changed", G_CALLBACK(on_download_percentage), &watch);
    std::vector<SizeLimit> limits;
    for (std::size_t i = 0; i < planned.size(); ++i) {
        const char* filename = dnf_package_get_filename(watch.pkgs[i]);
        if (!filename) continue;
        limits.push_back({filename, planned[i].size});
        // A file an interrupted run left larger than its promise can only be
        // wrong; the download would not start over without this.
        struct stat st {};
        if (stat(filename, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > planned[i].size)
            unlink(filename);
    }
    ErrorSlot error;
    bool downloaded;
    std::optional<SizeLimit> exceeded;
    {
        ClearedInterrupt cleared;
        DownloadGuard guard([&limits] { return limits; }, stopper_for(state.get()), CACHE_DIR);
        downloaded = dnf_transaction_download(transaction, state.get(), error.out());
        exceeded = guard.exceeded();
    }
    if (exceeded && exceeded->free_space) {
        // The partial files are checked, not trusted, by the next run.
        throw LibraryError("Download stopped: less than " + std::to_string(exceeded->max_bytes) +
                           " bytes would be left free on the filesystem of " + exceeded->path);
    }
    if (exceeded) {
        // What the server sent beyond its promise is of no use to anyone.
        unlink(exceeded->path.c_str());
        std::string nevra = exceeded->path;
        for (std::size_t i = 0; i < planned.size(); ++i)
            if (text_or_empty(dnf_package_get_filename(watch.pkgs[i])) == exceeded->path)
                nevra = planned[i].nevra;
        throw LibraryError("Download of " + nevra + " stopped: the server sent more than the " +
                           std::to_string(exceeded->max_bytes) +
                           " bytes the repository's metadata gives as its size");
    }
    if (!downloaded) error.raise("cannot download the packages");
    // Whatever the signals missed is complete now.
    for (std::size_t i = 0; i < planned.size(); ++i) {
        if (!watch.started[i] && events.file_started) events.file_started(i);
        if (!watch.done[i] && events.file_done) events.file_done(i);
    }
    watch.last_percent = 100;
    report_progress(watch);
}

void run_transaction(RepoContextState& ctx, const TransactionEvents& events) {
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
            throw LibraryError(std::string("the rpm database is locked by another process (") +
                               RPM_LOCK_PATH + "); another package manager is running");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    DnfContext* dnf = ctx.context.get();
    TransactionWatch watch{&events, {}, transaction_actions(dnf_context_get_goal(dnf))};
    GObjectPtr<DnfState> state(dnf_state_new());
    g_signal_connect(state.get(), "package-progress-changed", G_CALLBACK(on_package_progress),
                     &watch);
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
    if (const std::string* path = changed_file())
        throw LibraryError(one_line(*path) +
                           " was changed after it was read; nothing was installed");
    ErrorSlot error;
    if (!dnf_transaction_commit(dnf_context_get_transaction(dnf), dnf_context_get_goal(dnf),
                                state.get(), error.out()))
        error.raise("the transaction failed");
    if (const std::string* path = changed_file())
        throw LibraryError(one_line(*path) +
                           " was changed during the transaction: what was installed may not be "
                           "the package shown");
}

}  // namespace sorvik

// --- preview of a resolved transaction ------------------------------------------
// Declared in repo_preview.h; kept apart from the installation code above.

#include <solv/transaction.h>

#include <algorithm>
#include <map>

#include "pkgsys/repo_preview.h"

namespace sorvik {
namespace {

using PackageList = PtrArrayPtr;

struct SolvTransactionFree {
    void operator()(Transaction* t) const { transaction_free(t); }
};

struct OwnedQueue {
    Queue q;
    OwnedQueue() { queue_init(&q); }
    ~OwnedQueue() { queue_free(&q); }
    OwnedQueue(const OwnedQueue&) = delete;
    OwnedQueue& operator=(const OwnedQueue&) = delete;
};

std::vector<DnfPackage*> packages_in(GPtrArray* list) {
    std::vector<DnfPackage*> pkgs;
    for (guint i = 0; list && i < list->len; ++i)
        pkgs.push_back(static_cast<DnfPackage*>(g_ptr_array_index(list, i)));
    return pkgs;
}

// The position of each package id in the order rpm would run the
// transaction: libsolv's ordering of the same set of installs and erasures,
// which follows rpm's rules (what a package needs comes before it).
std::map<Id, std::size_t> transaction_positions(Pool* pool, const std::vector<Id>& incoming,
                                                const std::vector<Id>& outgoing) {
    OwnedQueue decisions;
    for (Id id : incoming) queue_push(&decisions.q, id);
    for (Id id : outgoing) queue_push(&decisions.q, -id);
    std::unique_ptr<Transaction, SolvTransactionFree> trans(
        transaction_create_decisionq(pool, &decisions.q, nullptr));
    std::map<Id, std::size_t> positions;
    if (!trans) return positions;
    transaction_order(trans.get(), 0);
    for (int i = 0; i < trans->steps.count; ++i) positions.emplace(trans->steps.elements[i], i);
    return positions;
}

}  // namespace

std::string package_nevra(RepoContextState& ctx, PackageId pkg) {
    return text_or_empty(dnf_package_get_nevra(package_of(ctx, pkg)));
}

TransactionPlan plan_transaction(RepoContextState& ctx) {
    resolve(ctx);
    DnfContext* dnf = ctx.context.get();
    HyGoal goal = dnf_context_get_goal(dnf);

    // What the download step would fetch: neither local nor cached.
    std::set<Id> remote;
    GPtrArray* remote_pkgs = dnf_transaction_get_remote_pkgs(dnf_context_get_transaction(dnf));
    for (DnfPackage* pkg : packages_in(remote_pkgs)) remote.insert(dnf_package_get_id(pkg));

    struct Kind {
        const char* action;
        GPtrArray* (*list)(HyGoal, GError**);
        bool incoming;
    };
    const Kind kinds[] = {
        {"install", hy_goal_list_installs, true},     {"upgrade", hy_goal_list_upgrades, true},
        {"downgrade", hy_goal_list_downgrades, true}, {"reinstall", hy_goal_list_reinstalls, true},
        {"remove", hy_goal_list_erasures, false},     {"obsoleted", hy_goal_list_obsoleted, false},
    };
    TransactionPlan plan;
    std::vector<Id> ids, incoming, outgoing;
    std::set<Id> leaving;  // installed packages that go, each counted once
    std::vector<PackageList> lists;
    for (const Kind& kind : kinds) {
        GError* error = nullptr;
        lists.emplace_back(kind.list(goal, &error));
        if (error) g_error_free(error);  // an empty kind
        for (DnfPackage* pkg : packages_in(lists.back().get())) {
            PlannedAction a;
            a.action = kind.action;
            a.nevra = text_or_empty(dnf_package_get_nevra(pkg));
            a.from = text_or_empty(dnf_package_get_reponame(pkg));
            a.install_size = dnf_package_get_installsize(pkg);
            const Id id = dnf_package_get_id(pkg);
            if (remote.count(id)) a.download_size = dnf_package_get_downloadsize(pkg);
            if (kind.incoming) {
                plan.install_size += static_cast<std::int64_t>(a.install_size);
                incoming.push_back(id);
                PackageList replaced(hy_goal_list_obsoleted_by_package(goal, pkg));
                for (DnfPackage* old : packages_in(replaced.get())) {
                    a.replaces.push_back(text_or_empty(dnf_package_get_nevra(old)));
                    if (leaving.insert(dnf_package_get_id(old)).second)
                        plan.install_size -=
                            static_cast<std::int64_t>(dnf_package_get_installsize(old));
                }
            } else if (leaving.insert(id).second) {
                plan.install_size -= static_cast<std::int64_t>(a.install_size);
            }
            ids.push_back(id);
            plan.actions.push_back(std::move(a));
        }
    }
    outgoing.assign(leaving.begin(), leaving.end());
    const auto positions =
        transaction_positions(dnf_sack_get_pool(sack_of(ctx)), incoming, outgoing);
    // Packages the ordering does not list keep their place after those it does.
    std::vector<std::size_t> order(plan.actions.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto rank = [&](std::size_t i) {
        auto it = positions.find(ids[i]);
        return it == positions.end() ? positions.size() : it->second;
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });
    std::vector<PlannedAction> ordered;
    for (std::size_t i : order) ordered.push_back(std::move(plan.actions[i]));
    plan.actions = std::move(ordered);
    return plan;
}

}  // namespace sorvik
