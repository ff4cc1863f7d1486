// The download progress display of the "install" mode: several files at once,
// on standard output.
//
// The front end reads standard output through a pipe, line by line, so by
// default the display prints plain lines: each file as its download starts
// and completes, and the overall percentage in steps. At a terminal it keeps
// a live area at the bottom of the screen instead: one row per file being
// fetched and a total row with the speed and the time left; each completed
// file gets a line of its own above the area.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "dnf/package_download.h"

namespace sorvik {

class LiveArea;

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

struct DownloadDisplay {
    // Plain lines on `out`, or the live look on `area` when it is given.
    DownloadDisplay(std::ostream& out, LiveArea* area);
    // Takes the live rows off the screen, so that what follows (an error
    // block) is not drawn among them.
    ~DownloadDisplay();
    DownloadDisplay(const DownloadDisplay&) = delete;
    DownloadDisplay& operator=(const DownloadDisplay&) = delete;

    enum class FileState { Waiting, Fetching, Done };
    using Clock = RateMeter::Clock;

    std::ostream* out;
    LiveArea* area;
    std::vector<DownloadItem> items;
    std::vector<FileState> states;
    std::vector<std::uint64_t> received;  // bytes on disk per item
    std::size_t files_done = 0;
    unsigned percent = 0;
    unsigned last_step_printed = 0;  // plain look: last percentage line, in steps
    RateMeter meter;
    Clock::time_point started{}, last_draw{};
    bool finished = false;
};

// Callbacks that drive `display` from the download.
DownloadEvents download_events(DownloadDisplay& display);

// The bytes of every planned file, and of what is on disk so far (each file
// counted up to its size).
std::uint64_t total_size(const DownloadDisplay& display);
std::uint64_t total_received(const DownloadDisplay& display);

// The live look's rows at a terminal `columns` wide, none wider than
// columns - 1: a row per file being fetched, then the total. `speed` in bytes
// per second, 0 when not known yet.
std::vector<std::string> live_rows(const DownloadDisplay& display, std::size_t columns,
                                   std::uint64_t speed);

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

// "512 B", "6.1 KiB", "2.0 MiB", ...
std::string format_size(std::uint64_t bytes);

// "0:07", "12:34", "1:02:03".
std::string format_duration(std::uint64_t seconds);

}  // namespace sorvik
