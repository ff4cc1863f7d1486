// The label forms (N-V-R.A and the like) a removal operand may take.
#include "rpm/package_label.h"

namespace sorvik {

bool label_names(const PackageLabel& p, std::string_view operand) {
    if (operand == p.name + "." + p.arch) return true;
    std::vector<std::string> evs{p.version};
    // An absent epoch is spelled as 0, so foo 1.2-3 without one answers to "foo-0:1.2-3" as well
    // as "foo-1.2-3".
    evs.push_back(std::to_string(p.epoch.value_or(0)) + ":" + p.version);
    for (const std::string& ev : evs) {
        const std::string nev = p.name + "-" + ev;
        const std::string nevr = nev + "-" + p.release;
        if (operand == nev || operand == nevr || operand == nevr + "." + p.arch) return true;
    }
    return false;
}

std::vector<std::string> candidate_names(std::string_view operand) {
    std::vector<std::string> names{std::string(operand)};
    // Stops at index 1, so no prefix is empty, and an empty operand skips the loop: "a-b.c" gives
    // "a-b.c", "a-b", "a".
    for (std::size_t at = operand.size(); at-- > 1;) {
        if (operand[at] == '-' || operand[at] == '.') names.emplace_back(operand.substr(0, at));
    }
    return names;
}

}  // namespace sorvik
