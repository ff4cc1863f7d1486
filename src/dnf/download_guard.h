// A limit on how far a download may grow. The download library writes a body
// sent without Content-Length for as long as the server sends it, far past
// the size the metadata promises: a hostile or broken server could fill the
// cache's filesystem. DownloadGuard watches the files as they grow and stops
// the transfer once one passes its limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/unique_fd.h"

namespace sorvik {

struct SizeLimit {
    std::string path;
    std::uint64_t max_bytes = 0;
    // Set where the limit passed was the free-space floor: `path` is then
    // the directory whose filesystem had less than `max_bytes` free.
    bool free_space = false;
};

// The largest repomd.xml (or mirror list, metalink, key) a repository may
// send: real ones are a few kilobytes.
inline constexpr std::uint64_t SMALL_METADATA_LIMIT = 4 * 1024 * 1024;

// The largest metadata file a repository may send, whatever repomd.xml
// promises: the largest real ones (the file lists of a whole distribution,
// compressed) are some tens of MiB, and a promise of a terabyte would let a
// server fill the cache's filesystem.
inline constexpr std::uint64_t METADATA_FILE_LIMIT = std::uint64_t{1} << 30;

// The free space a download must leave on the cache's filesystem: a twentieth
// of the filesystem, at most 100 MiB. Other programs on the machine need
// room too; a full /var stops logging and the rpm database alike.
std::uint64_t free_space_floor(std::uint64_t filesystem_bytes);

// The sizes repomd.xml promises for the files it lists, by file name (the
// last component of each record's location).
std::map<std::string, std::uint64_t> promised_sizes(std::string_view repomd);

// The location hrefs of the records repomd.xml lists, in their order, XML's
// character entities read.
std::vector<std::string> metadata_locations(std::string_view repomd);

// The uncompressed size repomd.xml announces for all the files it lists
// together (a record without one counts its own size), each counted as at
// most METADATA_FILE_LIMIT.
std::uint64_t promised_open_bytes(std::string_view repomd);

// The processor time, in seconds, that loading metadata which announces
// `open_bytes` uncompressed (promised_open_bytes) may take in the bounded
// child: a minute, and a second more for every MiB, never more than
// LOAD_CPU_CEILING_SECONDS (the child's own limit, should the watch on it
// fail). An honest load takes far less: at 100,000 packages (318 MiB
// announced) about 6 s without file lists and 40 s with them.
inline constexpr std::uint64_t LOAD_CPU_CEILING_SECONDS = 1800;
std::uint64_t load_cpu_allowance(std::uint64_t open_bytes);

// The limits for the metadata being fetched below `metadata_dir`: the library
// fetches each repository into "<id>.tmp/" there. A file repomd.xml lists may
// grow to its promised size, at most METADATA_FILE_LIMIT; any other file to
// SMALL_METADATA_LIMIT. Only files written since `since` count: what an
// interrupted run left behind is cleared by the library before it fetches.
//
// Mirror lists and metalinks go to temporary files instead, which the
// download library removes from their directory as soon as it opens them:
// every file below `temp_dir` (non-empty) that is there or that this process
// holds open gets SMALL_METADATA_LIMIT, the open ones as "/proc/self/fd/N".
std::vector<SizeLimit> metadata_limits(const std::string& metadata_dir,
                                       std::filesystem::file_time_type since,
                                       const std::string& temp_dir = {});

// Watches, from a thread of its own, the files that `limits` names (asked
// afresh at every look) and calls `stop` once, from that thread, when one is
// larger than its limit. How far a file gets past its limit is bounded by
// what arrives until `stop` takes effect.
//
// It looks when something is written: to a watched file, in its directory,
// or anywhere below `floor_dir` (a new file or directory there), at most once
// every few milliseconds, and otherwise a few times a second, not in between.
// A look measures only the files written since the last one, and asks for
// the limits again only when a file may have come: its system calls grow
// with the files and their writes, not with the time a download takes.
//
// With `floor_dir` set it also stops once the free space on that directory's
// filesystem is below free_space_floor() while a watched file exists: a
// download already refused for want of room is the library's to report.
class DownloadGuard {
  public:
    DownloadGuard(std::function<std::vector<SizeLimit>()> limits, std::function<void()> stop,
                  std::string floor_dir = {});
    ~DownloadGuard();
    DownloadGuard(const DownloadGuard&) = delete;
    DownloadGuard& operator=(const DownloadGuard&) = delete;

    // The limit that was passed, once one was.
    std::optional<SizeLimit> exceeded() const;

    // The size of a file of the limits at its last measure (0 before one):
    // what a progress display shows, without measuring again.
    std::uint64_t size_seen(const std::string& path) const;

  private:
    // What changed since the last look.
    struct Changes {
        bool directories = false;     // a directory appeared below floor_dir
        bool new_files = false;       // a file may have appeared
        bool idle = false;            // nothing was written for a while
        std::set<int> written;        // the watches of files written to
        std::set<std::string> names;  // paths a file was put in place at
    };
    struct File {
        std::uint64_t max_bytes = 0;
        std::uint64_t size = 0;
        bool watched = false;  // inotify watches it
    };

    void watch();
    std::optional<SizeLimit> look(int notify, Changes& changes);
    // The file's size now against its limit; updates size_seen.
    std::optional<SizeLimit> measure(const std::string& path);
    void watch_directory(int notify, const std::string& dir);
    // Watches `root` and every directory below it for what they come to hold.
    void watch_tree(int notify, const std::string& root);
    // Waits `timeout` for the end, or also for a change where `notify` (an
    // inotify descriptor, or -1) watches; true once the guard is to end.
    bool wait(int notify, int timeout_ms, Changes& changes);

    std::function<std::vector<SizeLimit>()> limits_;
    std::function<void()> stop_;
    std::string floor_dir_;
    UniqueFd finished_;  // an eventfd, readable once the guard is to end
    mutable std::mutex mutex_;
    bool give_up_ = false;  // the end, where the eventfd could not say it
    std::optional<SizeLimit> exceeded_;
    // The watch thread's own, but for the sizes, which size_seen reads
    // under the mutex.
    std::map<std::string, File> files_;
    std::map<int, std::set<std::string>> paths_of_watch_;
    std::map<int, std::string> directory_of_watch_;
    std::set<std::string> directories_;
    bool any_file_ = false;
    std::thread thread_;  // last: it starts once everything above is made
};

}  // namespace sorvik
