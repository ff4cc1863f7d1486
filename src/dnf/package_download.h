// The download of what a resolved transaction fetches from the
// repositories, watched by the download guard and reported as it goes.
#pragma once

#include <functional>
#include <vector>

#include "dnf/repo_context.h"
#include "rpm/transaction_plan.h"

namespace sorvik {

// What the download reports; any callback may be empty.
struct DownloadEvents {
    // Once, before anything is fetched; the list may be empty.
    std::function<void(const std::vector<DownloadItem>&)> planned;
    // The item (an index into the planned list) is being fetched.
    std::function<void(std::size_t)> file_started;
    // The item is complete on disk.
    std::function<void(std::size_t)> file_done;
    // Overall progress in percent, with the bytes on disk so far of each
    // planned item (same order). Reported whenever the library reports
    // progress, and once with 100 at the end.
    std::function<void(unsigned, const std::vector<std::uint64_t>&)> overall;
};

// Fetches every package that the resolved transaction installs or upgrades
// and that is not yet in the cache. Throws LibraryError.
void download_install_set(RepoContextState& ctx, const DownloadEvents& events);

}  // namespace sorvik
