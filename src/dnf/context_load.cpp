// Setting up a context for "/" and loading its package set, every fetch but
// a proven direct load watched by the download guard.
#include "dnf/context_load.h"

#include <librepo/librepo.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "dnf/dnf_log.h"
#include "dnf/download_guard.h"
#include "dnf/load_record.h"
#include "dnf/package_set_loading.h"
#include "dnf/repo_keys.h"
#include "dnf/system_config.h"

namespace sorvik {

namespace {

// Package files fetched at a time, unless configured otherwise (the library's
// default is three).
constexpr long PARALLEL_DOWNLOADS = 10;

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
    read(DNF_CONFIG_FILE, "main");
    read(dnf_repo_get_filename(repo), dnf_repo_get_id(repo));
    return value;
}

// How the repositories fetch. Package files: many at a time (over a
// distant link most of a small file's time is the request's round trip),
// unless dnf's configuration or the repository's definition sets
// max_parallel_downloads. Briefly: a server that does not answer is given up
// after BRIEF_WAIT_SECONDS, once. No setting lifts the bounds on waiting
// (system_config.h).
void set_fetching(DnfContext* dnf, Wait wait) {
    hold_fetching_to_bounds(dnf, wait == Wait::Briefly);
    GPtrArray* repos = dnf_context_get_repos(dnf);
    for (guint i = 0; repos && i < repos->len; ++i) {
        auto* repo = static_cast<DnfRepo*>(g_ptr_array_index(repos, i));
        LrHandle* handle = dnf_repo_get_lr_handle(repo);
        if (!handle) continue;
        // The library keeps these across its own resets of the handle.
        long parallel =
            configured_number(repo, "max_parallel_downloads").value_or(PARALLEL_DOWNLOADS);
        if (const auto held = held_parallel_downloads(dnf_repo_get_id(repo), parallel,
                                                      LRO_MAXPARALLELDOWNLOADS_MIN,
                                                      LRO_MAXPARALLELDOWNLOADS_MAX)) {
            parallel = held->used;
            note_held_setting(held->record);
        }
        lr_handle_setopt(handle, nullptr, LRO_MAXPARALLELDOWNLOADS, parallel);
        lr_handle_setopt(handle, nullptr, LRO_MAXDOWNLOADSPERMIRROR, parallel);
        if (wait == Wait::Briefly) {
            lr_handle_setopt(handle, nullptr, LRO_ALLOWEDMIRRORFAILURES, 1L);
            // The timeout above reaches the handle only when the library
            // next sets it up; sorvik's own fetches of keys may come first.
            const long seconds =
                std::min<long>(configured_number(repo, "timeout").value_or(BRIEF_WAIT_SECONDS),
                               BRIEF_WAIT_SECONDS);
            lr_handle_setopt(handle, nullptr, LRO_CONNECTTIMEOUT, seconds);
            lr_handle_setopt(handle, nullptr, LRO_LOWSPEEDTIME, seconds);
        }
    }
}

// Whether the load record says that this very metadata, the one this load
// will read, needed the file lists. A load that would fetch (a cache expired
// or missing) may get other metadata: it judges afresh. A direct load has
// found every cache current already.
bool file_lists_remembered(DnfContext* dnf, const LoadRequest& request) {
    if (request.file_lists_needed_for.empty() ||
        metadata_digest(dnf) != request.file_lists_needed_for ||
        !(request.direct || caches_current(dnf)))
        return false;
    log_record("this metadata needed the file lists when it last loaded: loading them with it",
               false);
    return true;
}

}  // namespace

LoadResult open_and_load(RepoContextState& ctx, const LoadRequest& request,
                         const std::string& temp_dir, std::set<std::string>* enabled) {
    LoadResult result;
    std::string& why = result.why;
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
    // Before anything of the library reads a file:// repository's files.
    ctx.local_repositories.hold_metadata(dnf, temp_dir);
    set_fetching(dnf, request.wait);
    // The library fetches no key itself (repo_keys.h); a load that refreshes
    // nothing reads none. What it copied of keys goes once it has loaded.
    const std::vector<std::string> keyless = route_repository_keys(dnf, !request.direct, temp_dir);
    struct KeyCopiesDropped {
        DnfContext* dnf;
        ~KeyCopiesDropped() { drop_library_key_copies(dnf); }
    } key_copies_dropped{dnf};
    GPtrArray* repos = dnf_context_get_repos(dnf);
    for (guint i = 0; repos && i < repos->len; ++i) {
        auto* repo = static_cast<DnfRepo*>(g_ptr_array_index(repos, i));
        if (dnf_repo_get_enabled(repo) == DNF_REPO_ENABLED_NONE) continue;
        // Skipped ones count as enabled: no record proves a load without them.
        if (enabled) enabled->insert(dnf_repo_get_id(repo));
        for (const auto& skipped : request.skipped_before) {
            if (skipped.id != dnf_repo_get_id(repo)) continue;
            dnf_repo_set_enabled(repo, DNF_REPO_ENABLED_NONE);
            result.skipped.push_back(skipped);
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
        ctx.sack =
            load_package_set(dnf, state, {BaseUse::Reading, false, request.direct, request.direct},
                             why, result.skipped);
    } else {
        // Without the file lists unless they are known to be needed: they are
        // most of a cold load, and needed only where a dependency names a path
        // that primary metadata leaves out.
        result.file_lists = request.file_lists_needed || file_lists_remembered(dnf, request);
        if (request.direct && result.file_lists && !request.file_lists_proven) {
            result.child_needed = true;
            return result;
        }
        ctx.sack = load_package_set(dnf, state,
                                    {BaseUse::Resolving, result.file_lists, false, request.direct},
                                    why, result.skipped);
        if (ctx.sack && !result.file_lists &&
            pool_needs_file_lists(dnf_sack_get_pool(ctx.sack.get()))) {
            ctx.sack.reset();
            if (request.direct && !request.file_lists_proven) {
                result.child_needed = true;
                return result;
            }
            log_record("a dependency names a path that only file lists answer: loading them",
                       false);
            drop_repository_solv_caches(dnf);
            result.file_lists = true;
            dnf_state_reset(state);
            ctx.sack = load_package_set(
                dnf, state, {BaseUse::Resolving, true, false, request.direct}, why, result.skipped);
        }
        if (ctx.sack) ctx.goal.reset(hy_goal_create(ctx.sack.get()));
    }
    result.loaded = ctx.sack != nullptr;
    if (!result.loaded) {
        drop_metadata_fetched_since(dnf, load_start);
        why = ctx.local_repositories.with_user_paths(why);
        // The library would blame the missing key address; the reason comes first.
        if (!keyless.empty()) why = keyless.front() + ": " + why;
    }
    return result;
}

}  // namespace sorvik
