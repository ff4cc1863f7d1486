// The repository context: setting up libdnf for "/", loading the installed
// packages and the repositories (first in a bounded child), adding local
// package files and reading package facts.
#include "dnf/repo_context.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <librepo/librepo.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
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

#include "common/termination.h"
#include "common/utf8.h"
#include "dnf/dnf_log.h"
#include "dnf/download_guard.h"
#include "dnf/file_lists.h"
#include "dnf/local_package.h"
#include "dnf/repo_context_state.h"
#include "dnf/rpmdb_locks.h"
#include "rpm/rpm_header.h"

namespace sorvik {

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
// that is only read: no goal, no file lists, and the module filter only
// where there are modules. With none it excludes nothing, yet its queries build the whole
// provides index: a third of a report's time on a large repository.
// `loaded_before`: the load record shows that this very metadata, every file
// of it unchanged, was loaded for reading by an earlier run (see init_base).
GObjectPtr<DnfSack> load_for_reading(DnfContext* dnf, DnfState* state, bool loaded_before,
                                     std::string& why) {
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
    // A report reads only the local files and the installed packages; the
    // repositories' own packages only tell whether the repositories load.
    // When these very files have loaded before, that is known, and loading
    // them again (two thirds of a warm report) tells nothing new. Not so with
    // module metadata: its filter also reads the system's module state, which
    // the record does not cover. (A direct load's cache check has read each
    // repomd.xml already, so module metadata shows here.)
    const bool skip_repositories = loaded_before && !modules_present(repos);
    // Without the file lists: they serve only file dependencies, which a
    // package set that is only read never resolves. Leaving them out spares
    // parsing them on a cold cache and reading their solv cache on a warm one.
    if (loaded && !skip_repositories)
        loaded = dnf_sack_add_repos(sack.get(), repos, dnf_context_get_cache_age(dnf),
                                    DNF_SACK_ADD_FLAG_NONE, state, &error);
    if (error) {
        if (!loaded && error->message) why = error->message;
        g_error_free(error);
    }
    if (!loaded) return nullptr;
    // The module filter where there are modules (a load that left the
    // repositories out found none above).
    if (!skip_repositories && modules_present(repos)) {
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
// (see trial_load). The cold load of a 200,000-package repository with file
// lists (bench/scale.py) peaks at some hundreds of MiB; its processor time
// grows with the metadata, about a second for every 10 MiB of uncompressed
// XML. Metadata crafted to cost far more (a decompressed text field past
// 2 GiB, XML nested thousands deep, checksums that all collide in libsolv's
// hash) is cut off here.
constexpr rlim_t LOAD_MEMORY_LIMIT = rlim_t{1536} << 20;  // private writable memory
// The processor time allowed: see load_cpu_allowance.

// How long a preview or a report waits for a server that does not answer
// (see Wait::Briefly), per connection and per pause within a fetch.
constexpr int BRIEF_WAIT_SECONDS = 5;

// Package files fetched at a time, unless configured otherwise (the library's
// default is three).
constexpr long PARALLEL_DOWNLOADS = 10;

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

// Whether loading would fetch nothing: the cached metadata of every enabled
// repository is whole and current by the check the library's loading makes
// first (it reads only the cache, and fetches when that check fails).
bool caches_current(DnfContext* dnf) {
    GPtrArray* repos = dnf_context_get_repos(dnf);
    GObjectPtr<DnfState> state(dnf_state_new());
    for (guint i = 0; repos && i < repos->len; ++i) {
        auto* repo = static_cast<DnfRepo*>(g_ptr_array_index(repos, i));
        if (dnf_repo_get_enabled(repo) == DNF_REPO_ENABLED_NONE) continue;
        dnf_state_reset(state.get());
        if (!dnf_repo_check(repo, dnf_context_get_cache_age(dnf), state.get(), nullptr))
            return false;
    }
    return true;
}

// Whether a dependency (a name, a versioned one or a rich one) names a path
// that only file lists answer. `memo` holds the answer per string id.
bool beyond_primary(Pool* pool, Id dep, std::vector<signed char>& memo) {
    if (ISRELDEP(dep)) {
        const Reldep* rd = GETRELDEP(pool, dep);
        // A rich dependency's version part is a dependency too.
        const bool rich = rd->flags > (REL_GT | REL_EQ | REL_LT) && rd->flags != REL_ARCH;
        return beyond_primary(pool, rd->name, memo) ||
               (rich && beyond_primary(pool, rd->evr, memo));
    }
    if (dep <= 0 || static_cast<std::size_t>(dep) >= memo.size())
        return names_path_beyond_primary(pool_id2str(pool, dep));
    signed char& known = memo[static_cast<std::size_t>(dep)];
    if (known < 0) known = names_path_beyond_primary(pool_id2str(pool, dep)) ? 1 : 0;
    return known == 1;
}

// Whether any package of the pool (installed or from a repository) has a
// dependency on a path that only the repositories' file lists answer: then
// resolving needs them; otherwise they cannot change its answer.
bool pool_needs_file_lists(Pool* pool) {
    std::vector<signed char> memo(static_cast<std::size_t>(pool->ss.nstrings), -1);
    for (Id p = 2; p < pool->nsolvables; ++p) {
        const Solvable* s = pool->solvables + p;
        if (!s->repo) continue;
        for (Offset deps : {s->dep_requires, s->dep_conflicts, s->dep_recommends, s->dep_suggests,
                            s->dep_supplements, s->dep_enhances}) {
            if (!deps) continue;
            for (const Id* dep = s->repo->idarraydata + deps; *dep; ++dep)
                if (beyond_primary(pool, *dep, memo)) return true;
        }
    }
    return false;
}

// Sets up the context's package set for resolving, with or without the
// repositories' file lists.
bool setup_resolving_sack(DnfContext* dnf, DnfState* state, bool file_lists, std::string& why) {
    // A second set-up replaces the context's package set without releasing
    // it: the reference is taken over here, and let go once it is replaced.
    GObjectPtr<DnfSack> replaced(dnf_context_get_sack(dnf));
    dnf_state_reset(state);
    ErrorSlot load_error;
    const bool loaded = dnf_context_setup_sack_with_flags(
        dnf, state,
        file_lists ? DNF_CONTEXT_SETUP_SACK_FLAG_NONE : DNF_CONTEXT_SETUP_SACK_FLAG_SKIP_FILELISTS,
        load_error.out());
    if (!loaded && load_error.message()) why = load_error.message();
    // A set-up that failed may have kept the goal made for the package set
    // it was to replace: that one stays, unreleased, with the failed context.
    if (!loaded) (void)replaced.release();
    return loaded;
}

// The value of `key` in the [main] section of dnf's configuration, or in the
// repository's own section of its definition file, if either sets it (the
// repository's wins); the library reads neither for what is set here.
std::optional<long> configured_number(DnfRepo* repo, const char* key) {
    std::optional<long> value;
    const auto read = [&value, key](const char* path, const char* section) {
        if (!path) return;
        g_autoptr(GKeyFile) file = g_key_file_new();
        if (!g_key_file_load_from_file(file, path, G_KEY_FILE_NONE, nullptr)) return;
        g_autofree gchar* text = g_key_file_get_value(file, section, key, nullptr);
        if (!text) return;
        char* end = nullptr;
        const long number = std::strtol(text, &end, 10);
        if (end != text && *end == '\0') value = number;
    };
    read("/etc/dnf/dnf.conf", "main");
    read(dnf_repo_get_filename(repo), dnf_repo_get_id(repo));
    return value;
}

// How the repositories fetch. Package files: many at a time (over a
// distant link most of a small file's time is the request's round trip),
// unless dnf's configuration or the repository's definition sets
// max_parallel_downloads. Briefly: a server that does not answer is given up
// after BRIEF_WAIT_SECONDS, once.
void set_fetching(DnfContext* dnf, Wait wait) {
    if (wait == Wait::Briefly) {
        // The default of every repository without a `timeout` of its own:
        // both the wait for a connection and for the next bytes of a fetch.
        ErrorSlot option_error;
        if (!dnf_conf_main_set_option("timeout", DNF_CONF_RUNTIME,
                                      std::to_string(BRIEF_WAIT_SECONDS).c_str(),
                                      option_error.out()))
            option_error.raise("cannot set the repositories' timeout");
    }
    GPtrArray* repos = dnf_context_get_repos(dnf);
    for (guint i = 0; repos && i < repos->len; ++i) {
        auto* repo = static_cast<DnfRepo*>(g_ptr_array_index(repos, i));
        LrHandle* handle = dnf_repo_get_lr_handle(repo);
        if (!handle) continue;
        // The library keeps these across its own resets of the handle.
        long parallel =
            configured_number(repo, "max_parallel_downloads").value_or(PARALLEL_DOWNLOADS);
        parallel = std::clamp(parallel, LRO_MAXPARALLELDOWNLOADS_MIN, LRO_MAXPARALLELDOWNLOADS_MAX);
        lr_handle_setopt(handle, nullptr, LRO_MAXPARALLELDOWNLOADS, parallel);
        lr_handle_setopt(handle, nullptr, LRO_MAXDOWNLOADSPERMIRROR, parallel);
        if (wait == Wait::Briefly) lr_handle_setopt(handle, nullptr, LRO_ALLOWEDMIRRORFAILURES, 1L);
    }
}

// Removes each enabled repository's solv cache of its primary metadata.
// Setting up the package set, the library searches the repositories for the
// files that dependencies name and records in that cache which ones it
// searched for, so that later loads skip the search. Searched without the
// file lists, a file they alone list was not found, and the record would
// keep the load with them from searching again: the cache goes, and that
// load makes it anew from the metadata.
void drop_repository_solv_caches(DnfContext* dnf) {
    const std::string solv_dir = dnf_context_get_solv_dir(dnf);
    GPtrArray* repos = dnf_context_get_repos(dnf);
    for (guint i = 0; repos && i < repos->len; ++i) {
        auto* repo = static_cast<DnfRepo*>(g_ptr_array_index(repos, i));
        if (dnf_repo_get_enabled(repo) == DNF_REPO_ENABLED_NONE) continue;
        unlink((solv_dir + "/" + dnf_repo_get_id(repo) + ".solv").c_str());
    }
}

// What a load is asked to do, decided by init_base before it.
struct LoadRequest {
    BaseUse use = BaseUse::Resolving;
    Wait wait = Wait::AsConfigured;
    // The local files to be added depend on a path only file lists answer.
    bool local_files_need_file_lists = false;
    // A direct load: one that the load record covers, without the child and
    // without the watch on downloads (so without a thread of its own). When
    // it would load what the record does not prove safe (a repository to
    // fetch, file lists the recorded loads left out, another release
    // version), it loads nothing and says the child is needed.
    bool direct = false;
    bool file_lists_proven = false;
    std::string proven_release;
};

struct LoadResult {
    bool loaded = false;
    bool child_needed = false;
    bool file_lists = false;  // the repositories' file lists were loaded
};

// Sets up `ctx`'s context for "/" and loads its package set. Throws
// LibraryError when the context cannot be set up; not loaded when loading
// fails, with the library's reason in `why`. Resolving loads the file lists
// only where a dependency needs them.
// `enabled`, if given, gets the ids of the repositories enabled before
// loading (loading disables those it finds unavailable).
LoadResult open_and_load(RepoContextState& ctx, const LoadRequest& request,
                         const std::string& temp_dir, std::string& why,
                         std::set<std::string>* enabled = nullptr) {
    LoadResult result;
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
    set_fetching(dnf, request.wait);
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
    if (request.direct) {
        // The release version comes from the installed packages, which the
        // record does not watch; it names the repositories' addresses.
        if (text_or_empty(dnf_context_get_release_ver(dnf)) != request.proven_release ||
            !caches_current(dnf)) {
            result.child_needed = true;
            return result;
        }
        log_record(
            "repositories unchanged since they last loaded in a bounded child: "
            "loading them directly",
            false);
    }
    const std::string metadata_dir = cache + "/metadata";
    ClearedInterrupt cleared;  // destroyed after the guard has stopped looking
    // Every other load is watched, even one whose caches look current now: one
    // may expire before the library looks again, and it would fetch unwatched.
    std::optional<DownloadGuard> guard;
    if (!request.direct) {
        const auto guard_start = std::filesystem::file_time_type::clock::now();
        guard.emplace(
            [&metadata_dir, &temp_dir, guard_start] {
                return metadata_limits(metadata_dir, guard_start, temp_dir);
            },
            stopper_for(state), cache);
    }
    why = "the package set could not be loaded";
    if (request.use == BaseUse::Reading) {
        ctx.reading_sack = load_for_reading(dnf, state, request.direct, why);
        result.loaded = ctx.reading_sack != nullptr;
    } else {
        // Without the file lists first: most of a cold load, and needed only
        // where a dependency names a path that primary metadata leaves out.
        result.file_lists = request.local_files_need_file_lists;
        result.loaded = setup_resolving_sack(dnf, state, result.file_lists, why);
        if (result.loaded && !result.file_lists &&
            pool_needs_file_lists(dnf_sack_get_pool(dnf_context_get_sack(dnf)))) {
            if (request.direct && !request.file_lists_proven) {
                result.loaded = false;
                result.child_needed = true;
                return result;
            }
            log_record("a dependency names a path that only file lists answer: loading them",
                       false);
            drop_repository_solv_caches(dnf);
            result.file_lists = true;
            result.loaded = setup_resolving_sack(dnf, state, true, why);
        }
    }
    if (!result.loaded) drop_metadata_fetched_since(dnf, load_start);
    return result;
}

// The processor time the child may spend loading, in seconds, by the
// uncompressed size that the repositories' repomd.xml files (cached, or being
// fetched) announce for their metadata.
std::uint64_t child_cpu_allowance(const std::string& metadata_dir, std::uint64_t& announced) {
    namespace fs = std::filesystem;
    announced = 0;
    std::error_code ec;
    for (fs::directory_iterator repo(metadata_dir, ec), end; !ec && repo != end;
         repo.increment(ec)) {
        std::ifstream in(repo->path() / "repodata" / "repomd.xml", std::ios::binary);
        std::string text(SMALL_METADATA_LIMIT, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(in.gcount()));
        announced += promised_open_bytes(text);
    }
    return load_cpu_allowance(announced);
}

// The processor time a child has used so far, in seconds (0 when unknown).
double cpu_seconds_of(pid_t child) {
    std::ifstream in("/proc/" + std::to_string(child) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');  // the command name may hold anything
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Loads the repositories first in a child process with bounded memory and
// CPU time: metadata can be made to crash libsolv or to cost it without
// bound, and a run must never die without its verdict. The child fetches
// the metadata and leaves libsolv's cache of it; the caller's own load then
// reads that cache, which costs no more than the child's load did. Whether
// the child loaded the repositories; its death counts as a failure. `why`
// gets the reason of a failure, as the child saw it.
bool trial_load(const LoadRequest& request, const std::string& temp_dir, std::string& why) {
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
        // The parent holds the child to what its metadata warrants (below);
        // this is the ceiling whatever the metadata says.
        const struct rlimit cpu { LOAD_CPU_CEILING_SECONDS, LOAD_CPU_CEILING_SECONDS + 5 };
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
            loaded = open_and_load(*trial, request, temp_dir, reason).loaded;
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
    // The reason comes, and the pipe closes, as the child ends; meanwhile its
    // processor time is held to what the metadata it fetched warrants.
    const std::string metadata_dir = std::string(CACHE_DIR) + "/metadata";
    std::string reason, over_allowance;
    char buffer[4096];
    for (;;) {
        pollfd reader{reason_pipe[0], POLLIN, 0};
        const int ready = poll(&reader, 1, 250);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) {
            std::uint64_t announced = 0;
            const std::uint64_t allowed = child_cpu_allowance(metadata_dir, announced);
            if (cpu_seconds_of(child) > static_cast<double>(allowed)) {
                kill(child, SIGKILL);
                over_allowance = "loading the repositories took more than " +
                                 std::to_string(allowed) + " s of processor time, " +
                                 "more than their metadata (" + std::to_string(announced >> 20) +
                                 " MiB uncompressed) warrants: it is costly by design or damaged";
            }
            continue;
        }
        const ssize_t n = read(reason_pipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || reason.size() > 65536) break;
        reason.append(buffer, static_cast<std::size_t>(n));
    }
    close(reason_pipe[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (!over_allowance.empty()) {
        why = over_allowance;
    } else if (WIFSIGNALED(status)) {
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
// has not loaded already: the same metadata. So
// after a run whose child and own load both succeeded, a record is kept of
// what that load depended on; a later run loads without the child only while
// all of it is unchanged and no repository's metadata has expired (the
// library would fetch it anew). The record names the files that decide what
// the library reads or fetches (repository definitions and variables, rpm's
// configuration, the repositories' solv cache, each repository's metadata)
// with each one's identity, size and change times, and the release version
// the installed packages gave. The installed packages themselves are not
// watched: rpm's database is the system's own, not a server's, and a change
// of it alone does not make the repositories load twice. Any doubt means the
// child.

namespace {

const char* const LOAD_RECORD_FORMAT =
    "sorvik " SORVIK_VERSION " libdnf " LIBDNF_VERSION " load record 2";
// The library checks the metadata's age a moment after the decision: a
// repository that expires within this margin counts as expired.
constexpr std::int64_t EXPIRY_MARGIN_SECONDS = 60;
constexpr std::int64_t NEVER = std::numeric_limits<std::int64_t>::max();

std::string load_record_path() { return std::string(CACHE_DIR) + "/load-record"; }

const char* use_word(BaseUse use) { return use == BaseUse::Reading ? "reading" : "resolving"; }

// Besides the uses: "files" once a load for resolving included file lists.
const char* const FILE_LISTS_WORD = "files";

struct LoadRecord {
    std::set<std::string> uses;  // the uses whose loading succeeded
    std::string release;         // the release version the loads used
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
            // The library's cache of the installed packages (in the solv
            // directory) follows rpm's database, which is not watched.
            if (!name.starts_with("@System")) names.push_back(name);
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
    if (!std::getline(in, line) || !line.starts_with("release ")) return std::nullopt;
    record.release = line.substr(8);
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
void write_load_record(RepoContextState& ctx, BaseUse use, bool file_lists,
                       const std::set<std::string>& enabled,
                       const std::optional<LoadRecord>& earlier) {
    DnfContext* dnf = ctx.context.get();
    LoadRecord record;
    record.release = text_or_empty(dnf_context_get_release_ver(dnf));
    for (const gchar* const* dirs : {dnf_context_get_repos_dir(dnf), dnf_context_get_vars_dir(dnf)})
        for (auto dir = dirs; dir && *dir; ++dir) record.watched.emplace_back(*dir);
    // Where the release version comes from when no package gives it, and
    // rpm's configuration.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release", "/etc/rpm"})
        record.watched.emplace_back(path);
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
    if (record.release.find('\n') != std::string::npos) return;
    const auto state = describe(record.watched);
    if (!state) return;
    record.state = *state;
    record.uses.insert(use_word(use));
    if (file_lists) record.uses.insert(FILE_LISTS_WORD);
    if (earlier && earlier->state == record.state && earlier->watched == record.watched &&
        earlier->release == record.release)
        record.uses.insert(earlier->uses.begin(), earlier->uses.end());

    std::string text = std::string(LOAD_RECORD_FORMAT) + "\nuses";
    for (const auto& word : record.uses) text += " " + word;
    text += "\nrelease " + record.release;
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

namespace {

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

}  // namespace

RepoContext init_base(BaseUse use, Wait wait, std::string* why_unusable,
                      const std::vector<std::string>& local_paths) {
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
    LoadRequest request;
    request.use = use;
    request.wait = wait;
    request.local_files_need_file_lists =
        use == BaseUse::Resolving && local_files_need_file_lists(local_paths);
    const auto record = read_load_record();
    const bool covered =
        record && load_record_covers(record, describe(record->watched), use) &&
        (!request.local_files_need_file_lists || record->uses.count(FILE_LISTS_WORD));
    std::set<std::string> enabled;
    if (covered) {
        LoadRequest direct = request;
        direct.direct = true;
        direct.file_lists_proven = record->uses.count(FILE_LISTS_WORD) != 0;
        direct.proven_release = record->release;
        const LoadResult result = open_and_load(*ctx, direct, ctx->temp_dir.path, why);
        stop_key_agents();
        if (!result.child_needed) {
            if (!result.loaded) {
                unlink(load_record_path().c_str());
                if (why_unusable) *why_unusable = why;
                return nullptr;
            }
            return ctx;
        }
        // Something to load that no child has tried: it does now.
    }
    // Only a run whose child succeeded writes it again.
    unlink(load_record_path().c_str());
    log_record("loading the repositories in a bounded child first", false);
    const auto load_start = std::filesystem::file_time_type::clock::now();
    const bool tried = trial_load(request, ctx->temp_dir.path, why);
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
    const LoadResult result = open_and_load(*ctx, request, ctx->temp_dir.path, why, &enabled);
    stop_key_agents();
    if (!result.loaded) {
        if (why_unusable) *why_unusable = why;
        return nullptr;
    }
    write_load_record(*ctx, use, result.file_lists, enabled, record);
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
            held = std::make_unique<HeldPackageFile>(
                path, ctx.reading_sack ? "" : CACHE_DIR,
                ctx.link_dir.empty() ? LOCAL_LINK_DIR : ctx.link_dir);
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

std::string with_user_paths(RepoContextState& ctx, std::string text) {
    for (const auto& [path, held] : ctx.held_files) {
        if (!held->held()) continue;
        const std::string& link = held->library_path();
        for (auto at = text.find(link); at != std::string::npos;
             at = text.find(link, at + path.size()))
            text.replace(at, link.size(), path);
    }
    return text;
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

}  // namespace sorvik
