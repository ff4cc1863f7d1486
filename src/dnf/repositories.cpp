// The repositories of one run.
#include "dnf/repositories.h"

namespace sorvik {

RepoContextState* Repositories::load(BaseUse use, Wait wait,
                                     const std::vector<std::string>& local_paths) {
    setup_ = init_base(use, wait, local_paths);
    return setup_.context.get();
}

}  // namespace sorvik
