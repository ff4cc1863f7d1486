// install's download at a terminal: the live rows and the lines above them.
#include "dnf/display/download_progress.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "common/utf8.h"
#include "dnf/display/terminal_text.h"

namespace sorvik {
namespace {

// The speed is the average over this much of the recent past.
constexpr auto RATE_WINDOW = std::chrono::seconds(3);
// With samples spanning less than this, rate() gives 0, and live_rows then leaves out both the
// speed and the time left.
constexpr auto RATE_MIN_SPAN = std::chrono::milliseconds(500);
// These widths include the two brackets, so the narrowest bar has 6 marks and the widest 28.
constexpr std::size_t BAR_MIN = 8, BAR_MAX = 30;

using FileState = DownloadTally::FileState;

// `width` must be at least 2, or the unsigned subtraction wraps; live_rows passes no less than
// BAR_MIN. Nothing to fetch counts as a full bar. For 3 of 6 bytes at width 12, 5 of the 10 inner
// marks are filled.
std::string bar(std::uint64_t done, std::uint64_t total, std::size_t width) {
    const std::size_t inner = width - 2;
    const std::size_t filled =
        total == 0 ? inner : static_cast<std::size_t>(std::min(done, total) * inner / total);
    std::string text = "[";
    text.append(filled, '#').append(inner - filled, '-').append("]");
    return text;
}

std::string percent_text(std::uint64_t done, std::uint64_t total) {
    // Rounded down, so 999 of 1000 is still 99% and 100% means that all bytes are in. Capping
    // `done` also keeps the text within the 4 columns that the padding below subtracts from.
    const unsigned pct =
        total == 0 ? 100 : static_cast<unsigned>(std::min(done, total) * 100 / total);
    std::string text = std::to_string(pct) + "%";
    return std::string(4 - text.size(), ' ') + text;
}

// "3.2/6.0 MiB": both in the unit of the second.
std::string size_pair(std::uint64_t done, std::uint64_t total) {
    static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    done = std::min(done, total);
    int unit = 0;
    double scale = 1;
    // The unit comes from the total alone, so it stays the same while the file grows. 6291456
    // bytes are divided twice and give 6.0 MiB, and TiB is the last unit however large the total.
    while (static_cast<double>(total) / scale >= 1024 && unit < 4) {
        scale *= 1024;
        ++unit;
    }
    if (unit == 0) return std::to_string(done) + "/" + std::to_string(total) + " B";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f/%.1f %s", static_cast<double>(done) / scale,
                  static_cast<double>(total) / scale, units[unit]);
    return text;
}

std::string shown_nevra(const DownloadItem& item) { return one_line(item.nevra); }

std::string counter(std::size_t n, std::size_t total) {
    return concat({"(", std::to_string(n), "/", std::to_string(total), ")"});
}

// Leaves the last column free, and never goes below 1, so that a width of 0 does not wrap around.
std::size_t usable_columns(std::size_t columns) { return columns > 1 ? columns - 1 : 1; }

}  // namespace

// Samples must come in time order. The oldest is dropped only while the next one is also old
// enough to be the base. With samples at 0, 1, 2 and 4.5 s the window starts at 1.5 s: the one at
// 0 goes, the one at 1 stays.
void RateMeter::add(Clock::time_point when, std::uint64_t bytes) {
    samples_.emplace_back(when, bytes);
    // Keep one sample at or before the window's start, as its base.
    while (samples_.size() > 2 && samples_[1].first <= when - RATE_WINDOW) samples_.pop_front();
}

// Compares the oldest and newest samples without reading the clock, so the value changes only with
// add(). From 1,000,000 bytes at 1 s to 7,000,000 at 4 s it gives 2,000,000. A count that went
// backwards gives 0, as the unsigned difference would wrap.
std::uint64_t RateMeter::rate() const {
    if (samples_.size() < 2) return 0;
    const auto& [t0, b0] = samples_.front();
    const auto& [t1, b1] = samples_.back();
    const auto span = std::chrono::duration<double>(t1 - t0);
    if (t1 - t0 < RATE_MIN_SPAN || b1 < b0) return 0;
    return static_cast<std::uint64_t>(static_cast<double>(b1 - b0) / span.count());
}

