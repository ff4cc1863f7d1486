/*
 * Polls a non-blocking flock until it succeeds, fails for another reason or runs out of time; only
 * the last sets busy_.
 */
#include "pkgsys/cache_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace sorvik {

CacheLock::CacheLock(const std::string& path, std::chrono::milliseconds limit) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return;
        // Tested after a failed attempt, so even a zero limit tries once.
        if (std::chrono::steady_clock::now() >= deadline) {
            busy_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

CacheLock::~CacheLock() {
    if (fd_ >= 0) close(fd_);
}

}  // namespace sorvik
