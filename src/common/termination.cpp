// Termination signals held, passed on to a child, and acted on later.
#include "common/termination.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <ostream>

#include "common/standard_streams.h"

namespace sorvik {
namespace {

constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Written by the signal handler, hence sig_atomic_t. A pid fits: both are
// int on Linux.
volatile sig_atomic_t requested = 0;
volatile sig_atomic_t forward_pid = 0;

// The holds alive now, and the signals the outermost one caught.
int hold_depth = 0;
sigset_t outer_caught;

extern "C" void on_termination_signal(int signum) {
    const int saved_errno = errno;
    if (requested == 0) requested = signum;
    const pid_t child = forward_pid;
    if (child > 0) kill(child, signum);
    errno = saved_errno;
}

}  // namespace

sigset_t termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signum : SIGNALS) sigaddset(&set, signum);
    return set;
}

DeferredTermination::DeferredTermination() {
    static_assert(std::size(SIGNALS) == COUNT);
    if (hold_depth++ > 0) {
        caught_ = outer_caught;
        return;
    }
    outermost_ = true;
    sigemptyset(&caught_);
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    // The other termination signals wait while the handler runs, so the
    // first one is recorded alone. SA_RESTART spares code we do not control
    // most EINTRs; our own waits handle EINTR anyway (poll never restarts).
    action.sa_mask = termination_signals();
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < COUNT; ++i) {
        sigaction(SIGNALS[i], nullptr, &previous_[i]);
        // Whoever started us ignored it (nohup, a front end): it stays so.
        if (previous_[i].sa_handler == SIG_IGN) continue;
        if (sigaction(SIGNALS[i], &action, nullptr) == 0) sigaddset(&caught_, SIGNALS[i]);
    }
    outer_caught = caught_;
}

DeferredTermination::~DeferredTermination() {
    forward_pid = 0;
    --hold_depth;
    if (!outermost_) return;
    for (int i = 0; i < COUNT; ++i) {
        if (sigismember(&caught_, SIGNALS[i])) sigaction(SIGNALS[i], &previous_[i], nullptr);
    }
}

void DeferredTermination::forward_to(pid_t child) {
    forward_pid = child;
    const int signum = requested;
    if (child > 0 && signum != 0) kill(child, signum);
}

bool termination_held() { return hold_depth > 0; }

int termination_requested() { return requested; }

void end_if_termination_requested(std::ostream& out) {
    const int signum = requested;
    if (signum == 0) return;
    out.flush();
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
