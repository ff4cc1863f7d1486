// The resolver's failure message, as the package-management library words
// it, read as the problems it lists.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/problem.h"

namespace sorvik {

// The library's words for one of its sentences (a gettext message id) in
// the current locale: its own message catalogue's translation, as the
// library looks it up, or the id itself where there is none.
using Catalogue = std::function<std::string(const char* msgid)>;

// The library's catalogue ("libdnf").
Catalogue library_catalogue();

// The resolver's failure message split into its problems, each as install
// prints it (a problem's rules stay together, one per line); a message not
// in the resolver's form is one problem. The form's words ("Problem 1: ")
// are read in the catalogue's language as well as untranslated.
std::vector<std::string> split_problems(const std::string& message,
                                        const Catalogue& catalogue = library_catalogue());

// The kind of one problem of split_problems, by the rules it names. The
// library gives the resolver's problems as text alone, each rule one of a
// fixed set of its sentences (and libsolv's untranslated ones), with the
// packages and dependencies filled in: this is the one place that reads
// them, each sentence matched as the catalogue words it and untranslated,
// so the kinds are the same in every language.
ProblemKind resolver_problem_kind(const std::string& problem,
                                  const Catalogue& catalogue = library_catalogue());

// split_problems, each problem with its kind.
std::vector<Problem> resolver_problems(const std::string& message,
                                       const Catalogue& catalogue = library_catalogue());

}  // namespace sorvik
