#include "dnf/file_lists.h"

namespace sorvik {

bool path_listed_in_primary(std::string_view path) {
    return path.starts_with("/etc/") || path.find("bin/") != std::string_view::npos ||
           path == "/usr/lib/sendmail";
}

bool names_path_beyond_primary(std::string_view dependency) {
    // Each word of the text, parentheses and spaces apart: a rich dependency
    // names its paths among its operators, versions and names.
    std::size_t at = 0;
    while (at < dependency.size()) {
        const auto start = dependency.find_first_not_of(" ()", at);
        if (start == std::string_view::npos) break;
        auto end = dependency.find_first_of(" ()", start);
        if (end == std::string_view::npos) end = dependency.size();
        const std::string_view word = dependency.substr(start, end - start);
        if (word.starts_with('/') && !path_listed_in_primary(word)) return true;
        at = end;
    }
    return false;
}

}  // namespace sorvik
