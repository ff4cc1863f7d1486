// A repository left out of a run's package set, as the system's
// skip_if_unavailable allows: its metadata could not be fetched or loaded.
// Named in install's log, the `skipped` events and the previews.
#pragma once

#include <string>

namespace sorvik {

struct SkippedRepository {
    std::string id;      // the repository's id
    std::string reason;  // why, in the package-management library's words

    bool operator==(const SkippedRepository&) const = default;
};

}  // namespace sorvik
