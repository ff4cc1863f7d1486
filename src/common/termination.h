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
//     end_if_termination_requested(out);
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <iosfwd>

namespace sorvik {

// SIGINT, SIGTERM, SIGHUP and SIGQUIT.
sigset_t termination_signals();

// While alive, the termination signals that were not ignored when it
// started are caught: the first one is recorded (termination_requested) and
// each one is passed on to the child set by forward_to. They nest: the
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
};

// Whether a DeferredTermination is alive in this copy of the code: a
// termination signal now is held, not acted on at once.
bool termination_held();

// The termination signal recorded, 0 if none.
int termination_requested();

// If a termination signal was recorded: flushes `out`, std::cout and
// std::cerr and ends the process by that signal, so its exit status says
// what stopped it. Otherwise returns.
void end_if_termination_requested(std::ostream& out);

}  // namespace sorvik
