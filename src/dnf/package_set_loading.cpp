// Loading a context's package set: for reading (no file lists) or for
// resolving (file lists only where a dependency needs them), and the clean-up
// of metadata that could not be loaded.
#include "dnf/package_set_loading.h"

#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

#include "dnf/dnf_log.h"
#include "dnf/file_lists.h"

namespace sorvik {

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

// A new package set with the system's settings and the installed packages:
// the first steps of the library's dnf_context_setup_sack.
GObjectPtr<DnfSack> new_package_set(DnfContext* dnf, const std::filesystem::path& solv_dir,
                                    GError** error) {
    GObjectPtr<DnfSack> sack(dnf_sack_new());
    dnf_sack_set_cachedir(sack.get(), solv_dir.c_str());
    dnf_sack_set_rootdir(sack.get(), dnf_context_get_install_root(dnf));
    dnf_sack_set_allow_vendor_change(sack.get(), dnf_context_get_allow_vendor_change());
    if (const char* arch = dnf_context_get_arch(dnf))
        if (!dnf_sack_set_arch(sack.get(), arch, error)) return nullptr;
    if (!dnf_sack_setup(sack.get(), DNF_SACK_SETUP_FLAG_MAKE_CACHE_DIR, error)) return nullptr;
    dnf_sack_set_installonly(sack.get(), dnf_context_get_installonly_pkgs(dnf));
    dnf_sack_set_installonly_limit(sack.get(), dnf_context_get_installonly_limit(dnf));
    const std::filesystem::path root = dnf_context_get_install_root(dnf);
    std::error_code ec;
    if (std::filesystem::is_directory(root / "usr", ec) &&
        !dnf_sack_load_system_repo(sack.get(), nullptr, DNF_SACK_LOAD_FLAG_NONE, error))
        return nullptr;
    return sack;
}

// The repositories that loading adds, in order: the enabled ones, and of
// those only metadata not (the library's rule).
std::vector<DnfRepo*> repositories_to_add(GPtrArray* repos) {
    std::vector<DnfRepo*> adding;
    for (guint i = 0; i < repos->len; ++i) {
        auto* repo = static_cast<DnfRepo*>(g_ptr_array_index(repos, i));
        const DnfRepoEnabled enabled = dnf_repo_get_enabled(repo);
        if (enabled != DNF_REPO_ENABLED_NONE && enabled != DNF_REPO_ENABLED_METADATA)
            adding.push_back(repo);
    }
    return adding;
}

// A state of its own for one step of loading, stopped with `state`.
GObjectPtr<DnfState> step_state(DnfState* state) {
    GObjectPtr<DnfState> step(dnf_state_new());
    dnf_state_set_cancellable(step.get(), cancellable_of(state));
    return step;
}

// Whether the load was stopped from outside: by the download guard or a
// signal, never by a repository of its own.
bool stopped(DnfState* state) {
    return g_cancellable_is_cancelled(cancellable_of(state)) || lr_interrupt != 0;
}

// Fetches a repository's metadata unless its cache is current, as loading
// would (the library's own check, then a forced update); false with the
// library's reason when it cannot.
bool fetch_repository(DnfContext* dnf, DnfRepo* repo, DnfState* state, std::string& why) {
    GObjectPtr<DnfState> step = step_state(state);
    GError* error = nullptr;
    if (dnf_repo_check(repo, dnf_context_get_cache_age(dnf), step.get(), &error)) return true;
    g_clear_error(&error);
    step = step_state(state);
    if (dnf_repo_update(repo, DNF_REPO_UPDATE_FLAG_FORCE, step.get(), &error)) return true;
    why = error && error->message ? error->message : "its metadata could not be fetched";
    g_clear_error(&error);
    return false;
}

// The library's own words for leaving out a repository it was to load,
// where it gave them: it does that with no more than a warning for one
// whose refresh failed where its definition lets it be skipped, and for one
// its check disabled.
std::string left_out_words(const std::string& id, const std::vector<std::string>& records) {
    const std::string skipping = "Skipping refresh of " + id + ": ";
    for (const std::string& record : records)
        if (record.starts_with(skipping)) return record.substr(skipping.size());
    return {};
}

// Leaves a repository out of this run's package set.
void skip_repository(DnfRepo* repo, std::string reason, std::vector<SkippedRepository>& skipped) {
    skipped.push_back({dnf_repo_get_id(repo), std::move(reason)});
    dnf_repo_set_enabled(repo, DNF_REPO_ENABLED_NONE);
}

}  // namespace

