// One run's reports, each rendered as text and as events. Where both say a
// thing, the order is fixed here, each report's own: the `downloading`
// phase, an action and a notice go out as events before their lines; a
// file's lines before its events.
#include "report/reporter.h"

#include <chrono>
#include <utility>

#include "common/standard_streams.h"
#include "common/utf8.h"

namespace sorvik {

void Reporter::line(std::string_view text) { text_.line(text); }

void Reporter::text(std::string_view raw) { text_.raw(raw); }

void Reporter::answer(std::string_view type, std::string_view json) {
    text_.line(json);
    events_.answer(type, json);
}

void Reporter::entry(std::string_view json) { events_.entry(json); }

void Reporter::log(const LogRecord& record) {
    events_.log(record);
    text_.log(record);
}

void Reporter::log(std::string_view message, bool notable) {
    log(LogRecord{notable ? "notice" : "info", "sorvik", message, notable});
}

void Reporter::phase(std::string_view phase) { events_.phase(phase); }

void Reporter::problem(std::string_view stage, const Problem& problem) {
    events_.problem(stage, problem);
}

void Reporter::plan(const std::function<TransactionPlan()>& plan) {
    if (!text_.shows_plan() && !events_.on()) return;
    const TransactionPlan made = plan();
    events_.plan(made);
    text_.plan(made);
}

void Reporter::download_planned(const std::vector<DownloadItem>& items) {
    download_.plan(items);
    events_.download_planned(download_);
    text_.download_planned(download_);
}

void Reporter::download_started(std::size_t i) {
    if (!download_.enter(i, DownloadTally::FileState::Fetching)) return;
    text_.file_entered(download_, i);
    events_.file_entered(download_, i);
}

void Reporter::download_done(std::size_t i) {
    if (!download_.enter(i, DownloadTally::FileState::Done)) return;
    text_.file_entered(download_, i);
    events_.file_entered(download_, i);
}

void Reporter::download_progress(unsigned percent, const std::vector<std::uint64_t>& received) {
    if (download_.progress(percent, received)) text_.download_progress(download_);
    events_.download_progress(download_);
}

void Reporter::download_ended() { text_.download_ended(download_); }

void Reporter::action(const std::string& word, const std::string& nevra, std::size_t n,
                      std::size_t total) {
    events_.action(word, nevra, n, total);
    // The line goes out after all that was relayed before it: that output
    // was about the package before.
    text_.action(word, nevra, n, total);
    events_.about({nevra, {}});
}

void Reporter::progress(const std::string& nevra, unsigned percent) {
    events_.progress(nevra, percent);
}

void Reporter::notice(std::string_view text) {
    events_.notice(text);
    text_.line(one_line(text));
}

void Reporter::about(std::string package, std::string scriptlet) {
    events_.about({std::move(package), std::move(scriptlet)});
}

LineSink Reporter::relayed(const char* stream, LineSink to) {
    return events_.relayed(stream, std::move(to));
}

std::function<LineSink(const char*, LineSink)> Reporter::relaying() {
    return [this](const char* stream, LineSink to) { return relayed(stream, std::move(to)); };
}

ToolOutput Reporter::rpm_output() {
    return {relayed("stdout", sink_to(standard_output())),
            relayed("stderr", sink_to(standard_error())), TextForm::AsWritten};
}

void Reporter::verdict(const Verdict& verdict) {
    if (!verdict.line.empty()) text_.line(verdict.line);
    events_.verdict(verdict.result, verdict.line, verdict.reason);
}

}  // namespace sorvik
