// Holding a local package file for libdnf (see local_package.h).
#include "dnf/local_package.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/c_handle.h"
#include "rpm/package_file.h"
#include "rpm/package_file_check.h"

namespace sorvik {
namespace {

using DirHandle = CHandle<DIR, closedir>;

// Links left by runs that were killed lead nowhere (their descriptors went
// with them); they are removed by the next run.
void remove_links_of_ended_runs() {
    DirHandle dir(opendir(LOCAL_LINK_DIR));
    if (!dir) return;
    while (const dirent* entry = readdir(dir.get())) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || !end || *end != '-') continue;
        if (pid == getpid() || (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))
            unlinkat(dirfd(dir.get()), entry->d_name, 0);
    }
}

// Only a directory of root's with no write permission for anyone else will
// do for the links.
bool roots_own_directory(const std::string& dir) {
    struct stat st {};
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The link directory, made if need be. Other directories (a run's own) are
// the caller's to make.
bool link_dir_ready(const std::string& dir) {
    if (dir != LOCAL_LINK_DIR) return roots_own_directory(dir);
    static const bool ready = [] {
        mkdir(LOCAL_LINK_DIR, 0700);
        if (!roots_own_directory(LOCAL_LINK_DIR)) return false;
        remove_links_of_ended_runs();
        return true;
    }();
    return ready;
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// An unnamed copy of `source` (`size` bytes) in `dir`; empty when there is
// no room or the filesystem makes no unnamed files.
UniqueFd private_copy(int source, off_t size, const std::string& dir) {
    UniqueFd copy(open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!copy) return copy;
    off_t in = 0;
    while (in < size) {
        ssize_t n = copy_file_range(source, &in, copy.get(), nullptr,
                                    static_cast<std::size_t>(size - in), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            // Filesystems the kernel cannot copy between: through a buffer.
            char buffer[1 << 16];
            n = pread(source, buffer, sizeof buffer, in);
            if (n > 0 && write(copy.get(), buffer, static_cast<std::size_t>(n)) != n) n = -1;
            if (n > 0) in += n;
        }
        if (n <= 0) return UniqueFd();  // no room, or the file shrank meanwhile
    }
    return copy;
}

}  // namespace

HeldPackageFile::HeldPackageFile(const std::string& path, const std::string& copy_dir,
                                 const std::string& link_dir) {
    // What the path names is looked at without opening it (see
    // open_package_file); only a regular file is opened, through that handle.
    const PathHandle looked = look_up_path(path);
    if (looked.error != 0) {
        refusal_ = {RefusalKind::Unreadable, std::strerror(looked.error)};
        return;
    }
    opened_ = looked.st;
    if (S_ISDIR(opened_.st_mode)) {
        refusal_ = {RefusalKind::NotRegular, "is a directory"};
        return;
    }
    if (!S_ISREG(opened_.st_mode)) {
        refusal_ = {RefusalKind::NotRegular, "not a regular file"};
        return;
    }
    file_ = reopen_for_reading(looked.handle.get());
    if (!file_) {
        refusal_ = {RefusalKind::Unreadable, std::strerror(errno)};
        return;
    }
    if (auto refused = package_file_refusal(file_.get())) {
        refusal_ = std::move(*refused);
        return;
    }
    if (!copy_dir.empty()) {
        if (UniqueFd copy = private_copy(file_.get(), opened_.st_size, copy_dir)) {
            file_ = std::move(copy);
            copied_ = true;
        }
    }
    if (!link_dir_ready(link_dir)) {
        refusal_ = {RefusalKind::Unreadable,
                    "cannot be held: " + link_dir + " is not root's own directory"};
        return;
    }
    static unsigned made = 0;
    const std::string link =
        link_dir + "/" + std::to_string(getpid()) + "-" + std::to_string(made++) + ".rpm";
    unlink(link.c_str());
    if (symlink(descriptor_path(file_.get()).c_str(), link.c_str()) != 0) {
        refusal_ = {RefusalKind::Unreadable,
                    std::string("cannot be held: ") + std::strerror(errno)};
        return;
    }
    link_ = link;
}

HeldPackageFile::~HeldPackageFile() {
    if (!link_.empty()) unlink(link_.c_str());
}

bool HeldPackageFile::unchanged() const {
    if (copied_) return true;
    struct stat now {};
    return file_ && fstat(file_.get(), &now) == 0 && now.st_size == opened_.st_size &&
           same_time(now.st_mtim, opened_.st_mtim);
}

}  // namespace sorvik
