#include "pkgsys/installed_labels.h"

namespace sorvik {

bool label_names(const InstalledLabel& pkg, std::string_view operand) {
    if (pkg.name.empty()) return false;
    if (operand == pkg.name + "." + pkg.arch) return true;
    // The version part without and, when there is one, with the epoch.
    std::string versions[2] = {pkg.version, ""};
    if (!pkg.epoch.empty()) versions[1] = pkg.epoch + ":" + pkg.version;
    for (const auto& version : versions) {
        if (version.empty()) continue;
        const std::string nv = pkg.name + "-" + version;
        const std::string nvr = nv + "-" + pkg.release;
        if (operand == nv || operand == nvr || operand == nvr + "." + pkg.arch) return true;
    }
    return false;
}

}  // namespace sorvik
