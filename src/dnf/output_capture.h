// What a transaction run inside sorvik writes to standard output and error,
// relayed by sorvik's own policy (output_relay.h). librpm runs the packages'
// scriptlets as children that inherit descriptors 1 and 2, runs Lua
// scriptlets in this very process (their print goes to the C library's
// stdout buffer), and may write there itself; none of it may come after the
// verdict, glue itself to one of sorvik's lines, or hold sorvik's output
// open after the run. librpm's own script descriptor (rpmtsSetScriptFd) would
// not do: it merges both streams, drops a shell scriptlet's standard output
// unless rpm is verbose, and never sees Lua's print.
#pragma once

#include <atomic>
#include <functional>
#include <iosfwd>
#include <memory>
#include <streambuf>
#include <string>
#include <thread>

#include "common/output_relay.h"
#include "common/unique_fd.h"

namespace sorvik {

// While alive, descriptors 1 and 2 are pipes that a thread of its own reads
// and relays, in lines, to where they led before; `own`, sorvik's standard
// output stream, writes there too, each time after everything written to
// the pipes so far. Its end flushes the C library's buffers into the pipes,
// puts descriptors 1 and 2 back, drains the pipes within the relay's bounds
// (a log record says so when a process left behind still held them) and
// gives `own` its buffer back. Should the pipes or the thread not be had,
// nothing is captured and the output goes straight out, as without it.
class OutputCapture {
  public:
    // `relayed` wraps the sink of each stream ("stdout", "stderr") with what
    // else the relayed lines become (the run's `output` events: the
    // Reporter's relaying()); none: the lines alone.
    explicit OutputCapture(std::ostream& own,
                           std::function<LineSink(const char* stream, LineSink to)> relayed = {});
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Runs `then` once everything written to the pipes so far has been
    // relayed (at once, without a capture): what `about` says from then on
    // concerns only what is written later.
    void after_relayed(const std::function<void()>& then);

  private:
    class OwnBuffer;

    bool start();
    void stop();

    std::ostream& own_;
    std::function<LineSink(const char*, LineSink)> relayed_;
    std::streambuf* own_original_ = nullptr;
    UniqueFd saved_[2];  // descriptors 1 and 2 as they were
    std::unique_ptr<PipeRelay> relay_;
    std::unique_ptr<OwnBuffer> own_buffer_;
    std::atomic<bool> ended_{false};
    bool cut_off_ = false;
    std::thread reader_;
};

}  // namespace sorvik
