/*
 * Turns problem kinds into fixed words, lists the kinds by counting through the enum's values, and
 * copies the texts out of a list of problems; the functions share no state.
 */
#include "common/problem.h"

namespace sorvik {

// The result is a string literal, so callers may keep the pointer and must not free it.
const char* problem_kind_word(ProblemKind kind) {
    switch (kind) {
        case ProblemKind::AlreadyInstalled:
            return "already-installed";
        case ProblemKind::NewerInstalled:
            return "newer-installed";
        case ProblemKind::MissingDependency:
            return "missing-dependency";
        case ProblemKind::Conflict:
            return "conflict";
        case ProblemKind::FileConflict:
            return "file-conflict";
        case ProblemKind::DiskSpace:
            return "disk-space";
        case ProblemKind::Architecture:
            return "architecture";
        case ProblemKind::Excluded:
            return "excluded";
        case ProblemKind::Protected:
            return "protected";
        case ProblemKind::KeyNotImported:
            return "key-not-imported";
        case ProblemKind::BadSignature:
            return "bad-signature";
        case ProblemKind::Unsigned:
            return "unsigned";
        case ProblemKind::SourcePackage:
            return "source-package";
        case ProblemKind::ScriptletFailed:
            return "scriptlet-failed";
        case ProblemKind::MultiplePackages:
            return "multiple-packages";
        case ProblemKind::DownloadFailed:
            return "download-failed";
        case ProblemKind::DatabaseLocked:
            return "database-locked";
        // Leaves the switch for the final return, which a value outside the enumerators also
        // reaches, so the result is never null.
        case ProblemKind::Other:
            break;
    }
    return "other";
}

std::vector<ProblemKind> all_problem_kinds() {
    std::vector<ProblemKind> kinds;
    // Relies on Other being declared last and on values running from 0 without gaps: Other is 17
    // now, giving 18 entries. A kind declared after it would be left out.
    for (int k = 0; k <= static_cast<int>(ProblemKind::Other); ++k)
        kinds.push_back(static_cast<ProblemKind>(k));
    return kinds;
}

// Entry i is a copy of problem i's text; empty and repeated texts stay, so positions match.
std::vector<std::string> problem_texts(const std::vector<Problem>& problems) {
    std::vector<std::string> texts;
    texts.reserve(problems.size());
    for (const Problem& p : problems) texts.push_back(p.text);
    return texts;
}

}  // namespace sorvik
