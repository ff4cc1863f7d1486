// A problem a preview or a failed run names: its kind, from one closed set,
// and its text in the words of whoever found it (the resolver, librpm, the
// rpm program, sorvik). A front end offers a choice by the kind ("Reinstall",
// "Import key") and shows the text; it never has to match the words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sorvik {

enum class ProblemKind {
    AlreadyInstalled,   // the same package is installed
    NewerInstalled,     // a newer version of it is installed
    MissingDependency,  // something it needs is not to be had
    Conflict,           // it conflicts with, or is obsoleted by, another package
    FileConflict,       // a file of it is a file of another package
    DiskSpace,          // not enough room on a filesystem
    Architecture,       // not for this machine's architecture or system
    Excluded,           // the system's configuration excludes it
    Protected,          // the change would remove a protected package
    KeyNotImported,     // signed by a key the system has not imported
    BadSignature,       // a digest or signature does not verify: damaged or altered
    Unsigned,           // not signed, where a signature is required
    SourcePackage,      // the sources to build a package from
    ScriptletFailed,    // a scriptlet of the transaction failed
    MultiplePackages,   // a removal operand that names several packages
    DownloadFailed,     // a package file could not be downloaded
    DatabaseLocked,     // another package manager holds the rpm database
    Other,              // none of these
};

// The kind as the previews and events write it: "already-installed", ...
const char* problem_kind_word(ProblemKind kind);

// Every kind, in declaration order (for the docs test and the schemas).
std::vector<ProblemKind> all_problem_kinds();

struct Problem {
    ProblemKind kind = ProblemKind::Other;
    std::string text;

    bool operator==(const Problem&) const = default;
};

// The texts alone, in order.
std::vector<std::string> problem_texts(const std::vector<Problem>& problems);

}  // namespace sorvik
