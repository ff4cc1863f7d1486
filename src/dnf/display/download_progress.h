// install's download at a terminal: a live area at the bottom of the screen
// with one row per file being fetched and a total row with the speed and
// the time left; each completed file gets a line of its own above the area
// (live_text.h draws them). The pipe's plain lines are report/plain_text.h's.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "report/download_tally.h"

namespace sorvik {

// Bytes per second over the last few seconds of a transfer.
class RateMeter {
  public:
    using Clock = std::chrono::steady_clock;
    // `bytes`: the total received by `when`.
    void add(Clock::time_point when, std::uint64_t bytes);
    // 0 while too little time has passed to tell.
    std::uint64_t rate() const;

  private:
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

// The live look's rows at a terminal `columns` wide, none wider than
// columns - 1: a row per file being fetched, then the total. `speed` in bytes
// per second, 0 when not known yet.
std::vector<std::string> live_rows(const DownloadTally& tally, std::size_t columns,
                                   std::uint64_t speed);

// The line a completed file i leaves above the live area at a terminal
// `columns` wide: "(2/3) NAME   2.0 MiB".
std::string completed_line(const DownloadTally& tally, std::size_t i, std::size_t columns);

// The line that opens a download of `count` files of `total` bytes, in at
// most `width` columns: the pipe's "Downloading 3 packages, 11.0 MiB in
// total", shorter forms where it does not fit.
std::string download_start_line(std::size_t count, std::uint64_t total,
                                std::size_t width = std::string::npos);

// The line that closes the download at a terminal, `seconds` after it
// started: "Downloaded 3 packages, 11.0 MiB in 0:12 (938.7 KiB/s)", or a
// shorter form that fits in `width` columns.
std::string download_end_line(std::size_t count, std::uint64_t total, double seconds,
                              std::size_t width);

// "0:07", "12:34", "1:02:03".
std::string format_duration(std::uint64_t seconds);

}  // namespace sorvik
