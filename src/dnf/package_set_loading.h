// Loading a context's package set once the context is set up: for reading,
// for resolving, and what goes when a load fails.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "dnf/repo_context_state.h"

namespace sorvik {

// What a package set is loaded for, and with what.
struct PackageSetLoad {
    BaseUse use = BaseUse::Resolving;
    // Resolving: with the repositories' file lists.
    bool file_lists = false;
    // Reading: the load record shows that this very metadata, every file of
    // it unchanged, was loaded for reading by an earlier run.
    bool loaded_before = false;
    // Every enabled repository's cache was found current just before (a
    // direct load): nothing is to be fetched.
    bool caches_current = false;
};

// The library's dnf_context_setup_sack, step for step, with only what `load`
// needs, for a package set the run owns (see RepoContextState). Null when
// loading fails, with the library's reason in `why`. A repository whose
// skip_if_unavailable is set and whose metadata cannot be fetched or
// loaded is left out, as dnf leaves it out: disabled, and named in
// `skipped` with the reason. A load stopped from outside (the download
// guard, a signal) skips nothing: it fails.
GObjectPtr<DnfSack> load_package_set(DnfContext* dnf, DnfState* state, const PackageSetLoad& load,
                                     std::string& why, std::vector<SkippedRepository>& skipped);

// Whether any package of the pool has a dependency on a path that only the
// repositories' file lists answer.
bool pool_needs_file_lists(Pool* pool);

// Whether loading would fetch nothing: every enabled repository's cached
// metadata is whole and current.
bool caches_current(DnfContext* dnf);

// Removes each enabled repository's solv cache of its primary metadata,
// before a load with the file lists.
void drop_repository_solv_caches(DnfContext* dnf);

// Drops the metadata fetched since `since`, so that the next run fetches
// afresh what could not be loaded.
void drop_metadata_fetched_since(DnfContext* dnf, std::filesystem::file_time_type since);

}  // namespace sorvik
