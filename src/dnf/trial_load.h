// The bounded loading child: the repositories are loaded first in a child
// process with bounded memory and processor time.
#pragma once

#include <string>

#include "dnf/context_load.h"

namespace sorvik {

// Loads the repositories first in a child process with bounded memory and
// CPU time: metadata can be made to crash libsolv or to cost it without
// bound, and a run must never die without its verdict. The child fetches
// the metadata and leaves libsolv's cache of it; the caller's own load then
// reads that cache, which costs no more than the child's load did. The
// child's death counts as a failure.
struct TrialLoad {
    bool loaded = false;
    bool file_lists = false;  // loaded with the repositories' file lists
    std::string why;          // not loaded: why, as the child saw it
};
TrialLoad trial_load(const LoadRequest& request, const std::string& temp_dir);

}  // namespace sorvik
