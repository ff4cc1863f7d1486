// Setting up a context for "/" and loading its package set: the one load
// that both the bounded child (trial_load.h) and the run itself make.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "dnf/repo_context_state.h"

namespace sorvik {

// What a load is asked to do, decided by init_base before it.
struct LoadRequest {
    BaseUse use = BaseUse::Resolving;
    Wait wait = Wait::AsConfigured;
    // Resolving takes the file lists from the start: the local files to be
    // added depend on a path only they answer, or this run's child found the
    // package set needing them.
    bool file_lists_needed = false;
    // The load record's file_lists_needed_for: resolving takes the file lists
    // from the start also when the metadata to be loaded is this very one.
    std::string file_lists_needed_for;
    // A direct load: one that the load record covers, without the child and
    // without the watch on downloads (so without a thread of its own). When
    // it would load what the record does not prove safe (a repository to
    // fetch, file lists the recorded loads left out, another release
    // version), it loads nothing and says the child is needed.
    bool direct = false;
    bool file_lists_proven = false;
    std::string proven_release;
    // The repositories this run's child skipped (skip_if_unavailable): left
    // out at once, with the child's reasons.
    std::vector<SkippedRepository> skipped_before;
};

struct LoadResult {
    bool loaded = false;
    bool child_needed = false;
    bool file_lists = false;                 // the repositories' file lists were loaded
    std::vector<SkippedRepository> skipped;  // left out, skip_if_unavailable being set
    std::string why;                         // not loaded: the library's reason
};

// Sets up `ctx`'s context for "/" and loads its package set. Throws
// LibraryError when the context cannot be set up; not loaded when loading
// fails, with the library's reason. Resolving loads the file lists
// only where a dependency needs them: from the start when that is known
// (see LoadRequest), else after a load without them has shown the need.
// `enabled`, if given, gets the ids of the repositories enabled before
// loading (loading disables those it finds unavailable or skips).
LoadResult open_and_load(RepoContextState& ctx, const LoadRequest& request,
                         const std::string& temp_dir, std::set<std::string>* enabled = nullptr);

}  // namespace sorvik
