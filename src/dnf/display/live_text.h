// install's text at a terminal, where a person watches: the lines above a
// live area at the bottom of the screen (live_area.h) that shows the
// download as it goes; the plan before the download as a table fitted to
// the width; only the log records that need attention; package names cut
// so that no line wraps. It needs GLib's tables of character widths, so it
// lives in the libdnf module. A front end's pipe gets the plain lines of
// report/plain_text.h instead.
#pragma once

#include <chrono>

#include "dnf/display/download_progress.h"
#include "dnf/display/live_area.h"
#include "report/text_sink.h"

namespace sorvik {

class LiveText : public TextSink {
  public:
    // Draws on standard output, a terminal. `log_lines`: the mode's text
    // carries the log records.
    explicit LiveText(bool log_lines);

    void line(std::string_view text) override;
    void raw(std::string_view text) override;
    void log(const LogRecord& record) override;
    bool shows_plan() const override { return true; }
    void plan(const TransactionPlan& plan) override;
    void download_planned(const DownloadTally& tally) override;
    void file_entered(const DownloadTally& tally, std::size_t i) override;
    void download_progress(const DownloadTally& tally) override;
    // Takes the live rows off the screen, so that what follows (an error
    // block) is not drawn among them.
    void download_ended(const DownloadTally& tally) override;
    void action(std::string_view word, std::string_view nevra, std::size_t n,
                std::size_t total) override;

  private:
    using Clock = RateMeter::Clock;

    void draw(const DownloadTally& tally, bool force);
    void finish(const DownloadTally& tally);

    bool log_lines_;
    LiveArea area_;
    RateMeter meter_;
    Clock::time_point last_draw_{};
    bool finished_ = false;  // the download's end line is out
};

}  // namespace sorvik
