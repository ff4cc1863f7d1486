// install's download and transaction reports as events.
#include "dnf/display/channel_events.h"

#include <algorithm>
#include <map>
#include <memory>

#include "common/events.h"
#include "dnf/display/download_progress.h"
#include "formats/preview.h"

namespace sorvik {
namespace {

using Clock = std::chrono::steady_clock;

// What was last sent of each file: the channel's throttle. The download's
// own tally is the display's.
struct SentState {
    // Both vectors are indexed like the display's items and sized in `planned`, which has to run
    // before the other callbacks touch them.
    std::vector<Clock::time_point> at;
    std::vector<std::uint64_t> bytes;
};

// Reads everything from the display's tally, so callers run the display's own callback first.
// Starts and ends pass through here too and therefore restart the file's interval.
void send_download(const DownloadDisplay& d, SentState& sent, std::size_t i) {
    const std::uint64_t bytes = total_received(d);
    // The speed is the average since the download started, not a recent rate: 5,000,000 bytes
    // after 2 s give 2,500,000. Up to 0.1 s it is sent as 0 rather than divided by almost nothing.
    const double seconds = std::chrono::duration<double>(Clock::now() - d.started).count();
    sent.at[i] = Clock::now();
    // Kept uncapped, because `overall` compares it with the raw count. With 1050 received of 1000
    // the event says 1000; storing that would make the file look changed at each later report.
    sent.bytes[i] = d.received[i];
    Event("download")
        .text("nevra", d.items[i].nevra)
        .number("done", static_cast<std::int64_t>(std::min(d.received[i], d.items[i].size)))
        .number("total", static_cast<std::int64_t>(d.items[i].size))
        .number("filesDone", static_cast<std::int64_t>(d.files_done))
        .number("files", static_cast<std::int64_t>(d.items.size()))
        .number("bytesDone", static_cast<std::int64_t>(bytes))
        .number("bytesTotal", static_cast<std::int64_t>(total_size(d)))
        .number("speed", seconds > 0.1 ? static_cast<std::int64_t>(bytes / seconds) : 0)
        .send();
}

// An index past the end counts as Waiting, so the state can be asked for before the display has
// sized its list.
DownloadDisplay::FileState state_of(const DownloadDisplay& d, std::size_t i) {
    return i < d.states.size() ? d.states[i] : DownloadDisplay::FileState::Waiting;
}

bool is_done(const DownloadDisplay& d, std::size_t i) {
    return state_of(d, i) == DownloadDisplay::FileState::Done;
}

}  // namespace

// The callbacks keep a pointer to `display`, which must outlive them. They share one SentState
// through the shared_ptr, so copies of the returned events still throttle together.
DownloadEvents with_channel_events(DownloadDisplay& display) {
    DownloadEvents text = download_events(display);
    if (!events_wanted()) return text;
    auto sent = std::make_shared<SentState>();
    const DownloadDisplay* d = &display;
    DownloadEvents both;
    // The phase goes out before the display's own output. The vectors are sized from the display's
    // items after its callback has run, so that their indexes agree.
    both.planned = [sent, text, d](const std::vector<DownloadItem>& items) {
        send_phase("downloading");
        text.planned(items);
        sent->at.assign(d->items.size(), Clock::time_point{});
        sent->bytes.assign(d->items.size(), 0);
    };
    // A file's start and end are sent as the display takes them: once.
    both.file_started = [sent, text, d](std::size_t i) {
        // Comparing the state before and after the display's callback drops a repeated start: the
        // second one changes nothing and sends nothing.
        const auto before = state_of(*d, i);
        text.file_started(i);
        if (state_of(*d, i) != before) send_download(*d, *sent, i);
    };
    both.file_done = [sent, text, d](std::size_t i) {
        const bool before = is_done(*d, i);
        text.file_done(i);
        if (!before && is_done(*d, i)) send_download(*d, *sent, i);
    };
    both.overall = [sent, text, d](unsigned percent, const std::vector<std::uint64_t>& received) {
        text.overall(percent, received);
        const auto now = Clock::now();
        for (std::size_t i = 0; i < d->items.size(); ++i) {
            // A finished file had its last event from `file_done`, and an unchanged count has
            // nothing new to say.
            if (is_done(*d, i) || d->received[i] == sent->bytes[i]) continue;
            // A file held back here is not lost: its count still differs from the one sent, so a
            // later report sends it once 250 ms have passed.
            if (now - sent->at[i] >= EVENT_INTERVAL) send_download(*d, *sent, i);
        }
    };
    return both;
}

TransactionEvents with_channel_events(TransactionEvents text) {
    if (!events_wanted()) return text;
    // Per package: the last percentage sent and when.
    auto sent = std::make_shared<std::map<std::string, std::pair<unsigned, Clock::time_point>>>();
    TransactionEvents both;
    both.package = [text](const std::string& word, const std::string& nevra, std::size_t n,
                          std::size_t total) {
        // `n` counts from 1, so the phase precedes the first package's action.
        if (n == 1) send_phase("transaction");
        Event("action")
            .number("n", static_cast<std::int64_t>(n))
            .number("of", static_cast<std::int64_t>(total))
            .text("word", word)
            .text("nevra", nevra)
            .send();
        if (text.package) text.package(word, nevra, n, total);
    };
    both.notice = [text](const std::string& notice) {
        send_log("notice", "sorvik", notice);
        if (text.notice) text.notice(notice);
    };
    // Known only for the output events, which the text's relay sends.
    both.scriptlet = text.scriptlet;
    // A package seen for the first time starts at 0 percent, so a first report of 0 equals the
    // stored value and sends nothing.
    both.progress = [sent, text](const std::string& nevra, unsigned percent) {
        const auto now = Clock::now();
        auto& [last_percent, last_time] =
            sent->try_emplace(nevra, 0u, Clock::time_point{}).first->second;
        // The first report to reach 100 skips the interval. With 97 sent 50 ms ago, 100 goes out
        // at once; a second 100 equals the stored value and is dropped.
        const bool last = percent >= 100 && last_percent < 100;
        if (percent != last_percent && (last || now - last_time >= EVENT_INTERVAL)) {
            last_percent = percent;
            last_time = now;
            Event("progress")
                .text("nevra", nevra)
                .number("percent", static_cast<std::int64_t>(std::min(percent, 100u)))
                .send();
        }
        if (text.progress) text.progress(nevra, percent);
    };
    return both;
}

// The download size is summed over the actions just as plan_lines does, so the event and the table
// give the same total.
void send_plan(const TransactionPlan& plan) {
    std::uint64_t download = 0;
    for (const PlannedAction& a : plan.actions) download += a.download_size;
    Event("plan")
        .raw("actions", format_plan_actions(plan.actions))
        .number("downloadSize", static_cast<std::int64_t>(download))
        .number("installSize", plan.install_size)
        .send();
}

}  // namespace sorvik
