// The files of file:// repositories, read only through descriptors sorvik
// checked. The library reads such a repository where it lies, by path: its
// repomd.xml, every metadata file repomd.xml lists and, in the transaction,
// its package files. A repository's directory is often its user's own
// (baseurl=file:///home/USER/repo), and whoever owns it could put a FIFO
// there, which blocks every open for good, or a link to /dev/zero, which no
// read comes to the end of; or swap a checked file for one after the check.
//
// So each of those files is looked up without opening it, refused unless it
// is a regular file, and held open; the library is pointed at a directory of
// the run's own whose entries are links to the held descriptors
// (/proc/self/fd/N): whatever is renamed into the repository's directory
// meanwhile, the library opens the files checked here.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// libsolv's Solvable has a member named `requires` (see repo_context_state.h).
#define LIBSOLV_SOLVABLE_PREPEND_DEP 1
#include <libdnf/libdnf.h>

#include "common/unique_fd.h"

namespace sorvik {

class LocalRepositories {
  public:
    // Checks the metadata of every enabled file:// repository of `dnf` and
    // points the library at links below `temp_dir` (the run's own
    // directory; empty: the files are checked, and read where they lie).
    // Throws LibraryError, naming the repository and the file, for a file
    // that is not a regular one or lies outside the repository. A
    // repository whose directory or repomd.xml is missing is left to the
    // library, which says so in its words.
    void hold_metadata(DnfContext* dnf, const std::string& temp_dir);

    // The same for the package files of file:// repositories that `goal`
    // would install: each one checked as a local package file is, and
    // linked where the library looks for it. Throws LibraryError naming the
    // file otherwise. A missing file is left to the library.
    void hold_packages(HyGoal goal);

    // The repository's own directory, where the library was pointed
    // elsewhere; its location otherwise.
    std::string directory_of(DnfRepo* repo) const;

    // `text` with every link directory named by the repository directory it
    // stands for: messages name the user's files.
    std::string with_user_paths(std::string text) const;

  private:
    struct Held {
        std::string directory;  // the repository's own
        std::string links;      // where the library now looks
    };
    std::map<std::string, Held> repositories_;  // by repository id
    std::vector<UniqueFd> files_;
};

// Whether `href` names a path inside the repository: relative, without a
// ".." component.
bool stays_inside(std::string_view href);

}  // namespace sorvik
