// install's text at a terminal.
#include "dnf/display/live_text.h"

#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>

#include "common/standard_streams.h"
#include "common/utf8.h"
#include "dnf/display/plan_table.h"
#include "dnf/display/terminal_text.h"

namespace sorvik {
namespace {

// Redrawn at most this often, unless a file starts or ends.
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);

std::size_t usable_columns(std::size_t columns) { return columns > 1 ? columns - 1 : 1; }

}  // namespace

LiveText::LiveText(bool log_lines)
    : log_lines_(log_lines), area_(standard_output(), STDOUT_FILENO) {}

void LiveText::line(std::string_view text) { area_.print(text); }

// Bypasses the area, which does not learn that the cursor moved. Text written while live rows are
// up would make the next erase start from the wrong line.
void LiveText::raw(std::string_view text) {
    standard_output() << text;
    standard_output().flush();
}

void LiveText::log(const LogRecord& record) {
    // Only what needs a person's attention: libdnf's hundreds of debug
    // records are not shown.
    if (!log_lines_ || !record.notable) return;
    area_.print(format_log_line(std::chrono::system_clock::now(), record.message));
}

void LiveText::plan(const TransactionPlan& plan) {
    for (const std::string& line : plan_lines(plan, area_.width() - 1)) area_.print(line);
}

// A forced draw restarts the interval too, so the next ordinary one waits 100 ms after it. Skipped
// draws lose no speed samples, as the caller has already added them.
void LiveText::draw(const DownloadTally& tally, bool force) {
    const auto now = Clock::now();
    if (!force && now - last_draw_ < REDRAW_INTERVAL) return;
    last_draw_ = now;
    area_.show(live_rows(tally, area_.width(), meter_.rate()));
}

void LiveText::finish(const DownloadTally& tally) {
    finished_ = true;
    // The rows go before the end line is printed, because print() would draw them again beneath
    // it.
    area_.clear();
    const auto elapsed = std::chrono::duration<double>(Clock::now() - tally.started);
    area_.print(download_end_line(tally.items.size(), tally.total_size(), elapsed.count(),
                                  usable_columns(area_.width())));
}

void LiveText::download_planned(const DownloadTally& tally) {
    // A base of zero bytes at the start lets the first progress report already give a speed, if at
    // least 500 ms have passed.
    meter_.add(tally.started, 0);
    if (tally.items.empty()) {
        // Without this, a later report of 100 percent with 0 of 0 files done would also print an
        // end line.
        finished_ = true;
        return area_.print("Nothing to download");
    }
    area_.print(
        download_start_line(tally.items.size(), tally.total_size(), usable_columns(area_.width())));
    draw(tally, true);
}

// Called for a start and for an end; only an end leaves a line. Either changes which rows exist,
// so the redraw does not wait for the interval.
void LiveText::file_entered(const DownloadTally& tally, std::size_t i) {
    if (tally.states[i] == DownloadTally::FileState::Done)
        area_.print(completed_line(tally, i, area_.width()));
    draw(tally, true);
}

void LiveText::download_progress(const DownloadTally& tally) {
    if (finished_) return;
    meter_.add(Clock::now(), tally.total_received());
    // Both must hold, so the end line waits for the last file to be counted even if the bytes are
    // all in.
    if (tally.percent == 100 && tally.files_done == tally.items.size())
        finish(tally);
    else
        draw(tally, false);
}

// Prints no end line, so a download that stops early does not claim completion. After finish()
// there are no rows left and this does nothing.
void LiveText::download_ended(const DownloadTally&) { area_.clear(); }

void LiveText::action(std::string_view word, std::string_view nevra, std::size_t n,
                      std::size_t total) {
    const std::string count = concat({" (", std::to_string(n), "/", std::to_string(total), ")"});
    // The name gives way, so that the line never wraps.
    const std::size_t fixed = word.size() + 1 + count.size(), usable = area_.width() - 1;
    area_.print(concat(
        {word, " ", shorten_nevra(one_line(nevra), usable > fixed ? usable - fixed : 1), count}));
}

}  // namespace sorvik
