/*
 * Walks the message line by line and gathers one string per problem: a line starting with "
 * Problem" opens an entry and later lines are joined to the newest one, while a message without
 * such a line comes back whole as a single entry.
 */
#include "dnf/resolver_problems.h"

namespace sorvik {

std::vector<std::string> split_problems(const std::string& message) {
    // "Could not depsolve transaction; N problem(s) detected:", then per
    // problem " Problem: RULE" or " Problem K: RULE" and "  - RULE" lines.
    std::vector<std::string> problems;
    std::size_t start = 0;
    bool in_form = false;
    // The last line ends at size(), so `start` becomes size() + 1 and the loop stops.
    for (std::size_t end; start <= message.size(); start = end + 1) {
        end = message.find('\n', start);
        if (end == std::string::npos) end = message.size();
        std::string line = message.substr(start, end - start);
        if (line.starts_with(" Problem")) {
            in_form = true;
            auto colon = line.find(": ");
            // " Problem 2: RULE" gives "RULE"; without ": " only the leading space goes.
            problems.push_back(colon == std::string::npos ? line.substr(1)
                                                          : line.substr(colon + 2));
        } else if (in_form && line.starts_with("  - ") && !problems.empty()) {
            problems.back().append("\n").append(line, 4);
        } else if (in_form && !line.empty() && !problems.empty()) {
            problems.back().append("\n").append(line);
        }
    }
    // An empty message gives an empty list.
    if (problems.empty() && !message.empty()) problems.push_back(message);
    return problems;
}

}  // namespace sorvik
