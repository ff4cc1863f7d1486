// The repository context: the package-management library's view of the
// system's installed packages and enabled repositories, with local package
// files added by path. How it is loaded is in repositories.h; what a
// context's transaction does in repo_transaction.h, what it would do in
// repo_preview.h.
//
// Only the .cpp files of dnf/ include the library's headers (through
// repo_context_state.h); everything here is plain C++, so callers never see
// the library's types.
#pragma once

#include <string>
#include <vector>

#include "dnf/repo_context_types.h"

namespace sorvik {

// The repositories that loading left out (skip_if_unavailable), each named
// in the log and a `skipped` event as it was left out.
const std::vector<SkippedRepository>& skipped_repositories(RepoContextState& ctx);

// Adds local package files, one package object per path in path order.
// Throws LoadRefusal when a path cannot be loaded (the other paths may have
// been added by then).
std::vector<PackageId> add_local_packages(RepoContextState& ctx,
                                          const std::vector<std::string>& paths);

// The path through which the library reads the local file added for the
// user's `path`: the file sorvik opened and checked, whatever the user's path
// names now. Empty when no such file is held.
std::string held_file_path(RepoContextState& ctx, const std::string& path);

// `text` (a library message) with each such path written as the user's path
// it stands for, as given: a message names the file the user chose.
std::string with_user_paths(RepoContextState& ctx, std::string text);

struct PackageFacts {
    std::string name, arch, summary, version, release, license, description;
    unsigned long epoch = 0;  // 0 also when the package has none
    // The library's text form of each dependency, e.g. "protobase >= 1.0".
    std::vector<std::string> provides, requires_;
};
PackageFacts package_facts(RepoContextState& ctx, PackageId pkg);

struct InstalledPackage {
    std::string name, version, release;
};
// All installed packages, in the library's order.
std::vector<InstalledPackage> query_installed(RepoContextState& ctx);

}  // namespace sorvik
