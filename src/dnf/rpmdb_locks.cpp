// The locks around the rpm database and sorvik's metadata cache (see
// rpmdb_locks.h).
#include "dnf/rpmdb_locks.h"

#include <fcntl.h>
#include <rpm/rpmmacro.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <thread>

namespace sorvik {
namespace {

// When process `pid` started, in seconds since the epoch (to a second or so:
// the boot time is kept in whole seconds).
std::optional<double> process_start_time(long pid) {
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat_file)), {});
    const auto command_end = text.rfind(')');  // the command may hold anything
    if (command_end == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(command_end + 1));
    std::string skipped;
    for (int field = 3; field < 22; ++field) fields >> skipped;  // state ... rsslim
    unsigned long long ticks_after_boot = 0;
    if (!(fields >> ticks_after_boot)) return std::nullopt;
    std::ifstream system_stat("/proc/stat");
    std::string key;
    long long boot_time = -1;
    while (system_stat >> key) {
        if (key == "btime") {
            system_stat >> boot_time;
            break;
        }
        system_stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    if (boot_time < 0 || ticks_per_second <= 0) return std::nullopt;
    return static_cast<double>(boot_time) +
           static_cast<double>(ticks_after_boot) / static_cast<double>(ticks_per_second);
}

}  // namespace

CacheLock::CacheLock(const std::string& path, std::chrono::milliseconds limit) {
    fd_.reset(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (fd_ && flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return;
        if (std::chrono::steady_clock::now() >= deadline) {
            busy_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::string rpm_lock_path() {
    // Where librpm keeps the database, as its configuration says (read by
    // whoever set librpm up: libdnf's context, or init_rpm_library).
    static const std::string path = [] {
        std::unique_ptr<char, decltype(&std::free)> dbpath(rpmExpand("%{_dbpath}", nullptr),
                                                           &std::free);
        std::string dir = dbpath && dbpath.get()[0] == '/' ? dbpath.get() : "/var/lib/rpm";
        return dir + "/.rpm.lock";
    }();
    return path;
}

bool rpm_lock_held_elsewhere() {
    UniqueFd fd(open(rpm_lock_path().c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;  // no lock file: nobody holds it
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    return fcntl(fd.get(), F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

namespace {

// Whether process `pid` is there and not a zombie: a process that was killed
// and that its parent has not reaped (in a container without a real init
// that may be for good) holds nothing, yet the library would take it for a
// lock's holder.
bool process_alive(long pid) {
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat_file)), {});
    const auto command_end = text.rfind(')');
    if (command_end == std::string::npos || command_end + 2 >= text.size()) return true;
    const char state = text[command_end + 2];
    return state != 'Z' && state != 'X';
}

// Whether the library's lock file at `path` names a living process other
// than this one; a stale file (its process gone, a zombie, or started after
// the file was written, so not its holder) is removed.
bool library_lock_file_held_elsewhere(const char* path) {
    UniqueFd file(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file) return false;
    struct stat written {};
    if (fstat(file.get(), &written) != 0 || !S_ISREG(written.st_mode)) return false;
    char text[32] = {};
    const ssize_t size = read(file.get(), text, sizeof text - 1);
    const long pid = size > 0 ? std::strtol(text, nullptr, 10) : 0;
    if (pid <= 0 || pid == getpid()) return false;
    if (process_alive(pid)) {
        const auto started = process_start_time(pid);
        if (!started) return true;
        // Two seconds cover the boot time's rounding.
        if (*started <= static_cast<double>(written.st_mtime) + 2) return true;
    }
    // Removed only if the path still names the file read: the library
    // replaces it whole when it takes the lock.
    struct stat now {};
    if (lstat(path, &now) == 0 && now.st_ino == written.st_ino && now.st_dev == written.st_dev)
        unlink(path);
    return false;
}

}  // namespace

bool library_lock_held_elsewhere() { return library_lock_file_held_elsewhere(LIBRARY_LOCK_PATH); }

void remove_stale_library_locks() {
    for (const char* path : LIBRARY_LOCK_PATHS) library_lock_file_held_elsewhere(path);
}

}  // namespace sorvik
