// install's download and transaction reports as events.
#include "dnf/display/channel_events.h"

#include <algorithm>
#include <map>
#include <memory>

#include "common/events.h"
#include "rpm/modes/preview.h"

namespace sorvik {
namespace {

using Clock = std::chrono::steady_clock;

// What the download's events need between reports.
struct DownloadState {
    std::vector<DownloadItem> items;
    std::vector<std::uint64_t> received;
    std::vector<Clock::time_point> last_sent;
    std::vector<bool> done;
    std::size_t files_done = 0;
    std::uint64_t total = 0;
    Clock::time_point started;
};

void send_download(DownloadState& s, std::size_t i) {
    std::uint64_t bytes = 0;
    for (std::uint64_t r : s.received) bytes += r;
    const double seconds = std::chrono::duration<double>(Clock::now() - s.started).count();
    s.last_sent[i] = Clock::now();
    Event("download")
        .text("nevra", s.items[i].nevra)
        .number("done", static_cast<std::int64_t>(s.received[i]))
        .number("total", static_cast<std::int64_t>(s.items[i].size))
        .number("filesDone", static_cast<std::int64_t>(s.files_done))
        .number("files", static_cast<std::int64_t>(s.items.size()))
        .number("bytesDone", static_cast<std::int64_t>(bytes))
        .number("bytesTotal", static_cast<std::int64_t>(s.total))
        .number("speed", seconds > 0.1 ? static_cast<std::int64_t>(bytes / seconds) : 0)
        .send();
}

}  // namespace

DownloadEvents with_channel_events(DownloadEvents text) {
    if (!events_wanted()) return text;
    auto s = std::make_shared<DownloadState>();
    DownloadEvents both;
    both.planned = [s, text](const std::vector<DownloadItem>& items) {
        send_phase("downloading");
        s->items = items;
        s->received.assign(items.size(), 0);
        s->last_sent.assign(items.size(), Clock::time_point{});
        s->done.assign(items.size(), false);
        for (const DownloadItem& item : items) s->total += item.size;
        s->started = Clock::now();
        if (text.planned) text.planned(items);
    };
    both.file_started = [s, text](std::size_t i) {
        if (i < s->items.size()) send_download(*s, i);
        if (text.file_started) text.file_started(i);
    };
    both.file_done = [s, text](std::size_t i) {
        if (i < s->items.size() && !s->done[i]) {
            s->done[i] = true;
            ++s->files_done;
            s->received[i] = s->items[i].size;
            send_download(*s, i);
        }
        if (text.file_done) text.file_done(i);
    };
    both.overall = [s, text](unsigned percent, const std::vector<std::uint64_t>& received) {
        const auto now = Clock::now();
        for (std::size_t i = 0; i < received.size() && i < s->items.size(); ++i) {
            if (s->done[i] || received[i] == s->received[i]) continue;
            s->received[i] = received[i];
            if (now - s->last_sent[i] >= EVENT_INTERVAL) send_download(*s, i);
        }
        if (text.overall) text.overall(percent, received);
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
        Event("log")
            .text("level", "notice")
            .text("source", "sorvik")
            .text("message", notice)
            .send();
        if (text.notice) text.notice(notice);
    };
    both.progress = [sent, text](const std::string& nevra, unsigned percent) {
        const auto now = Clock::now();
        auto& [last_percent, last_time] =
            sent->try_emplace(nevra, 0u, Clock::time_point{}).first->second;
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
