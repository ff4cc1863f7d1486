// Which installed packages an operand names: the rule shared by the removal
// modes. Pure string comparison, no patterns.
#pragma once

#include <string>
#include <string_view>

namespace sorvik {

// An installed package's identity; `epoch` is empty when it has none.
struct InstalledLabel {
    std::string name, epoch, version, release, arch;
};

// Whether `operand` is one of the package's labels in rpm's forms: N-V,
// N-V-R, N-V-R.A or N.A, the first three also with the epoch written as E:
// before the version when the package has one. The name alone is not among
// them: callers match names first and fall back to labels only when no name
// matches.
bool label_names(const InstalledLabel& pkg, std::string_view operand);

}  // namespace sorvik
