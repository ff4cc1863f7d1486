// Another writer's output passed on in lines, and its pipes drained within
// bounds once it has ended.
#include "common/output_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ostream>

#include "common/utf8.h"

namespace sorvik {
namespace {

// While the writer runs, how often to look whether it has ended: its pipes
// reach their end with it unless something it started still holds them.
constexpr auto WATCH_INTERVAL = std::chrono::milliseconds(100);
constexpr std::size_t READ_SIZE = 64 * 1024;

// Every occurrence of `from` in `text` replaced by `to`.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// CR LF and lone CR become LF.
std::string unify_line_ends(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            result += text[i];
        } else {
            result += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        }
    }
    return result;
}

// The length of the longest tail of `text` that begins `needle`.
std::size_t partial_match_at_end(std::string_view text, std::string_view needle) {
    if (needle.empty()) return 0;
    for (std::size_t len = std::min(text.size(), needle.size() - 1); len > 0; --len)
        if (text.substr(text.size() - len) == needle.substr(0, len)) return len;
    return 0;
}

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

int millis(std::chrono::steady_clock::duration d) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

LineSink sink_to(std::ostream& out) {
    return [&out](std::string_view text) {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
    };
}

std::size_t held_line_cut(std::string_view held, std::string_view keep_whole) {
    // The last four bytes stay: they may be the start of a UTF-8 sequence
    // or a CR whose LF is still to come.
    constexpr std::size_t TAIL = 4;
    if (held.size() <= TAIL) return 0;
    std::size_t last =
        std::min(held.size() - TAIL, held.size() - partial_match_at_end(held, keep_whole));
    // Not inside a whole `keep_whole` either.
    if (!keep_whole.empty()) {
        const std::size_t from = last >= keep_whole.size() ? last - keep_whole.size() + 1 : 0;
        const std::size_t at = held.find(keep_whole, from);
        if (at < last) last = at;
    }
    // Cut before a byte that starts a character, and not between CR and LF.
    for (std::size_t at = last; at > 0 && at + TAIL > last; --at)
        if (!continuation_byte(held[at]) && !(held[at - 1] == '\r' && held[at] == '\n')) return at;
    return last;  // no character boundary near: the bytes are no UTF-8 anyway
}

std::string cut_off_notice(std::string_view writer) {
    return concat({writer,
                   " has ended, but a process it started still holds its output open; what that "
                   "process writes from now on is not shown"});
}

LineRelay::LineRelay(LineSink sink, std::optional<PathShown> path_shown, TextForm form)
    : sink_(std::move(sink)), path_shown_(std::move(path_shown)), form_(form) {}

void LineRelay::take(std::string_view bytes) {
    held_.append(bytes);
    const std::size_t last_end = held_.rfind('\n');
    if (last_end != std::string::npos) pass_on(last_end + 1);
    if (held_.size() > HELD_LIMIT)
        pass_on(held_line_cut(held_, path_shown_ ? path_shown_->handed : std::string_view()));
}

void LineRelay::end_line() {
    pass_on(held_.size());
    if (open_) sink_("\n");
    open_ = false;
}

void LineRelay::pass_on(std::size_t count) {
    if (count == 0) return;
    std::string text = form_ == TextForm::Utf8Lines
                           ? unify_line_ends(repair_utf8(std::string_view(held_).substr(0, count)))
                           : held_.substr(0, count);
    held_.erase(0, count);
    // The handed path has no line feed, and a cut never splits it: each
    // piece passed on can be renamed alone.
    if (path_shown_) replace_all(text, path_shown_->handed, path_shown_->shown);
    if (text.empty()) return;
    sink_(text);
    open_ = text.back() != '\n';
}

PipeRelay::PipeRelay(UniqueFd out_read, UniqueFd err_read, LineRelay out, LineRelay err)
    : fds_{std::move(out_read), std::move(err_read)}, relays_{std::move(out), std::move(err)} {
    // Reads take what is there and never wait: waiting is poll's.
    for (int i = 0; i < 2; ++i) {
        ended_[i] = !fds_[i];
        if (fds_[i]) fcntl(fds_[i].get(), F_SETFL, fcntl(fds_[i].get(), F_GETFL) | O_NONBLOCK);
    }
}

void PipeRelay::read_available(int stream, std::size_t budget) {
    char buffer[READ_SIZE];
    while (!ended_[stream] && budget > 0) {
        const ssize_t n = read(fds_[stream].get(), buffer, sizeof buffer);
        if (n > 0) {
            relays_[stream].take(std::string_view(buffer, static_cast<std::size_t>(n)));
            budget -= std::min(budget, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // At the pipe's end every writer has closed it. The descriptor
            // stays open until run() ends, so that its number cannot be
            // reused under a poll in another thread.
            if (n == 0 || errno != EAGAIN) ended_[stream] = true;
            return;
        }
    }
}

bool PipeRelay::run(const std::function<bool()>& writer_ended) {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> drain_end;
    bool whole = true;
    for (;;) {
        pollfd polled[2];
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (int i = 0; i < 2; ++i) polled[i] = {ended_[i] ? -1 : fds_[i].get(), POLLIN, 0};
        }
        if (polled[0].fd < 0 && polled[1].fd < 0) break;  // poll skips negative ones
        if (!drain_end && writer_ended()) drain_end = Clock::now() + DRAIN_LIMIT;
        int timeout = millis(WATCH_INTERVAL);
        if (drain_end) {
            const auto left = *drain_end - Clock::now();
            if (left <= Clock::duration::zero()) {
                whole = false;
                break;
            }
            timeout = std::min(millis(DRAIN_QUIET), millis(left) + 1);
        }
        const int ready = poll(polled, 2, timeout);
        if (ready < 0 && errno != EINTR) {
            whole = false;
            break;
        }
        if (ready == 0 && drain_end) {  // quiet since the writer ended
            whole = false;
            break;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        for (int i = 0; i < 2; ++i)
            if (ready > 0 && polled[i].revents != 0) read_available(i, READ_SIZE);
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < 2; ++i) {
        relays_[i].end_line();
        ended_[i] = true;
        fds_[i].reset();  // a process still holding the pipe now writes to no one
    }
    return whole;
}

void PipeRelay::before_own_output(const std::function<void()>& own) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < 2; ++i) {
        // What was written before this moment, but not what a process left
        // behind may keep writing meanwhile.
        read_available(i, 16 * READ_SIZE);
        relays_[i].end_line();
    }
    own();
}

void PipeRelay::after_relayed(const std::function<void()>& then) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < 2; ++i) read_available(i, 16 * READ_SIZE);
    then();
}

}  // namespace sorvik
