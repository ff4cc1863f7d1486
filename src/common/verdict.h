// A run's verdict: what its mode says came of it, the one thing a front end
// goes by (docs/output.md, The event channel: `verdict`).
#pragma once

#include <string>

namespace sorvik {

// The verdict's `result`: one set for every mode.
enum class Result {
    Success,    // the mode did what was asked (or gave its answer)
    Failed,     // it was tried and did not happen
    LoadError,  // the input could not be read as a package
    Refused,    // refused before anything ran (a source package, no mode, ...)
    Cancelled,  // a termination signal ended the run before it changed anything
};

// "success", "failed", "load-error", "refused", "cancelled".
const char* result_word(Result result);

struct Verdict {
    Result result = Result::Failed;
    // The verdict's line on standard output ("install success"); empty for
    // the modes that answer in JSON, whose answer is all they print.
    std::string line;
    std::string reason;  // why, where known
};

}  // namespace sorvik
