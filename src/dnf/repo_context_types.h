// The repository context's vocabulary: its errors, its handle, what a load
// is for, and its package ids. Apart from repo_context.h so that the units
// that implement the context (through repo_context_state.h) can use them.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/c_handle.h"
#include "common/problem.h"
#include "common/skipped_repository.h"
#include "common/utf8.h"
#include "rpm/file_refusal.h"

namespace sorvik {

// A failure reported by the library; what() is the library's message text.
class LibraryError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A refusal of sorvik's own whose kind is known (the system's
// configuration forbids what was asked); what() is the problem's text.
class ProblemError : public LibraryError {
  public:
    explicit ProblemError(Problem found) : LibraryError(found.text), problem(std::move(found)) {}
    Problem problem;
};

// A local package file that could not be added, and why; what() is
// install's line for it, "Failed to load PATH: REASON".
class LoadRefusal : public std::runtime_error {
  public:
    LoadRefusal(const std::string& path, FileRefusal refused)
        : std::runtime_error("Failed to load " + one_line(path) + ": " + refused.reason),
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