// Works in two passes: the first measures the files being fetched, the second lays out their rows
// with those shared widths so that the columns line up. `states` and `received` must be as long as
// `items`.
std::vector<std::string> live_rows(const DownloadTally& d, std::size_t columns,
                                   std::uint64_t speed) {
    const std::size_t usable = usable_columns(columns);
    std::vector<std::string> rows;

    // A row per file being fetched: "  NAME [####----]  54%  3.2/6.0 MiB".
    std::vector<std::size_t> fetching;
    std::size_t name_max = 0, right_max = 0;
    for (std::size_t i = 0; i < d.items.size(); ++i) {
        if (d.states[i] != FileState::Fetching) continue;
        fetching.push_back(i);
        name_max = std::max(name_max, display_width(shown_nevra(d.items[i])));
        right_max = std::max(right_max, display_width(size_pair(d.received[i], d.items[i].size)));
    }
    // The percentage only where there is room to spare: the bar and the
    // sizes say as much, and a narrow screen needs the room for the name.
    const bool with_percent = usable >= 80;
    // Must match the text built as `right` below: 4 columns of percentage and 2 spaces, or a
    // single space without it.
    const std::size_t right_width = (with_percent ? 4 + 2 : 1) + right_max;
    for (std::size_t i : fetching) {
        const std::string right =
            (with_percent ? percent_text(d.received[i], d.items[i].size) + "  " : " ") +
            right_aligned(size_pair(d.received[i], d.items[i].size), right_max);
        // The bar takes a third of what the numbers leave, the name the rest.
        const std::size_t fixed = 2 + 1 + right_width;
        // With 79 usable columns and sizes 11 wide, `fixed` is 15 and `room` is 64. The bar's
        // target is then 21, which leaves a name up to 42 columns.
        const std::size_t room = usable > fixed ? usable - fixed : 0;
        std::size_t name_width = room > 0 ? room : 1, bar_width = 0;
        // A bar needs 19 columns: its minimum of 8, a space, and 10 for the name. With less, the
        // name gets all the room.
        if (room >= BAR_MIN + 1 + 10) {
            const std::size_t bar_target = std::clamp(room / 3, BAR_MIN, BAR_MAX);
            name_width = std::min(name_max, room - 1 - bar_target);
            // Short names give their unused columns back to the bar: with `room` 64 and names of
            // 30, the bar could have 33 and is held to 30.
            bar_width = std::min(BAR_MAX, room - 1 - name_width);
        }
        std::string row = concat(
            {"  ", pad_columns(shorten_nevra(shown_nevra(d.items[i]), name_width), name_width)});
        if (bar_width) row += concat({" ", bar(d.received[i], d.items[i].size, bar_width)});
        row += concat({" ", right});
        // The last guard for a screen so narrow that even a one-column name does not fit.
        rows.push_back(fit_columns(row, usable));
    }

    // The total: "Total (1/3) [######------]  45%  13.5/30.0 MiB  2.1 MiB/s  0:07 left".
    const std::uint64_t total = d.total_size(), done = d.total_received();
    const std::string left = concat({"Total ", counter(d.files_done, d.items.size())});
    std::string rate, sizes = concat({"  ", size_pair(done, total)});
    if (speed > 0) {
        rate = concat({"  ", format_size(speed), "/s"});
        // The time is rounded up, so it does not read 0:00 while bytes are missing: 10 bytes at 4
        // per second give 3 s. The check also keeps the unsigned difference from wrapping.
        if (done < total)
            rate += concat({"  ", format_duration((total - done + speed - 1) / speed), " left"});
    }
    const std::string pct = concat({" ", percent_text(done, total)});
    auto width_of = [&](const std::string& middle) {
        return display_width(left) + 1 + display_width(pct) + display_width(middle) +
               display_width(rate);
    };
    // The sizes give way first, then the bar; the speed stays while it fits at all.
    if (width_of(sizes) + BAR_MIN + 1 > usable) sizes.clear();
    std::string row = left;
    // Measured again because the sizes may just have been dropped, which can free enough room for
    // the bar.
    const std::size_t fixed = width_of(sizes);
    if (fixed + BAR_MIN + 1 <= usable)
        row += concat({" ", bar(done, total, std::min(BAR_MAX, usable - fixed - 1))});
    row += pct + sizes + rate;
    rows.push_back(fit_columns(row, usable));
    return rows;
}

// The number shown is the count of files done, not `i`, so the tally must already include this
// file. Padding the name puts the sizes at the right edge.
std::string completed_line(const DownloadTally& d, std::size_t i, std::size_t columns) {
    const std::size_t usable = usable_columns(columns);
    const std::string left = counter(d.files_done, d.items.size()) + " ";
    const std::string right = concat({"  ", format_size(d.items[i].size)});
    const std::size_t fixed = display_width(left) + display_width(right);
    const std::size_t name_width = usable > fixed ? usable - fixed : 1;
    return fit_columns(
        left + pad_columns(shorten_nevra(shown_nevra(d.items[i]), name_width), name_width) + right,
        usable);
}

// The forms are tried in order, so the default width, which has no real limit, selects the first.
std::string download_start_line(std::size_t count, std::uint64_t total, std::size_t width) {
    const std::vector<std::string> forms = download_start_forms(count, total);
    return first_fitting({forms[0], forms[1], forms[2]}, width);
}

std::string download_end_line(std::size_t count, std::uint64_t total, double seconds,
                              std::size_t width) {
    const std::string packages =
        concat({"Downloaded ", std::to_string(count), count == 1 ? " package" : " packages"});
    // Rounded to the nearest second: 11.6 s reads 0:12.
    const std::string time =
        concat({" in ", format_duration(static_cast<std::uint64_t>(seconds + 0.5))});
    const std::string sized = concat({packages, ", ", format_size(total), time});
    // The speed only once it means something.
    const std::string speed =
        seconds >= 0.5
            ? concat({" (", format_size(static_cast<std::uint64_t>(total / seconds)), "/s)"})
            : "";
    // Ordered from the fullest to the shortest: the speed goes first, then the size, then the
    // time.
    return first_fitting({sized + speed, sized, packages + time, packages}, width);
}

// Minutes are padded only after an hour: 754 gives 12:34 and 3723 gives 1:02:03. The buffer holds
// even the largest 64-bit count.
std::string format_duration(std::uint64_t seconds) {
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60),
                      static_cast<unsigned long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%llu:%02llu",
                      static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    return text;
}

}  // namespace sorvik
