// The pipe's text.
#include "report/plain_text.h"

#include <chrono>
#include <ostream>
#include <string>

#include "common/standard_streams.h"
#include "common/utf8.h"

namespace sorvik {
namespace {

// A percentage line each time the download's total passes a step.
constexpr unsigned PERCENT_STEP = 10;

}  // namespace

PlainText::PlainText(bool log_lines, bool at_terminal, std::ostream* out)
    : log_lines_(log_lines), at_terminal_(at_terminal), out_(out) {}

std::ostream& PlainText::out() { return out_ ? *out_ : standard_output(); }

void PlainText::line(std::string_view text) {
    std::ostream& o = out();
    o << text << '\n';
    // Without the flush, lines to a pipe would wait in the stream's buffer and the reader would
    // see them late.
    o.flush();
}

void PlainText::raw(std::string_view text) {
    // Standard output is written without going through out(), so raw text alone does not cause its
    // C++ stream to be made.
    if (!out_) return write_standard_output(text);
    out_->write(text.data(), static_cast<std::streamsize>(text.size()));
}

void PlainText::log(const LogRecord& record) {
    if (!log_lines_ || (at_terminal_ && !record.notable)) return;
    line(format_log_line(std::chrono::system_clock::now(), record.message));
}

void PlainText::download_planned(const DownloadTally& tally) {
    // Reset before the early return, so each download prints its steps from 10% again.
    last_step_printed_ = 0;
    if (tally.items.empty()) return line("Nothing to download");
    line(download_start_forms(tally.items.size(), tally.total_size()).front());
}

void PlainText::file_entered(const DownloadTally& tally, std::size_t i) {
    // The index is used unchecked: the Reporter calls this only after the tally's enter() accepted
    // it. A state other than Done reads as "Downloading".
    const bool done = tally.states[i] == DownloadTally::FileState::Done;
    line(concat({done ? "Downloaded " : "Downloading ", one_line(tally.items[i].nevra), " (",
                 format_size(tally.items[i].size), ")"}));
}

void PlainText::download_progress(const DownloadTally& tally) {
    // The integer division rounds down to a whole step: 37 / 10 * 10 is 30.
    const unsigned step = tally.percent / PERCENT_STEP * PERCENT_STEP;
    // Below 10% the step is 0 and nothing is printed. A jump from 30% to 62% prints only "60%",
    // and a percentage that falls back prints nothing.
    if (step <= last_step_printed_) return;
    last_step_printed_ = step;
    line(concat({"Download progress: ", std::to_string(step), "%"}));
}

void PlainText::action(std::string_view word, std::string_view nevra, std::size_t n,
                       std::size_t total) {
    line(concat(
        {word, " ", one_line(nevra), " (", std::to_string(n), "/", std::to_string(total), ")"}));
}

}  // namespace sorvik
