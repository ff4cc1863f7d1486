// The labels by which rpm's erase names an installed package, compared as
// plain text: which installed packages a removal operand names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvik {

// An installed package's identity; `epoch` is absent when it has none.
struct PackageLabel {
    std::string name;
    std::optional<unsigned long> epoch;
    std::string version, release, arch;

    // The same package: no epoch compares as epoch 0, as rpm compares them.
    bool operator==(const PackageLabel& other) const {
        return name == other.name && epoch.value_or(0) == other.epoch.value_or(0) &&
               version == other.version && release == other.release && arch == other.arch;
    }
};

// Whether `operand` is one of the package's labels other than its bare name:
// N-V, N-V-R, N-V-R.A or N.A, and the first three with an epoch before the
// version (N-E:V...; "0:" also for a package without an epoch). Exact text
// comparison: no pattern is expanded.
bool label_names(const PackageLabel& package, std::string_view operand);

// The package names that `operand` could name in any label form: the whole
// operand, and each part of it before a '-' or a '.'. Longest first.
std::vector<std::string> candidate_names(std::string_view operand);

}  // namespace sorvik
