// The run's text, one of the Reporter's renderings (reporter.h): what a
// run's reports look like on standard output. Two looks: the pipe's plain
// lines (plain_text.h), and at a terminal install's live display
// (dnf/display/live_text.h).
#pragma once

#include <cstddef>
#include <string_view>

#include "common/log_line.h"
#include "report/download_tally.h"
#include "rpm/transaction_plan.h"

namespace sorvik {

class TextSink {
  public:
    virtual ~TextSink() = default;

    // A line of sorvik's own, out at once.
    virtual void line(std::string_view text) = 0;
    // Text as it is: a JSON answer written out in pieces.
    virtual void raw(std::string_view text) = 0;
    // A log record, where the mode's text carries them.
    virtual void log(const LogRecord& record) = 0;

    // install's reports. The plan is shown only where a person watches.
    virtual bool shows_plan() const { return false; }
    virtual void plan(const TransactionPlan&) {}
    virtual void download_planned(const DownloadTally& tally) = 0;
    // Item i has started (Fetching) or is complete (Done).
    virtual void file_entered(const DownloadTally& tally, std::size_t i) = 0;
    virtual void download_progress(const DownloadTally& tally) = 0;
    // The download is over, whether it succeeded or not.
    virtual void download_ended(const DownloadTally&) {}
    // The n-th of the transaction's `total` package actions starts.
    virtual void action(std::string_view word, std::string_view nevra, std::size_t n,
                        std::size_t total) = 0;
};

}  // namespace sorvik
