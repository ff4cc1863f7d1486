// Typing, opening and handing over package files (see package_file.h).
#include "pkgsys/package_file.h"

#include <fcntl.h>
#include <pthread.h>

#include <charconv>
#include <mutex>

#include "pkgsys/package_file_check.h"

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

}  // namespace

PathHandle look_up_path(const std::string& path) {
    // Opening acts on some files (a FIFO's writer is released, a watchdog
    // device arms, a tape rewinds): O_PATH only names the file.
    PathHandle looked;
    looked.handle.reset(open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!looked.handle) {
        looked.error = errno;
    } else if (fstat(looked.handle.get(), &looked.st) != 0) {
        looked.error = errno;
        looked.st = {};
    }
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
    if (file && package_file_refusal(file.get(), looked.st)) return UniqueFd();
    return file;
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::optional<std::string> hand_over(const UniqueFd& fd) {
    if (!fd || fcntl(fd.get(), F_SETFD, 0) != 0) return std::nullopt;
    return descriptor_path(fd.get());
}

}  // namespace sorvik
