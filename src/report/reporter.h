// What a run says, said once. A recipe reports to its run's one Reporter
// (a line of sorvik's own, a log record, install's plan, download and
// actions, relayed output, a problem, a JSON answer, and the runner the
// verdict), which renders each report twice: as the run's text on standard
// output (a TextSink: the pipe's plain lines, or at a terminal install's
// live display) and as events on the channel of -eventfd, when there is
// one. A recipe never asks which renderings there are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_line.h"
#include "common/output_relay.h"
#include "common/problem.h"
#include "common/verdict.h"
#include "report/download_tally.h"
#include "report/event_sink.h"
#include "report/text_sink.h"
#include "rpm/rpm_tool.h"
#include "rpm/transaction_plan.h"

namespace sorvik {

class Reporter {
  public:
    explicit Reporter(TextSink& text) : text_(text) {}
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;

    // A line of sorvik's own on standard output, out at once.
    void line(std::string_view text);
    // Standard output's bytes as they are: a JSON answer in pieces.
    void text(std::string_view raw);
    // A JSON answer (a preview) as its line, and the event `type`.
    void answer(std::string_view type, std::string_view json);
    // One entry of the package report, as its event (the text writes the
    // whole report).
    void entry(std::string_view json);
    // A log record, a library's or sorvik's own; the text shows it where the
    // mode's text carries log records.
    void log(const LogRecord& record);
    // A record of sorvik's own: "notice" when `notable`, else "info".
    void log(std::string_view message, bool notable = true);
    // A `phase` event: loading, resolving, downloading, verifying, ...
    void phase(std::string_view phase);
    // A problem found at `stage` ("resolve", "download", "transaction"):
    // an event; the text says it in the mode's own way.
    void problem(std::string_view stage, const Problem& problem);

    // install's resolved transaction, made by `plan` only where some
    // rendering shows it (a person at a terminal, the channel).
    void plan(const std::function<TransactionPlan()>& plan);
    // install's download: planned, each file as it starts and completes,
    // the overall percentage with the bytes on disk of each file, its end
    // (also when it failed).
    void download_planned(const std::vector<DownloadItem>& items);
    void download_started(std::size_t i);
    void download_done(std::size_t i);
    void download_progress(unsigned percent, const std::vector<std::uint64_t>& received);
    void download_ended();
    // install's transaction: the n-th of `total` package actions starts, a
    // package's progress, a notice (another package manager holds the
    // database).
    void action(const std::string& word, const std::string& nevra, std::size_t n,
                std::size_t total);
    void progress(const std::string& nevra, unsigned percent);
    void notice(std::string_view text);

    // What output relayed from now on is about: a package (NEVRA) and the
    // scriptlet that writes it, where known.
    void about(std::string package, std::string scriptlet = {});
    // `to`, with each relayed line also an `output` event of `stream`.
    LineSink relayed(const char* stream, LineSink to);
    // The wrapping as a function, for a relay that makes its own sinks.
    std::function<LineSink(const char* stream, LineSink to)> relaying();
    // rpm's output as sorvik relays it: its standard output to sorvik's,
    // its standard error to sorvik's, each line also an event.
    ToolOutput rpm_output();

    // The verdict: its line, then its event, after which nothing more is
    // said.
    void verdict(const Verdict& verdict);

  private:
    TextSink& text_;
    EventSink events_;
    DownloadTally download_;
};

}  // namespace sorvik
