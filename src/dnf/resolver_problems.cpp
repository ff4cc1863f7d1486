#include "dnf/resolver_problems.h"

#include <utility>

namespace sorvik {

std::vector<std::string> split_problems(const std::string& message) {
    // "Could not depsolve transaction; N problem(s) detected:", then per
    // problem " Problem: RULE" or " Problem K: RULE" and "  - RULE" lines.
    std::vector<std::string> problems;
    std::size_t start = 0;
    bool in_form = false;
    for (std::size_t end; start <= message.size(); start = end + 1) {
        end = message.find('\n', start);
        if (end == std::string::npos) end = message.size();
        std::string line = message.substr(start, end - start);
        if (line.starts_with(" Problem")) {
            in_form = true;
            auto colon = line.find(": ");
            problems.push_back(colon == std::string::npos ? line.substr(1)
                                                          : line.substr(colon + 2));
        } else if (in_form && line.starts_with("  - ") && !problems.empty()) {
            problems.back().append("\n").append(line, 4);
        } else if (in_form && !line.empty() && !problems.empty()) {
            problems.back().append("\n").append(line);
        }
    }
    if (problems.empty() && !message.empty()) problems.push_back(message);
    return problems;
}

ProblemKind resolver_problem_kind(const std::string& problem) {
    // The library's rule sentences, the most telling first: a dependency
    // whose only provider is excluded is the exclusion's doing.
    static const std::pair<const char*, ProblemKind> SENTENCES[] = {
        {"is filtered out by exclude filtering", ProblemKind::Excluded},
        {"is filtered out by modular filtering", ProblemKind::Excluded},
        {"protected packages", ProblemKind::Protected},
        {"does not have a compatible architecture", ProblemKind::Architecture},
        {"conflicts with", ProblemKind::Conflict},
        {"obsoletes", ProblemKind::Conflict},
        {"cannot install both", ProblemKind::Conflict},
        {"nothing provides", ProblemKind::MissingDependency},
        {"but none of the providers can be installed", ProblemKind::MissingDependency},
    };
    for (const auto& [sentence, kind] : SENTENCES)
        if (problem.find(sentence) != std::string::npos) return kind;
    return ProblemKind::Other;
}

std::vector<Problem> resolver_problems(const std::string& message) {
    std::vector<Problem> problems;
    for (std::string& text : split_problems(message)) {
        const ProblemKind kind = resolver_problem_kind(text);
        problems.push_back({kind, std::move(text)});
    }
    return problems;
}

}  // namespace sorvik
