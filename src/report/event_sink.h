// The run's reports as events on the channel of -eventfd (common/events.h),
// the Reporter's second rendering (reporter.h). Every call does nothing
// without a channel. Where the library reports many times a second (a
// download's growth, a package's progress) the events are throttled; what
// relayed output is about is known here, for its `output` events.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/events.h"
#include "common/log_line.h"
#include "common/output_relay.h"
#include "common/problem.h"
#include "report/download_tally.h"
#include "rpm/transaction_plan.h"

namespace sorvik {

// At most one `download` (per file) or `progress` (per package) event in
// this time, but the first and the last of each are always sent.
constexpr auto EVENT_INTERVAL = std::chrono::milliseconds(250);

class EventSink {
  public:
    // Whether events are written at all: a report may skip composing one.
    bool on() const { return events_wanted(); }

    void phase(std::string_view phase);
    void log(const LogRecord& record);
    // The resolved transaction as previewInstall's actions.
    void plan(const TransactionPlan& plan);
    // The phase `downloading`, then a `download` event per file as it
    // starts, as it grows and as it completes, each with the totals.
    void download_planned(const DownloadTally& tally);
    void file_entered(const DownloadTally& tally, std::size_t i);
    void download_progress(const DownloadTally& tally);
    // The phase `transaction` with the first package, then an `action` per
    // package, its `progress`, and a notice as a log record of sorvik's own.
    void action(std::string_view word, std::string_view nevra, std::size_t n, std::size_t total);
    void progress(const std::string& nevra, unsigned percent);
    void notice(std::string_view text);
    // `stage`: where the problem arose, "resolve", "download" or "transaction".
    void problem(std::string_view stage, const Problem& problem);
    // A JSON answer of sorvik's making as the event `type`, under the key `type`.
    void answer(std::string_view type, std::string_view json);
    // One entry of the package report.
    void entry(std::string_view json);
    void verdict(Result result, std::string_view line, std::string_view reason);

    // What output relayed from now on is about. Any thread.
    void about(OutputAbout now);
    // `to`, and each line of what it gets also as an `output` event of
    // `stream` ("stdout", "stderr"): the relayed text is reported once,
    // rendered both ways. A piece of a line too long to hold is an event of
    // its own; the line feed that ends a line left open is not. Called from
    // the thread that relays.
    LineSink relayed(const char* stream, LineSink to);

  private:
    using Clock = std::chrono::steady_clock;

    void send_download(const DownloadTally& tally, std::size_t i);
    OutputAbout about_now();

    // What was last sent of each file: the throttle. The tally is the text's.
    std::vector<Clock::time_point> sent_at_;
    std::vector<std::uint64_t> sent_bytes_;
    // Per package: the last percentage sent and when.
    std::map<std::string, std::pair<unsigned, Clock::time_point>> progress_sent_;
    std::mutex about_mutex_;
    OutputAbout about_;
};

}  // namespace sorvik
