// Termination signals while sorvik waits for work that must not go on
// unobserved. A front end stops sorvik with SIGTERM to sorvik alone; if
// sorvik simply died, an rpm child would go on changing the system and the
// front end would see no verdict. So while such a child runs, SIGINT,
// SIGTERM, SIGHUP and SIGQUIT are only recorded and passed on to the child;
// sorvik waits for it, prints its verdict, and then ends by the signal:
//
//     {
//         DeferredTermination termination;  // signals recorded from here on
//         ... start the child, then:
//         termination.forward_to(pid);
//         ... wait for it
//     }
//     ... print the verdict
//     end_if_termination_requested();
//
// A mode's recipe asks the runner for the hold (modes/run.h,
// Run::hold_signals); the runner prints the verdict and ends the run so.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <iosfwd>
#include <thread>

#include "common/unique_fd.h"

namespace sorvik {

// SIGINT, SIGTERM, SIGHUP and SIGQUIT.
sigset_t termination_signals();

// The state of the holds below, of C types only. common/ is linked into
// both the executable and the libdnf module, each with its own copy of this
// unit's globals: the executable owns the state and hands it to the module
// (use_termination_state), so that a hold the module's code takes within
// one of the executable's is the same hold, and a signal either records is
// seen by both.
struct TerminationState {
    // Written by the signal handler, hence sig_atomic_t. A pid fits: both
    // are int on Linux.
    volatile sig_atomic_t requested = 0;
    volatile sig_atomic_t forward_pid = 0;
    // The termination signal a process of this run sent, and the sender.
    volatile sig_atomic_t own_signal = 0;
    volatile sig_atomic_t own_sender = 0;
    // A thread takes the signals as they come (DeferredTermination's
    // watcher), and /proc shows processes: a sender that is gone by then
    // was short-lived.
    volatile sig_atomic_t taken_at_once = 0;
    // The holds alive now, and the signals the outermost one caught.
    int hold_depth = 0;
    sigset_t outer_caught{};
};

// This copy's state: the executable's own, or in the module the one the
// executable handed over.
TerminationState* termination_state();
void use_termination_state(TerminationState* state);

// While alive, the termination signals that were not ignored when it
// started are caught: the first one is recorded (termination_requested) and
// each one is passed on to the child set by forward_to, unless it came from
// within the run (termination_from_within). They nest: the
// outermost one catches the signals and puts the dispositions found at its
// construction back when it goes, so a mode can hold the signals from before
// its child starts until its verdict is out while the child's runner holds
// them for the child alone.
class DeferredTermination {
  public:
    DeferredTermination();
    ~DeferredTermination();
    DeferredTermination(const DeferredTermination&) = delete;
    DeferredTermination& operator=(const DeferredTermination&) = delete;

    // Signals from now on go to `child` too (0: to no one). A signal that was
    // recorded before is sent to it at once: another thread may have caught
    // it before the child's pid was known.
    void forward_to(pid_t child);

    // The termination signals this caught, that is all but those that were
    // ignored (SIG_IGN) when it started, which stay ignored.
    const sigset_t& caught() const { return caught_; }

  private:
    static constexpr int COUNT = 4;
    bool outermost_ = false;
    struct sigaction previous_[COUNT];
    sigset_t caught_;
    // A thread that takes the signals while the others block them (librpm
    // blocks every signal in its transaction's thread while scriptlets run):
    // the handler sees the sender while it still exists, and so whether it
    // is one of the run's own processes. An eventfd ends it.
    UniqueFd watcher_stop_;
    std::thread watcher_;
};

// Whether a DeferredTermination is alive in this copy of the code: a
// termination signal now is held, not acted on at once.
bool termination_held();

// The termination signal recorded, 0 if none.
int termination_requested();

// A termination signal that came, while held, from sorvik itself or from a
// process it started (a scriptlet that kills its parent or its process
// group): the run's own doing, not the caller's wish to stop it. Such a
// signal is neither recorded nor passed on; this tells the first one, for
// the run to say so (signum 0: none came).
struct SignalFromWithin {
    int signum = 0;
    pid_t sender = 0;
};
SignalFromWithin termination_from_within();

// If a termination signal was recorded: flushes `out` and the standard
// streams and ends the process by that signal, so its exit status says what
// stopped it. Otherwise returns.
void end_if_termination_requested(std::ostream& out);
// The same, with the standard streams alone.
void end_if_termination_requested();

}  // namespace sorvik
