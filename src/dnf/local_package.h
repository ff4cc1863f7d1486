// A local package file as the package-management library is given it:
// opened once, checked, and held open for the whole run. The library only
// opens files by path (and only paths ending in ".rpm"), and it opens the
// file again when the transaction starts; so it gets a path of sorvik's own,
// a link in a directory only root may write that leads to this descriptor.
// Whatever happens to the user's path meanwhile (another package or a FIFO
// renamed over it), the library reads and rpm installs the file checked here.
//
// Where there is room, the descriptor is that of a private copy (a file
// without a name, gone with the process): then not even the file's owner
// writing into it in place can make the library read one package and rpm
// install another. Without room the original is held, and a change to it
// is noticed by its size and modification time.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "common/unique_fd.h"
#include "rpm/file_refusal.h"

namespace sorvik {

// The links live here (root's own runtime directory: a tmpfs, so a full
// disk never stops them).
inline constexpr const char* LOCAL_LINK_DIR = "/run/sorvik";

class HeldPackageFile {
  public:
    // Opens `path` as open_package_file does and copies it into `copy_dir`
    // (empty: no copy, for a run that only reads the file); the link goes
    // into `link_dir`, which must be root's own;
    // on failure held() is false and refusal() says why.
    HeldPackageFile(const std::string& path, const std::string& copy_dir,
                    const std::string& link_dir = LOCAL_LINK_DIR);
    ~HeldPackageFile();
    HeldPackageFile(const HeldPackageFile&) = delete;
    HeldPackageFile& operator=(const HeldPackageFile&) = delete;

    bool held() const { return !link_.empty(); }
    const FileRefusal& refusal() const { return refusal_; }
    // The path to hand the library, while held.
    const std::string& library_path() const { return link_; }
    // Whether the library and rpm read a private copy.
    bool copied() const { return copied_; }
    // Whether the file's contents are as they were when it was opened:
    // always for a copy; for the original, its size and modification time
    // are the same (its change time is not looked at: another link to the
    // file, made by renaming packages around, changes it too).
    bool unchanged() const;

  private:
    bool copied_ = false;
    UniqueFd file_;  // the original, or its copy
    struct stat opened_ {};
    std::string link_;
    FileRefusal refusal_;
};

}  // namespace sorvik
