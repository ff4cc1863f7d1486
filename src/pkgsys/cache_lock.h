// An exclusive lock on the metadata cache while a run loads the repositories:
// two runs refreshing the same metadata at once break each other (the
// library's own lock is not taken atomically, and one refresh deletes the
// files the other is writing, on which librepo aborts the process). The
// kernel drops the lock with its process, so a killed run leaves none behind.
#pragma once

#include <chrono>
#include <string>

namespace sorvik {

// How long a run waits for another run of this program to finish loading.
inline constexpr std::chrono::milliseconds CACHE_WAIT_LIMIT = std::chrono::minutes(5);

class CacheLock {
  public:
    // Takes the lock on `path` (made if missing), waiting up to `limit` for
    // another holder. Where no lock file can be made, loading goes ahead
    // without one.
    explicit CacheLock(const std::string& path, std::chrono::milliseconds limit = CACHE_WAIT_LIMIT);
    ~CacheLock();
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;

    // Another holder kept the lock for the whole wait.
    bool busy() const { return busy_; }

  private:
    int fd_ = -1;
    bool busy_ = false;
};

}  // namespace sorvik
