/*
 * Turns download events into terminal output, either as a block of rows redrawn in place or as
 * plain lines appended one by one. All state sits in a DownloadDisplay, which the callbacks from
 * download_events share by reference. The planned event has to come first: it fills the item list
 * and the matching states, and until then file and overall events are ignored. In live mode each
 * accepted event changes the state and redraws the whole block.
 */
#include "changes/download_progress.h"

#include <cstdio>
#include <ostream>

#include "pkgsys/dnf_log.h"

namespace sorvik {
namespace {

// Plain look: a percentage line each time the total passes a step.
constexpr unsigned PERCENT_STEP = 10;
constexpr int BAR_WIDTH = 24;
constexpr std::size_t NAME_WIDTH = 40;

using FileState = DownloadDisplay::FileState;

// Needs percent to be at most 100, or the count of dashes would go negative; on_overall clamps it.
// Rounding down keeps the bar from looking full early: 99 fills 23 of 24 cells.
std::string bar(unsigned percent) {
    const int filled = static_cast<int>(percent) * BAR_WIDTH / 100;
    std::string text = "[";
    text.append(filled, '#').append(BAR_WIDTH - filled, '-').append("]");
    return text;
}

// Widths count bytes, and longer text is cut so that the columns stay aligned.
std::string padded(const std::string& text, std::size_t width) {
    if (text.size() >= width) return text.substr(0, width);
    return text + std::string(width - text.size(), ' ');
}

void redraw(DownloadDisplay& d) {
    std::ostream& out = *d.out;
    // Back to the block's top, unless log lines came after it: then the block
    // is drawn anew below them rather than over them.
    if (d.rows_drawn > 0 && log_lines_written() == d.log_lines_seen)
        out << "\x1b[" << d.rows_drawn << "F";
    for (std::size_t i = 0; i < d.items.size(); ++i) {
        const char* state = d.states[i] == FileState::Done       ? "done"
                            : d.states[i] == FileState::Fetching ? "fetching"
                                                                 : "waiting";
        // The old row is erased first, since a shorter new one would leave its tail behind.
        out << "\x1b[2K  " << padded(d.items[i].nevra, NAME_WIDTH) << "  " << padded(state, 10)
            << format_size(d.items[i].size) << "\n";
    }
    std::string speed;
    if (d.speed) speed.append("  ").append(format_size(d.speed)).append("/s");
    out << "\x1b[2K  Total " << bar(d.percent) << " " << d.percent << "%" << speed << "\n";
    // The next redraw moves up by this many rows: one per item plus the total.
    d.rows_drawn = d.items.size() + 1;
    out.flush();
    d.log_lines_seen = log_lines_written();
}

void on_planned(DownloadDisplay& d, const std::vector<DownloadItem>& items) {
    d.items = items;
    d.states.assign(items.size(), FileState::Waiting);
    std::uint64_t total = 0;
    for (const auto& item : items) total += item.size;
    if (items.empty()) {
        *d.out << "Nothing to download" << std::endl;
        return;
    }
    *d.out << "Downloading " << items.size() << (items.size() == 1 ? " package, " : " packages, ")
           << format_size(total) << " in total" << std::endl;
    if (d.live) redraw(d);
}

void on_file(DownloadDisplay& d, std::size_t i, FileState state) {
    // The bounds test must come first, as it guards the indexing. Done is final, so a late start
    // event cannot undo it.
    if (i >= d.items.size() || d.states[i] == state || d.states[i] == FileState::Done) return;
    d.states[i] = state;
    if (d.live) {
        redraw(d);
        return;
    }
    const char* verb = state == FileState::Done ? "Downloaded " : "Downloading ";
    *d.out << verb << d.items[i].nevra << " (" << format_size(d.items[i].size) << ")" << std::endl;
}

void on_overall(DownloadDisplay& d, unsigned percent, std::uint64_t speed) {
    if (d.items.empty()) return;
    d.percent = percent > 100 ? 100 : percent;
    d.speed = speed;
    if (d.live) {
        redraw(d);
        return;
    }
    // Rounds down to a step, 37 becoming 30. A jump from 12 to 47 prints just 40%, and a falling
    // percentage prints nothing.
    const unsigned step = d.percent / PERCENT_STEP * PERCENT_STEP;
    if (step > d.last_step_printed) {
        d.last_step_printed = step;
        *d.out << "Download progress: " << step << "%" << std::endl;
    }
}

}  // namespace

DownloadDisplay make_download_display(std::ostream& out, bool live) {
    DownloadDisplay d;
    d.out = &out;
    d.live = live;
    return d;
}

// The callbacks refer to d itself, so it must stay in place and outlive them.
DownloadEvents download_events(DownloadDisplay& d) {
    DownloadEvents events;
    events.planned = [&d](const std::vector<DownloadItem>& items) { on_planned(d, items); };
    events.file_started = [&d](std::size_t i) { on_file(d, i, FileState::Fetching); };
    events.file_done = [&d](std::size_t i) { on_file(d, i, FileState::Done); };
    events.overall = [&d](unsigned percent, std::uint64_t speed) { on_overall(d, percent, speed); };
    return events;
}

std::string format_size(std::uint64_t bytes) {
    static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Stops at TiB, the last unit, however large the value. 1536 bytes divide once and give "1.5
    // KiB".
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

}  // namespace sorvik
