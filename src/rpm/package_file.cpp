// Typing, opening and handing over package files (see package_file.h).
#include "rpm/package_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <mutex>

#include "rpm/package_file_check.h"

namespace sorvik {
namespace {

// /proc/self/fd held open: reopening a descriptor through it looks up one
// name instead of walking /proc/self/fd/N from the root for every file.
// A forked child must not use its parent's: it is forgotten there.
int proc_fd_dir = -1;

void forget_proc_fd_dir() { proc_fd_dir = -1; }

int proc_fd_directory() {
    static std::once_flag once;
    std::call_once(once, [] {
        proc_fd_dir = open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
        pthread_atfork(nullptr, nullptr, forget_proc_fd_dir);
    });
    return proc_fd_dir;
}

// The mount ID that is never reused (Linux 6.8); older kernels leave it out.
constexpr unsigned STATX_UNIQUE_MOUNT_ID = 0x4000U;

struct stat stat_of(const struct statx& x) {
    struct stat st {};
    st.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
    st.st_ino = x.stx_ino;
    st.st_mode = x.stx_mode;
    st.st_nlink = x.stx_nlink;
    st.st_uid = x.stx_uid;
    st.st_gid = x.stx_gid;
    st.st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
    st.st_size = static_cast<off_t>(x.stx_size);
    st.st_blksize = x.stx_blksize;
    st.st_blocks = static_cast<blkcnt_t>(x.stx_blocks);
    st.st_atim = {x.stx_atime.tv_sec, x.stx_atime.tv_nsec};
    st.st_mtim = {x.stx_mtime.tv_sec, x.stx_mtime.tv_nsec};
    st.st_ctim = {x.stx_ctime.tv_sec, x.stx_ctime.tv_nsec};
    return st;
}

}  // namespace

PathHandle look_up_path(const std::string& path) {
    // Opening acts on some files (a FIFO's writer is released, a watchdog
    // device arms, a tape rewinds): O_PATH only names the file.
    PathHandle looked;
    looked.handle.reset(open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!looked.handle) {
        looked.error = errno;
        return looked;
    }
    // statx tells the mount along with what fstat tells, in the same call.
    struct statx stx {};
    if (statx(looked.handle.get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_UNIQUE_MOUNT_ID,
              &stx) != 0) {
        looked.error = errno;
        return looked;
    }
    looked.st = stat_of(stx);
    if (stx.stx_mask & STATX_UNIQUE_MOUNT_ID) looked.mount = stx.stx_mnt_id;
    return looked;
}

UniqueFd reopen_for_reading(int handle) {
    char name[16];
    *std::to_chars(name, name + sizeof name - 1, handle).ptr = '\0';
    const int dir = proc_fd_directory();
    if (dir >= 0) return UniqueFd(openat(dir, name, O_RDONLY | O_CLOEXEC));
    return UniqueFd(open(descriptor_path(handle).c_str(), O_RDONLY | O_CLOEXEC));
}

UniqueFd open_package_file(const std::string& path) {
    const PathHandle looked = look_up_path(path);
    if (!looked.regular()) return UniqueFd();
    UniqueFd file = reopen_for_reading(looked.handle.get());
    if (file && package_file_refusal(file.get(), looked.st, looked.mount)) return UniqueFd();
    return file;
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::optional<std::string> hand_over(const UniqueFd& fd) {
    if (!fd || fcntl(fd.get(), F_SETFD, 0) != 0) return std::nullopt;
    return descriptor_path(fd.get());
}

}  // namespace sorvik
