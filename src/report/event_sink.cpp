// The run's reports as events.
#include "report/event_sink.h"

#include <algorithm>

#include "formats/preview.h"

namespace sorvik {

void EventSink::phase(std::string_view phase) { send_phase(phase); }

void EventSink::log(const LogRecord& record) {
    send_log(record.level, record.source, record.message);
}

void EventSink::plan(const TransactionPlan& plan) {
    std::uint64_t download = 0;
    for (const PlannedAction& a : plan.actions) download += a.download_size;
    Event("plan")
        .raw("actions", format_plan_actions(plan.actions))
        .number("downloadSize", static_cast<std::int64_t>(download))
        .number("installSize", plan.install_size)
        .send();
}

// Composes the event for both file_entered and download_progress. The index must lie within
// d.items: only the throttle's own vectors are checked here.
void EventSink::send_download(const DownloadTally& d, std::size_t i) {
    const std::uint64_t bytes = d.total_received();
    // The speed is the average over all files since the tally's plan(), not the current rate: 10
    // MiB after 4 seconds give 2621440 bytes per second. During the first 0.1 seconds it is sent
    // as 0, as so short a time would give a meaningless figure or divide by zero.
    const double seconds = std::chrono::duration<double>(Clock::now() - d.started).count();
    if (i < sent_at_.size()) {
        // Marked for every event, so one sent for a file's start also delays that file's next
        // growth event by the interval.
        sent_at_[i] = Clock::now();
        sent_bytes_[i] = d.received[i];
    }
    Event("download")
        .text("nevra", d.items[i].nevra)
        .number("done", static_cast<std::int64_t>(std::min(d.received[i], d.items[i].size)))
        .number("total", static_cast<std::int64_t>(d.items[i].size))
        .number("filesDone", static_cast<std::int64_t>(d.files_done))
        .number("files", static_cast<std::int64_t>(d.items.size()))
        .number("bytesDone", static_cast<std::int64_t>(bytes))
        .number("bytesTotal", static_cast<std::int64_t>(d.total_size()))
        .number("speed", seconds > 0.1 ? static_cast<std::int64_t>(bytes / seconds) : 0)
        .send();
}

void EventSink::download_planned(const DownloadTally& tally) {
    send_phase("downloading");
    // The marks are sized to the new list, since the loop in download_progress and the marking in
    // send_download are bounded by their length.
    sent_at_.assign(tally.items.size(), Clock::time_point{});
    sent_bytes_.assign(tally.items.size(), 0);
}

void EventSink::file_entered(const DownloadTally& tally, std::size_t i) {
    // Not throttled: the Reporter calls this only when the tally accepted a change of state, so
    // starts and completions are sent at once.
    if (on()) send_download(tally, i);
}

void EventSink::download_progress(const DownloadTally& d) {
    if (!on()) return;
    const auto now = Clock::now();
    for (std::size_t i = 0; i < d.items.size() && i < sent_at_.size(); ++i) {
        // The completion of a Done file was already sent by file_entered. Growth held back by the
        // interval is not lost: the count still differs from sent_bytes_, so a later call sends
        // it.
        if (d.state_of(i) == DownloadTally::FileState::Done || d.received[i] == sent_bytes_[i])
            continue;
        if (now - sent_at_[i] >= EVENT_INTERVAL) send_download(d, i);
    }
}

void EventSink::action(std::string_view word, std::string_view nevra, std::size_t n,
                       std::size_t total) {
    // n counts from 1, so the phase goes out once, ahead of the first action.
    if (n == 1) send_phase("transaction");
    Event("action")
        .number("n", static_cast<std::int64_t>(n))
        .number("of", static_cast<std::int64_t>(total))
        .text("word", word)
        .text("nevra", nevra)
        .send();
}

void EventSink::progress(const std::string& nevra, unsigned percent) {
    if (!on()) return;
    const auto now = Clock::now();
    // try_emplace leaves an existing entry alone and gives a new package 0 percent at the clock's
    // epoch. The names are references into the map, so the assignments below update the throttle
    // itself.
    auto& [last_percent, last_time] =
        progress_sent_.try_emplace(nevra, 0u, Clock::time_point{}).first->second;
    // Reaching 100 ignores the interval: with 97 sent, a 100 that follows 40 ms later still goes
    // out. A repeated 100 equals last_percent and is dropped.
    const bool last = percent >= 100 && last_percent < 100;
    if (percent == last_percent || (!last && now - last_time < EVENT_INTERVAL)) return;
    last_percent = percent;
    last_time = now;
    Event("progress")
        .text("nevra", nevra)
        .number("percent", static_cast<std::int64_t>(std::min(percent, 100u)))
        .send();
}

void EventSink::notice(std::string_view text) { send_log("notice", "sorvik", text); }

void EventSink::problem(std::string_view stage, const Problem& problem) {
    Event("problem")
        .text("stage", stage)
        .text("kind", problem_kind_word(problem.kind))
        .text("text", problem.text)
        .send();
}

void EventSink::answer(std::string_view type, std::string_view json) {
    Event(type).raw(type, json).send();
}

void EventSink::entry(std::string_view json) { Event("report").raw("entry", json).send(); }

void EventSink::verdict(Result result, std::string_view line, std::string_view reason) {
    send_verdict(result, line, reason);
}

void EventSink::about(OutputAbout now) {
    const std::lock_guard lock(about_mutex_);
    about_ = std::move(now);
}

// Gives a copy, so the lock is not held while an event is composed, and the package and scriptlet
// were set together.
OutputAbout EventSink::about_now() {
    const std::lock_guard lock(about_mutex_);
    return about_;
}

LineSink EventSink::relayed(const char* stream, LineSink to) {
    // `open` lives in the closure and remembers between calls whether the last piece lacked its
    // line feed, so each stream needs its own sink. The sink holds `this` and must not outlive the
    // EventSink.
    return [this, to = std::move(to), stream, open = false](std::string_view text) mutable {
        to(text);
        while (!text.empty()) {
            const std::size_t end = text.find('\n');
            const bool ends = end != std::string_view::npos;
            const std::string_view line = text.substr(0, end);
            // "ab" followed by "\ncd\n" gives the events "ab" and "cd": the empty piece before the
            // first line feed only closes "ab". An empty line that follows a finished line is
            // still an event.
            if (!(open && ends && line.empty()) && on()) {
                // Asked anew for each line, so a change of package applies from the next line on,
                // even within one text.
                const OutputAbout known = about_now();
                Event output("output");
                output.text("stream", stream).text("text", line);
                if (!known.package.empty()) output.text("package", known.package);
                if (!known.scriptlet.empty()) output.text("scriptlet", known.scriptlet);
                output.send();
            }
            open = !ends;
            text.remove_prefix(ends ? end + 1 : text.size());
        }
    };
}

}  // namespace sorvik
