// The locks sorvik looks at around the rpm database and its own cache.
//
// An exclusive lock on the metadata cache while a run loads the repositories:
// two runs refreshing the same metadata at once break each other (the
// library's own lock is not taken atomically, and one refresh deletes the
// files the other is writing, on which librepo aborts the process). The
// kernel drops the lock with its process, so a killed run leaves none behind.
#pragma once

#include <chrono>
#include <string>

#include "common/unique_fd.h"

namespace sorvik {

// How long a run waits for another run of this program to finish loading.
inline constexpr std::chrono::milliseconds CACHE_WAIT_LIMIT = std::chrono::minutes(5);

class CacheLock {
  public:
    // Takes the lock on `path` (made if missing), waiting up to `limit` for
    // another holder. Where no lock file can be made, loading goes ahead
    // without one.
    explicit CacheLock(const std::string& path, std::chrono::milliseconds limit = CACHE_WAIT_LIMIT);
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;

    // Another holder kept the lock for the whole wait.
    bool busy() const { return busy_; }

  private:
    UniqueFd fd_;
    bool busy_ = false;
};

// rpm's transaction lock: .rpm.lock in the database directory, which
// librpm's %_dbpath gives (rpm waits for it without end).
std::string rpm_lock_path();

// Whether another process holds rpm's transaction lock now.
bool rpm_lock_held_elsewhere();

// libdnf's own lock on the rpm database: a file naming the holding process,
// which the library takes over only once that process is gone. Another
// install holds it a little longer than rpm's lock, while it records its
// transaction.
inline constexpr const char* LIBRARY_LOCK_PATH = "/run/dnf-rpmdb.lock";

// Whether libdnf's lock file names a living process other than this one (a
// zombie is none).
// A lock file written before the process it names started is stale: its
// holder ended (killed in its transaction) and an unrelated process got the
// pid. The library would take that process for the holder and refuse to
// work for as long as it lives, so such a file is removed here.
bool library_lock_held_elsewhere();

// Each of the library's lock files, one per kind of lock (the rpm database,
// the repositories' definitions, their metadata, the configuration).
inline constexpr const char* LIBRARY_LOCK_PATHS[] = {
    LIBRARY_LOCK_PATH, "/run/dnf-src.lock", "/run/dnf-metadata.lock", "/run/dnf-config.lock"};

// Removes every one of those files that is stale by the rule above, a zombie
// counting as gone: the library refuses to load while one names a process
// that /proc shows, and the run would fall back for a lock nobody holds.
void remove_stale_library_locks();

}  // namespace sorvik
