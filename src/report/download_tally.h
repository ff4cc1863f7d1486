// What install's download has fetched so far, file by file: the one tally
// that the pipe's lines, the terminal's rows and the `download` events all
// read.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "rpm/transaction_plan.h"

namespace sorvik {

struct DownloadTally {
    enum class FileState { Waiting, Fetching, Done };
    using Clock = std::chrono::steady_clock;

    // The download of `planned` begins now.
    void plan(const std::vector<DownloadItem>& planned);

    // Moves item i to `state`; false when that changes nothing (an index
    // past the list, the state it is in, or any state after Done).
    bool enter(std::size_t i, FileState state);

    // The overall percentage and the bytes on disk of each item so far (an
    // item's count never goes back); false when nothing is planned.
    bool progress(unsigned overall, const std::vector<std::uint64_t>& on_disk);

    FileState state_of(std::size_t i) const;

    // The bytes of every planned file, and of what is on disk so far (each
    // file counted up to its size).
    std::uint64_t total_size() const;
    std::uint64_t total_received() const;

    std::vector<DownloadItem> items;
    std::vector<FileState> states;
    std::vector<std::uint64_t> received;  // bytes on disk per item
    std::size_t files_done = 0;
    unsigned percent = 0;
    Clock::time_point started{};
};

// The words that open a download of `count` files of `total` bytes, the
// fullest first: "Downloading 3 packages, 11.0 MiB in total", "Downloading 3
// packages, 11.0 MiB", "Downloading 3 packages".
std::vector<std::string> download_start_forms(std::size_t count, std::uint64_t total);

// "512 B", "6.1 KiB", "2.0 MiB", ...
std::string format_size(std::uint64_t bytes);

}  // namespace sorvik
