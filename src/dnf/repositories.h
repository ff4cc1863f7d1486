// The repositories of one run, as a recipe of the repositories uses them:
// loaded when the recipe asks, and kept until the run's verdict is out (the
// module's entry point takes them down then, modes/module.cpp), unless the
// recipe closes them first.
#pragma once

#include <string>
#include <vector>

#include "dnf/repo_context.h"

namespace sorvik {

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
