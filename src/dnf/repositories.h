// Loading the repositories: a context for "/" set up and its package set
// loaded, as one run of a recipe of the repositories asks (see
// repositories.cpp for how a load decides between the bounded child and the
// direct load, and its outcomes).
#pragma once

#include <string>
#include <vector>

#include "dnf/repo_context.h"

namespace sorvik {

// The repositories set up and loaded, or why they cannot be used.
struct RepoSetup {
    RepoContext context;       // null when the repositories are unusable
    std::string why_unusable;  // then the reason, never empty
};

// Sets up the context for the root "/": the system's dnf configuration
// (system_config.h), its substitution variables and repository
// definitions, then loads the installed packages and the metadata of every
// enabled repository. A context that cannot be set up leaves the
// repositories as unusable as a package set that cannot be loaded: either
// way the result holds no context but the reason (the library's first
// loading error, or its message). For reading, the loading leaves out what
// only resolving needs; what counts as a failure stays the same.
// For resolving, the repositories' file lists are loaded only where a
// dependency needs them: one of an installed or repository package, or of
// the package files at `local_paths`, which the caller then adds.
RepoSetup init_base(BaseUse use, Wait wait, const std::vector<std::string>& local_paths = {});

// The repositories of one run, as a recipe of the repositories uses them:
// loaded when the recipe asks, and kept until the run's verdict is out (the
// module's entry point takes them down then, modes/module.cpp), unless the
// recipe closes them first.
class Repositories {
  public:
    // Sets up and loads the repositories (init_base); null when they cannot
    // be used, why_unusable() then saying why.
    RepoContextState* load(BaseUse use, Wait wait,
                           const std::vector<std::string>& local_paths = {});
    const std::string& why_unusable() const { return setup_.why_unusable; }

    // Takes the repositories' context down now.
    void close() { setup_.context.reset(); }

  private:
    RepoSetup setup_;
};

}  // namespace sorvik
