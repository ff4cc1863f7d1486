// The repository context's vocabulary: its errors, its handle, what a load
// is for, and its package ids. Apart from repo_context.h so that the units
// that implement the context (through repo_context_state.h) can use them.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/c_handle.h"
#include "common/problem.h"
#include "common/skipped_repository.h"
#include "common/utf8.h"
#include "rpm/file_refusal.h"

namespace sorvik {

// What goes wrong in this layer, the one error it throws (besides the
// library's own exceptions, which the modes take as its messages): what()
// is the library's message, or sorvik's; problems(), what it names, each of
// its kind, where that is known (empty: the kind follows from what was
// asked, as the resolver's rules or a download's failure).
class LibraryError : public std::runtime_error {
  public:
    explicit LibraryError(const std::string& message) : std::runtime_error(message) {}
    // A refusal of sorvik's own whose kind is known (the system's
    // configuration forbids what was asked): the problem's text is the message.
    explicit LibraryError(Problem problem)
        : std::runtime_error(problem.text), problems_{std::move(problem)} {}
    LibraryError(const std::string& message, std::vector<Problem> problems)
        : std::runtime_error(message), problems_(std::move(problems)) {}
    const std::vector<Problem>& problems() const { return problems_; }

  private:
    std::vector<Problem> problems_;
};

// A local package file that could not be added, and why; what() is
// install's line for it, "Failed to load PATH: REASON".
class LoadRefusal : public LibraryError {
  public:
    LoadRefusal(const std::string& path, FileRefusal refused)
        : LibraryError("Failed to load " + one_line(path) + ": " + refused.reason),
          refusal(std::move(refused)) {}
    FileRefusal refusal;
};

// The library's context with its loaded package set. Released with the handle.
struct RepoContextState;
void release_repo_context(RepoContextState* state);
using RepoContext = CHandle<RepoContextState, release_repo_context>;

// Metadata and package files are cached here, apart from other package
// managers' caches, whose files this program must never overwrite.
inline constexpr const char* CACHE_DIR = "/var/cache/sorvik";

// What a context's package set is loaded for: resolving and changing
// installed packages, or only reading it (the repository-based report).
enum class BaseUse { Resolving, Reading };

// How long a server that does not answer is waited for. A preview or a
// report answers within seconds (the repositories are then unusable, the
// reason saying the server did not answer); an install waits as long as the
// system's configuration says, within the bound of system_config.h.
enum class Wait { Briefly, AsConfigured };

// A package object of the context, valid as long as the context.
using PackageId = std::size_t;

}  // namespace sorvik
