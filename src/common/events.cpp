// The event channel: JSON lines written at once, never failing the run.
#include "common/events.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>

#include "common/json_text.h"
#include "common/termination.h"

namespace sorvik {
namespace {

// This copy's channel: the executable's own, or in the module the one the
// executable handed over.
EventChannel* g_channel = nullptr;
// The executable's channel, which the signal handler writes to.
EventChannel g_owned;
// Events may come from two threads at once (the relay of a transaction's
// output and the transaction's own progress).
std::mutex g_write_mutex;

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// Milliseconds since the channel opened, the event's `time` in thousandths.
std::int64_t elapsed_ms(const EventChannel& c) {
    const std::int64_t ns = monotonic_ns() - c.origin_ns;
    return ns > 0 ? ns / 1000000 : 0;
}

// `ms` as seconds with three decimals, without the C library's formatting:
// the signal handler calls this too. `out` holds at least 24 bytes.
std::size_t format_seconds(char* out, std::int64_t ms) {
    char digits[24];
    std::size_t n = 0;
    std::int64_t whole = ms / 1000;
    do {
        digits[n++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole > 0);
    std::size_t len = 0;
    while (n > 0) out[len++] = digits[--n];
    out[len++] = '.';
    const int frac = static_cast<int>(ms % 1000);
    out[len++] = static_cast<char>('0' + frac / 100);
    out[len++] = static_cast<char>('0' + frac / 10 % 10);
    out[len++] = static_cast<char>('0' + frac % 10);
    return len;
}

// One write call's worth of `text` on the channel's own description, which
// never blocks: bytes written, or -1 with errno (EAGAIN: no room now).
// Async-signal-safe.
ssize_t write_some(const EventChannel& c, const char* text, std::size_t size) {
    if (c.is_socket) return send(c.write_fd, text, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    return write(c.write_fd, text, size);
}

// Whether the pipe behind the channel holds no unread byte: every one of
// its buffers is free, so a line of up to its capacity goes in whole.
bool pipe_drained(const EventChannel& c) {
    int unread = 0;
    return ioctl(c.write_fd, FIONREAD, &unread) != 0 || unread == 0;
}

// How many bytes a write of `size` may put in the pipe at once and still be
// whole: PIPE_BUF always; up to the pipe's capacity once it has drained.
// Zero: wait for the reader first.
std::size_t whole_write_room(const EventChannel& c, std::size_t size) {
    if (size <= PIPE_BUF) return size;
    const int capacity = fcntl(c.write_fd, F_GETPIPE_SZ);
    if (capacity <= 0 || size > static_cast<std::size_t>(capacity)) return size;  // never whole
    return pipe_drained(c) ? size : 0;
}

// Writes all of `text`, waiting for the reader where the pipe is full; a
// reader that has gone (EPIPE) or any other failure marks the channel
// broken. A line goes into a pipe whole, in one write, whenever it fits in
// the pipe: a cancel that ends the run while the reader is behind (see
// on_cancel_signal) then never leaves part of a line. Returns early, writing
// nothing more, once a cancel has claimed the verdict (unless this is the
// verdict). SIGPIPE must be blocked.
void write_waiting(EventChannel& c, const char* text, std::size_t size, bool verdict) {
    std::size_t done = 0;
    while (done < size && !c.broken) {
        std::size_t chunk = size - done;
        if (c.is_pipe && done == 0) chunk = whole_write_room(c, size);
        // A description that may block is written only once it has room
        // (the caller's own, where no other could be opened).
        pollfd room{c.write_fd, POLLOUT, 0};
        if (chunk > 0 && c.write_fd == c.fd && !c.is_socket && poll(&room, 1, -1) < 0) continue;
        if (chunk > 0) {
            // In flight before the verdict is looked at, so that a cancel on
            // another thread either stops this write or waits for it.
            __atomic_add_fetch(&c.writing, 1, __ATOMIC_SEQ_CST);
            if (!verdict && __atomic_load_n(&c.verdict_sent, __ATOMIC_SEQ_CST)) {
                __atomic_sub_fetch(&c.writing, 1, __ATOMIC_SEQ_CST);
                return;
            }
            const bool may_cut = !c.is_pipe || chunk != size || size > PIPE_BUF;
            if (may_cut) __atomic_store_n(&c.line_cut, 1, __ATOMIC_SEQ_CST);
            const ssize_t n = write_some(c, text + done, chunk);
            const int error = errno;
            if (n > 0) done += static_cast<std::size_t>(n);
            if (done == size || (done == 0 && may_cut))
                __atomic_store_n(&c.line_cut, 0, __ATOMIC_SEQ_CST);
            __atomic_sub_fetch(&c.writing, 1, __ATOMIC_SEQ_CST);
            if (n > 0 || (n < 0 && error == EINTR)) continue;
            if (n == 0 || (error != EAGAIN && error != EWOULDBLOCK)) {
                c.broken = 1;
                errno = error;
                return;
            }
        }
        // No room (or not yet room for the whole line): wait for the reader.
        // A termination signal that is not held ends the run meanwhile.
        pollfd ready{c.write_fd, POLLOUT, 0};
        poll(&ready, 1, chunk > 0 ? -1 : 5);
    }
}

// Set in a child forked from this process (the bounded loading child): the
// channel is its parent's, which alone writes to it.
bool g_forked = false;

void on_fork_child() { g_forked = true; }

// Writes `line` with SIGPIPE blocked: a reader that has gone raises no
// SIGPIPE (the one this write raised is taken back). The termination
// signals are not held here: a cancel while the reader is behind ends the
// run at once. The event's time is taken here, under the lock, and put in
// at `time_at`: events composed on two threads at once go out in the order
// of their times.
void write_line(EventChannel& c, std::string& line, std::size_t time_at, bool verdict) {
    if (c.broken || g_forked) return;
    const std::lock_guard lock(g_write_mutex);
    char seconds[24];
    line.insert(time_at, seconds, format_seconds(seconds, elapsed_ms(c)));
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    const bool was_sent = verdict ? __atomic_exchange_n(&c.verdict_sent, 1, __ATOMIC_SEQ_CST)
                                  : __atomic_load_n(&c.verdict_sent, __ATOMIC_SEQ_CST);
    errno = 0;
    if (!was_sent) write_waiting(c, line.data(), line.size(), verdict);
    if (c.broken && errno == EPIPE) {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        const timespec none{};
        sigtimedwait(&pipe, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Once per copy of this code (the executable's, the module's).
void watch_forks() {
    static const bool registered = pthread_atfork(nullptr, nullptr, on_fork_child) == 0;
    (void)registered;
}

const char* signal_name(int signum) {
    switch (signum) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGQUIT:
            return "SIGQUIT";
        default:
            return "a termination signal";
    }
}

// The cancelled verdict's line, but for its time, made before any signal
// can come: the handler only copies and writes.
constexpr std::size_t CANCEL_TAIL_SIZE = 96;
char g_cancel_tail[4][CANCEL_TAIL_SIZE];
constexpr char CANCEL_HEAD[] = "{\"type\": \"verdict\", \"time\": ";

int signal_index(int signum) {
    switch (signum) {
        case SIGINT:
            return 0;
        case SIGTERM:
            return 1;
        case SIGHUP:
            return 2;
        default:
            return 3;
    }
}

// A termination signal that nothing holds: the run ends now, having changed
// nothing, so its verdict is `cancelled`, written only if the reader has room
// for it: however far behind the reader is, the run ends at once. A write in
// flight on another thread is let finish (it never blocks); a line partly
// out means the verdict cannot follow it, and is left out. Then the signal
// ends the process as it would have without the channel.
extern "C" void on_cancel_signal(int signum) {
    const int saved_errno = errno;
    EventChannel& c = g_owned;
    if (getpid() == c.owner && !c.broken &&
        !__atomic_exchange_n(&c.verdict_sent, 1, __ATOMIC_SEQ_CST)) {
        // A write on this very thread, interrupted, never resumes: the
        // wait is bounded for that case.
        for (int i = 0; i < 50 && __atomic_load_n(&c.writing, __ATOMIC_SEQ_CST) > 0; ++i) {
            const timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
        char line[sizeof CANCEL_HEAD + 24 + CANCEL_TAIL_SIZE];
        std::size_t len = sizeof CANCEL_HEAD - 1;
        std::memcpy(line, CANCEL_HEAD, len);
        len += format_seconds(line + len, elapsed_ms(c));
        const char* tail = g_cancel_tail[signal_index(signum)];
        const std::size_t tail_len = std::strlen(tail);
        std::memcpy(line + len, tail, tail_len);
        // Shorter than PIPE_BUF: into a pipe whole or not at all. Where the
        // descriptor could not be made non-blocking, only when there is room.
        pollfd ready{c.write_fd, POLLOUT, 0};
        if (!__atomic_load_n(&c.line_cut, __ATOMIC_SEQ_CST) && poll(&ready, 1, 0) == 1 &&
            (ready.revents & POLLOUT))
            write_some(c, line, len + tail_len);  // SIGPIPE is blocked (the action's mask)
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signum, &fallback, nullptr);
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, signum);
    pthread_sigmask(SIG_UNBLOCK, &self, nullptr);
    raise(signum);
    errno = saved_errno;
}

void arm_cancel_handler() {
    for (int signum : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        std::string tail = ", \"result\": \"cancelled\", \"reason\": ";
        append_json_string(
            tail, std::string("ended by ") + signal_name(signum) + "; nothing was changed");
        tail += "}\n";
        std::memcpy(g_cancel_tail[signal_index(signum)], tail.c_str(), tail.size() + 1);
        struct sigaction previous {};
        sigaction(signum, nullptr, &previous);
        // Whoever started us ignored it (nohup, a front end): it stays so.
        if (previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_cancel_signal;
        action.sa_mask = termination_signals();
        sigaddset(&action.sa_mask, SIGPIPE);
        action.sa_flags = SA_RESTART;
        sigaction(signum, &action, nullptr);
    }
}

}  // namespace

bool writable_descriptor(int fd) {
    if (fd < 0) return false;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    const int access = flags & O_ACCMODE;
    return access == O_WRONLY || access == O_RDWR;
}

int log_level_rank(std::string_view level) {
    for (int rank = 0; rank < static_cast<int>(std::size(LOG_LEVELS)); ++rank)
        if (level == LOG_LEVELS[rank]) return rank;
    return -1;
}

EventChannel* open_event_channel(int fd, int lowest_log_level) {
    // Not inherited by rpm, scriptlets or any other program sorvik starts.
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    g_owned = EventChannel{};
    g_owned.fd = fd;
    g_owned.write_fd = fd;
    struct stat st {};
    if (fstat(fd, &st) == 0) {
        g_owned.is_pipe = S_ISFIFO(st.st_mode);
        g_owned.is_socket = S_ISSOCK(st.st_mode);
        // A description of sorvik's own on the same pipe or terminal, which
        // never blocks; the caller's description is left as it was.
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
            const std::string own = "/proc/self/fd/" + std::to_string(fd);
            const int nonblocking = open(own.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (nonblocking >= 0) g_owned.write_fd = nonblocking;
        }
    }
    g_owned.owner = getpid();
    g_owned.origin_ns = monotonic_ns();
    g_owned.lowest_log_level = lowest_log_level;
    g_channel = &g_owned;
    watch_forks();
    arm_cancel_handler();
    return g_channel;
}

void use_event_channel(EventChannel* channel) {
    watch_forks();
    g_channel = channel;
}

EventChannel* event_channel() { return g_channel; }

bool events_wanted() {
    return g_channel && !g_channel->broken &&
           !__atomic_load_n(&g_channel->verdict_sent, __ATOMIC_SEQ_CST);
}

double event_time() { return g_channel ? static_cast<double>(elapsed_ms(*g_channel)) / 1000 : 0; }

Event::Event(std::string_view type) : on_(events_wanted()), verdict_(type == "verdict") {
    if (!on_) return;
    line_ = "{\"type\": ";
    append_json_string(line_, type);
    line_ += ", \"time\": ";
    time_at_ = line_.size();  // the time goes in as the line is written
}

Event& Event::text(std::string_view key, std::string_view value) {
    if (!on_) return *this;
    line_ += ", ";
    append_json_key(line_, key);
    append_json_string(line_, value);
    return *this;
}

Event& Event::number(std::string_view key, std::int64_t value) {
    return raw(key, std::to_string(value));
}

Event& Event::real(std::string_view key, double value) {
    if (!on_) return *this;
    char digits[32];
    const auto end =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 1).ptr;
    return raw(key, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

Event& Event::flag(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }

Event& Event::raw(std::string_view key, std::string_view json) {
    if (!on_) return *this;
    line_ += ", ";
    append_json_key(line_, key);
    line_ += json;
    return *this;
}

void Event::send() {
    if (!on_) return;
    line_ += "}\n";
    write_line(*g_channel, line_, time_at_, verdict_);
}

void send_start(std::string_view mode) {
    Event("start")
        .text("mode", mode)
        .text("version", SORVIK_VERSION)
        .number("schema", EVENT_SCHEMA_VERSION)
        .send();
}

void send_phase(std::string_view phase) {
    Event("phase").text("phase", phase).flag("cancellable", !termination_held()).send();
}

void send_log(std::string_view level, std::string_view source, std::string_view message) {
    if (!g_channel || log_level_rank(level) > g_channel->lowest_log_level) return;
    Event("log").text("level", level).text("source", source).text("message", message).send();
}

void send_verdict(Result result, std::string_view line, std::string_view reason) {
    if (result != Result::Cancelled) send_phase("done");
    Event verdict("verdict");
    verdict.text("result", result_word(result));
    if (!line.empty()) verdict.text("line", line);
    if (!reason.empty()) verdict.text("reason", reason);
    verdict.send();
}

}  // namespace sorvik
