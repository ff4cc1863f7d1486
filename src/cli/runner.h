// The runner: one run of one mode, from its `start` event to its verdict.
// It sends `start`; runs the mode's recipe of the repositories in the libdnf
// module where the mode has one (unless -isrepoerr true skips them) and,
// where they cannot be used or the module cannot be loaded, falls back once
// to the mode's recipe that needs librpm alone, saying so where the mode
// says it (the warning on standard error, the log record); holds
// termination signals from where a recipe asks (Run::hold_signals); prints
// the one verdict, its line and its event; and then ends the run by a
// termination signal that came while they were held.
#pragma once

#include "cli/args.h"

namespace sorvik {

// Runs the mode args.mode names; an absent or unknown one runs nothing and
// prints nothing, its verdict `refused` on the event channel alone.
void run_mode(const Args& args);

}  // namespace sorvik
