// The tally of install's download, and the words its lines share.
#include "report/download_tally.h"

#include <algorithm>
#include <cstdio>

#include "common/utf8.h"

namespace sorvik {

// Begins a fresh count and drops any earlier one. The three vectors get the same length here, and
// index i means the same file in each, which the other methods rely on when they check an index
// against only one of them.
void DownloadTally::plan(const std::vector<DownloadItem>& planned) {
    items = planned;
    states.assign(items.size(), FileState::Waiting);
    received.assign(items.size(), 0);
    files_done = 0;
    percent = 0;
    started = Clock::now();
}

bool DownloadTally::enter(std::size_t i, FileState state) {
    // Done is final, so files_done counts a file once however often its completion is reported.
    if (i >= items.size() || states[i] == state || states[i] == FileState::Done) return false;
    states[i] = state;
    if (state == FileState::Done) {
        ++files_done;
        // A completed file counts in full even if the last progress report fell short of its size.
        received[i] = items[i].size;
    }
    return true;
}

bool DownloadTally::progress(unsigned overall, const std::vector<std::uint64_t>& on_disk) {
    if (items.empty()) return false;
    percent = std::min(overall, 100u);
    // A list of another length is harmless: extra entries are ignored, and files without an entry
    // keep their count. After 500, a report of 300 leaves 500.
    for (std::size_t i = 0; i < on_disk.size() && i < received.size(); ++i)
        received[i] = std::max(received[i], on_disk[i]);
    return true;
}

DownloadTally::FileState DownloadTally::state_of(std::size_t i) const {
    return i < states.size() ? states[i] : FileState::Waiting;
}

std::uint64_t DownloadTally::total_size() const {
    std::uint64_t total = 0;
    for (const auto& item : items) total += item.size;
    return total;
}

std::uint64_t DownloadTally::total_received() const {
    std::uint64_t sum = 0;
    // Capped file by file, so 120 bytes on disk of a planned 100 add 100 and cannot hide what
    // another file still lacks.
    for (std::size_t i = 0; i < items.size(); ++i) sum += std::min(received[i], items[i].size);
    return sum;
}

std::vector<std::string> download_start_forms(std::size_t count, std::uint64_t total) {
    const std::string packages =
        concat({"Downloading ", std::to_string(count), count == 1 ? " package" : " packages"});
    const std::string sized = concat({packages, ", ", format_size(total)});
    return {sized + " in total", sized, packages};
}

std::string format_size(std::uint64_t bytes) {
    static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes);
    int unit = 0;
    // 6246 bytes are divided once and give "6.1 KiB". The bound on unit stops at the last name, so
    // larger values stay in TiB.
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

}  // namespace sorvik
