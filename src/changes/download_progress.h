// The download progress display of the "install" mode: several files at once,
// on standard output.
//
// The front end reads standard output through a pipe, line by line, so by
// default the display prints plain lines: each file as its download starts
// and completes, and the overall percentage in steps. At a terminal it draws a
// live block instead: one row per file, a total bar and the speed, redrawn in
// place.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "pkgsys/repo_context.h"

namespace sorvik {

struct DownloadDisplay {
    std::ostream* out = nullptr;
    bool live = false;  // terminal look
    std::vector<DownloadItem> items;
    enum class FileState { Waiting, Fetching, Done };
    std::vector<FileState> states;
    unsigned percent = 0;
    unsigned last_step_printed = 0;  // plain look: last percentage line, in steps
    std::uint64_t speed = 0;         // bytes per second, 0 when unknown
    std::size_t rows_drawn = 0;      // live look: rows to redraw over
    std::size_t log_lines_seen = 0;  // live look: log lines written before the last draw
};

// A display writing to `out`; `live` picks the terminal look.
DownloadDisplay make_download_display(std::ostream& out, bool live);

// Callbacks that drive `display` from the download.
DownloadEvents download_events(DownloadDisplay& display);

// "512 B", "6.1 KiB", "2.0 MiB", ...
std::string format_size(std::uint64_t bytes);

}  // namespace sorvik
