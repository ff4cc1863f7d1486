// Termination signals held, passed on to a child, and acted on later.
#include "common/termination.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <system_error>

#include "common/standard_streams.h"

namespace sorvik {
namespace {

constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The executable's state, and this copy's (the one the handler writes to).
TerminationState g_owned;
TerminationState* g_state = &g_owned;

// The parent of process `pid` by /proc/PID/stat, 0 when it cannot be read.
// Async-signal-safe: open, read and close, and no allocation.
pid_t parent_of(pid_t pid) {
    char path[32] = "/proc/";
    char digits[16];
    int n = 0;
    for (unsigned value = static_cast<unsigned>(pid); n == 0 || value > 0; value /= 10)
        digits[n++] = static_cast<char>('0' + value % 10);
    std::size_t len = 6;
    while (n > 0) path[len++] = digits[--n];
    for (const char* tail = "/stat"; *tail; ++tail) path[len++] = *tail;
    path[len] = '\0';
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[512];
    const ssize_t size = read(fd, text, sizeof text);
    close(fd);
    if (size <= 0) return 0;
    // "PID (COMMAND) STATE PPID ...": the command may hold anything.
    ssize_t at = size - 1;
    while (at > 0 && text[at] != ')') --at;
    at += 4;  // ") S "
    pid_t parent = 0;
    for (; at < size && text[at] >= '0' && text[at] <= '9'; ++at)
        parent = parent * 10 + (text[at] - '0');
    return parent;
}

// Whether the signal came from this process or from one it started (a
// scriptlet, a program a scriptlet ran): then the run itself sent it, not
// whoever started sorvik. The kernel's own signals (a terminal's ^C or
// hang-up) have no sender. A sender that has ended and been reaped by the
// time the signal is taken, at once, was one of the transaction's
// short-lived processes (`kill $PPID` as a scriptlet's last command): a
// front end that cancels is still there.
bool sent_from_within(const siginfo_t* info) {
    if (!info ||
        (info->si_code != SI_USER && info->si_code != SI_QUEUE && info->si_code != SI_TKILL))
        return false;
    const pid_t self = getpid();
    pid_t pid = info->si_pid;
    if (pid == self) return true;
    const pid_t parent = parent_of(pid);
    if (parent == 0) return g_state->taken_at_once != 0;
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        if (pid == self) return true;
        pid = depth == 0 ? parent : parent_of(pid);
    }
    return false;
}

extern "C" void on_termination_signal(int signum, siginfo_t* info, void*) {
    const int saved_errno = errno;
    if (sent_from_within(info)) {
        if (g_state->own_signal == 0) {
            g_state->own_sender = info->si_pid;
            g_state->own_signal = signum;
        }
        errno = saved_errno;
        return;
    }
    if (g_state->requested == 0) g_state->requested = signum;
    const pid_t child = g_state->forward_pid;
    if (child > 0) kill(child, signum);
    errno = saved_errno;
}

}  // namespace

TerminationState* termination_state() { return g_state; }

void use_termination_state(TerminationState* state) { g_state = state ? state : &g_owned; }

sigset_t termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signum : SIGNALS) sigaddset(&set, signum);
    return set;
}

DeferredTermination::DeferredTermination() {
    static_assert(std::size(SIGNALS) == COUNT);
    if (g_state->hold_depth++ > 0) {
        caught_ = g_state->outer_caught;
        return;
    }
    outermost_ = true;
    sigemptyset(&caught_);
    struct sigaction action {};
    action.sa_sigaction = on_termination_signal;
    // The other termination signals wait while the handler runs, so the
    // first one is recorded alone. SA_RESTART spares code we do not control
    // most EINTRs; our own waits handle EINTR anyway (poll never restarts).
    action.sa_mask = termination_signals();
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    for (int i = 0; i < COUNT; ++i) {
        sigaction(SIGNALS[i], nullptr, &previous_[i]);
        // Whoever started us ignored it (nohup, a front end): it stays so.
        if (previous_[i].sa_handler == SIG_IGN) continue;
        if (sigaction(SIGNALS[i], &action, nullptr) == 0) sigaddset(&caught_, SIGNALS[i]);
    }
    g_state->outer_caught = caught_;
    watcher_stop_.reset(eventfd(0, EFD_CLOEXEC));
    if (!watcher_stop_) return;
    // Started with every signal blocked, so that none comes to it before it
    // has chosen what it takes.
    sigset_t all, previous_mask;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous_mask);
    try {
        watcher_ = std::thread([stop = watcher_stop_.get()] {
            sigset_t others;
            sigfillset(&others);
            for (int signum : SIGNALS) sigdelset(&others, signum);
            pthread_sigmask(SIG_SETMASK, &others, nullptr);
            pollfd end{stop, POLLIN, 0};
            while (poll(&end, 1, -1) != 1) {
            }
        });
    } catch (const std::system_error&) {
        // No thread: the signals wait for a thread that takes them.
    }
    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    g_state->taken_at_once = watcher_.joinable() && access("/proc/self/stat", R_OK) == 0;
}

DeferredTermination::~DeferredTermination() {
    if (watcher_.joinable()) {
        g_state->taken_at_once = 0;
        const std::uint64_t one = 1;
        if (write(watcher_stop_.get(), &one, sizeof one) == sizeof one)
            watcher_.join();
        else
            watcher_.detach();
    }
    g_state->forward_pid = 0;
    --g_state->hold_depth;
    if (!outermost_) return;
    for (int i = 0; i < COUNT; ++i) {
        if (sigismember(&caught_, SIGNALS[i])) sigaction(SIGNALS[i], &previous_[i], nullptr);
    }
}

void DeferredTermination::forward_to(pid_t child) {
    g_state->forward_pid = child;
    const int signum = g_state->requested;
    if (child > 0 && signum != 0) kill(child, signum);
}

bool termination_held() { return g_state->hold_depth > 0; }

int termination_requested() { return g_state->requested; }

SignalFromWithin termination_from_within() {
    return {static_cast<int>(g_state->own_signal), static_cast<pid_t>(g_state->own_sender)};
}

void end_if_termination_requested(std::ostream& out) {
    if (g_state->requested == 0) return;
    out.flush();
    end_if_termination_requested();
}

void end_if_termination_requested() {
    const int signum = g_state->requested;
    if (signum == 0) return;
    flush_standard_streams();
    signal(signum, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signum);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signum);
    // Not reached unless the signal could not end us: the shell's way of
    // saying "ended by signum".
    _exit(128 + signum);
}

}  // namespace sorvik
