// A limit on how far a download may grow. The download library writes a body
// sent without Content-Length for as long as the server sends it, far past
// the size the metadata promises: a hostile or broken server could fill the
// cache's filesystem. DownloadGuard watches the files as they grow and stops
// the transfer once one passes its limit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sorvik {

struct SizeLimit {
    std::string path;
    std::uint64_t max_bytes = 0;
};

// The largest repomd.xml (or mirror list, metalink, key) a repository may
// send: real ones are a few kilobytes.
inline constexpr std::uint64_t SMALL_METADATA_LIMIT = 4 * 1024 * 1024;

// The sizes repomd.xml promises for the files it lists, by file name (the
// last component of each record's location).
std::map<std::string, std::uint64_t> promised_sizes(std::string_view repomd);

// The limits for the metadata being fetched below `metadata_dir`: the library
// fetches each repository into "<id>.tmp/" there. A file repomd.xml lists may
// grow to its promised size; any other file to SMALL_METADATA_LIMIT. Only
// files written since `since` count: what an interrupted run left behind is
// cleared by the library before it fetches.
std::vector<SizeLimit> metadata_limits(const std::string& metadata_dir,
                                       std::filesystem::file_time_type since);

// Watches, from a thread of its own, the files that `limits` names (asked
// afresh at every look, every few milliseconds) and calls `stop` once, from
// that thread, when one is larger than its limit. How far a file gets past
// its limit is bounded by what arrives until `stop` takes effect.
class DownloadGuard {
  public:
    DownloadGuard(std::function<std::vector<SizeLimit>()> limits, std::function<void()> stop);
    ~DownloadGuard();
    DownloadGuard(const DownloadGuard&) = delete;
    DownloadGuard& operator=(const DownloadGuard&) = delete;

    // The limit that was passed, once one was.
    std::optional<SizeLimit> exceeded() const;

  private:
    void watch();

    std::function<std::vector<SizeLimit>()> limits_;
    std::function<void()> stop_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
    std::optional<SizeLimit> exceeded_;
    std::thread thread_;
};

}  // namespace sorvik