// The library's dnf_context_setup_sack, step for step, with what each use
// needs. Reading: no file lists, and the repositories left out when they have
// loaded before. Both: the module filter only where there are modules. With
// none it excludes nothing, yet its queries build the whole provides index,
// which a report never needs and which adding a local package throws away
// before resolving builds it again (bench/README.md has the cost). Where a
// repository may be skipped, the repositories are added one by one, so that
// a failure is known to be that repository's.
GObjectPtr<DnfSack> load_package_set(DnfContext* dnf, DnfState* state, const PackageSetLoad& load,
                                     std::string& why, std::vector<SkippedRepository>& skipped) {
    // libsolv grows its large arrays by realloc: mapped on their own they are
    // moved and given back whole instead of leaving holes in the heap, which
    // lowers the peak memory on a large repository.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);

    std::error_code ec;
    const auto solv_dir = std::filesystem::canonical(dnf_context_get_solv_dir(dnf), ec);
    if (ec) return nullptr;
    GPtrArray* repos = dnf_context_get_repos(dnf);
    // A report reads only the local files and the installed packages; the
    // repositories' own packages only tell whether the repositories load.
    // When these very files have loaded before, that is known, and loading
    // them again (two thirds of a warm report) tells nothing new. Not so with
    // module metadata: its filter also reads the system's module state, which
    // the record does not cover. (A direct load's cache check has read each
    // repomd.xml already, so module metadata shows here.)
    const bool skip_repositories =
        load.use == BaseUse::Reading && load.loaded_before && !modules_present(repos);
    // File lists serve only file dependencies, which a package set that is
    // only read never resolves.
    const bool file_lists =
        load.use == BaseUse::Resolving && load.file_lists && dnf_context_get_enable_filelists(dnf);
    const auto add_flags = file_lists ? DNF_SACK_ADD_FLAG_FILELISTS : DNF_SACK_ADD_FLAG_NONE;
    const guint cache_age = dnf_context_get_cache_age(dnf);
    // A repository that may be skipped and cannot be fetched is left out
    // before anything is loaded.
    if (!skip_repositories && !load.caches_current) {
        for (DnfRepo* repo : repositories_to_add(repos)) {
            if (dnf_repo_get_required(repo)) continue;
            std::string reason;
            if (fetch_repository(dnf, repo, state, reason)) continue;
            if (stopped(state)) {
                why = reason;
                return nullptr;
            }
            skip_repository(repo, std::move(reason), skipped);
        }
    }
    for (;;) {
        GError* error = nullptr;
        GObjectPtr<DnfSack> sack = new_package_set(dnf, solv_dir, &error);
        bool loaded = sack != nullptr;
        DnfRepo* failed = nullptr;
        std::vector<std::string> records;
        if (loaded && !skip_repositories) {
            LogCapture capture;
            const std::vector<DnfRepo*> adding = repositories_to_add(repos);
            if (std::all_of(adding.begin(), adding.end(), dnf_repo_get_required)) {
                loaded = dnf_sack_add_repos(sack.get(), repos, cache_age, add_flags, state, &error);
            } else {
                // Each with the exclusions of its own section and of [main],
                // as the library adds them after its repositories: together
                // they are the same.
                for (DnfRepo* repo : adding) {
                    PtrArrayPtr one(g_ptr_array_new());
                    g_ptr_array_add(one.get(), repo);
                    GObjectPtr<DnfState> step = step_state(state);
                    loaded = dnf_sack_add_repos(sack.get(), one.get(), cache_age, add_flags,
                                                step.get(), &error);
                    if (!loaded) {
                        failed = repo;
                        break;
                    }
                }
            }
            records = std::move(capture.messages);
        }
        std::string reason = error && error->message ? error->message : why;
        if (error) g_error_free(error);
        if (failed && !dnf_repo_get_required(failed) && !stopped(state)) {
            // Again without it, on a package set of its own: what the failed
            // load added cannot be taken back. Its metadata is fetched afresh
            // by the next run (never a repository's own files).
            if (!dnf_repo_is_local(failed)) dnf_repo_clean(failed, nullptr);
            skip_repository(failed, std::move(reason), skipped);
            continue;
        }
        if (!loaded) {
            why = reason;
            return nullptr;
        }
        // Every repository that was to be loaded is in the package set: one
        // left out quietly is skipped and named where it may be, and
        // otherwise leaves the repositories unusable (resolving without it
        // would answer that nothing provides what only it has).
        if (!skip_repositories) {
            std::set<std::string> in_pool;
            const Pool* pool = dnf_sack_get_pool(sack.get());
            for (int i = 1; i < pool->nrepos; ++i)
                if (pool->repos[i] && pool->repos[i]->name) in_pool.insert(pool->repos[i]->name);
            for (DnfRepo* repo : repositories_to_add(repos)) {
                const std::string id = dnf_repo_get_id(repo);
                if (in_pool.count(id)) continue;
                std::string words = left_out_words(id, records);
                if (!dnf_repo_get_required(repo)) {
                    skip_repository(repo, words.empty() ? "it could not be loaded" : words, skipped);
                    continue;
                }
                why = "repository '" + id + "' could not be loaded and was left out" +
                      (words.empty() ? "" : ": " + words);
                return nullptr;
            }
        }
        // The module filter where there are modules (a load that left the
        // repositories out found none above).
        if (!skip_repositories && modules_present(repos)) {
            try {
                dnf_sack_filter_modules(sack.get(), repos, dnf_context_get_install_root(dnf),
                                        dnf_context_get_platform_module(dnf));
            } catch (const std::exception& e) {
                why = e.what();  // conflicting module streams: the library's setup fails too
                return nullptr;
            }
        }
        return sack;
    }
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

// Whether any package of the pool (installed or from a repository) has a
// dependency on a path that only the repositories' file lists answer: then
// resolving needs them; otherwise they cannot change its answer.
bool pool_needs_file_lists(Pool* pool) {
    // A dependency on such a path, rich or not, has the path as one of the
    // pool's strings: when no string is one, no dependency names one, and
    // the pool's strings are far fewer than its dependencies.
    bool path_among_strings = false;
    for (Id id = 1; id < pool->ss.nstrings && !path_among_strings; ++id) {
        const char* text = pool->ss.stringspace + pool->ss.strings[id];
        path_among_strings = (text[0] == '/' || text[0] == '(') && names_path_beyond_primary(text);
    }
    if (!path_among_strings) return false;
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

}  // namespace sorvik
