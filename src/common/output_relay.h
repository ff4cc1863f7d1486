// What another writer prints while sorvik works (the rpm program, the
// scriptlets of install's own transaction), passed on to sorvik's output by
// one policy:
//  - in whole lines, as they come; a line still open waits for its end (up
//    to HELD_LIMIT bytes, then what is held goes on as a piece of it);
//  - before each line of sorvik's own, everything written so far is passed
//    on and a line left open is ended, so sorvik's lines stand alone;
//  - once the writer has ended, what is left in its pipes is read for a
//    short, bounded time (DRAIN_QUIET, DRAIN_LIMIT): a process it left
//    behind holding them (a daemon a scriptlet started) cannot keep sorvik
//    from its verdict. The pipes are then closed, so nothing that process
//    writes later reaches anyone.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/unique_fd.h"

namespace sorvik {

// Once the writer has ended: reading stops when nothing has come for
// DRAIN_QUIET, and at DRAIN_LIMIT after the end whatever comes.
constexpr auto DRAIN_QUIET = std::chrono::milliseconds(250);
constexpr auto DRAIN_LIMIT = std::chrono::seconds(2);
// The most of an open line held back waiting for its end.
constexpr std::size_t HELD_LIMIT = 64 * 1024;

// A file handed to the writer under another name (/proc/self/fd/N): wherever
// its output says `handed`, `shown` is written.
struct PathShown {
    std::string handed, shown;
};

enum class TextForm {
    AsWritten,  // the bytes as written
    // UTF-8 (ill-formed sequences become U+FFFD), with CR LF and a lone CR
    // turned into LF.
    Utf8Lines,
};

// Gets the relayed text: whole lines, or a piece of a line too long to hold.
using LineSink = std::function<void(std::string_view)>;

// A sink writing to `out`, flushed after each piece.
LineSink sink_to(std::ostream& out);

// What a relayed line is about, where known (empty: not known): the
// package's NEVRA, and the scriptlet that wrote it ("%post").
struct OutputAbout {
    std::string package, scriptlet;
};

// One stream of a writer, passed on line by line.
class LineRelay {
  public:
    LineRelay(LineSink sink, std::optional<PathShown> path_shown, TextForm form);

    // The next bytes the writer wrote.
    void take(std::string_view bytes);

    // What is held goes on, and a line left open is ended.
    void end_line();

  private:
    void pass_on(std::size_t count);

    LineSink sink_;
    std::optional<PathShown> path_shown_;
    TextForm form_;
    std::string held_;   // the start of a line, not yet passed on
    bool open_ = false;  // what was passed on last did not end its line
};

// Where a long held line may be cut: as near `held`'s end as leaves no
// CR LF, UTF-8 sequence or start of `keep_whole` split. For the unit tests.
std::size_t held_line_cut(std::string_view held, std::string_view keep_whole);

// The notice that a writer's output was cut off: a process it left behind
// still held it. `writer` names it ("rpm").
std::string cut_off_notice(std::string_view writer);

// A writer's two pipes (its standard output and error), read as it writes
// them, each passed on through its own LineRelay.
class PipeRelay {
  public:
    PipeRelay(UniqueFd out_read, UniqueFd err_read, LineRelay out, LineRelay err);

    // Reads until both pipes end or, once `writer_ended` says so, as long as
    // the drain bounds allow. Open lines are then ended. Returns false when
    // reading stopped with a pipe still held open.
    bool run(const std::function<bool()>& writer_ended);

    // Passes on what the pipes hold now and ends open lines, then calls
    // `own` (which writes a line of sorvik's own) before anything else can be
    // passed on. Safe while another thread is in run().
    void before_own_output(const std::function<void()>& own);

    // Runs `then` after everything written so far has been passed on,
    // leaving a line still open as it is (the writer's text is unchanged).
    void after_relayed(const std::function<void()>& then);

  private:
    void read_available(int stream, std::size_t budget);

    std::mutex mutex_;
    UniqueFd fds_[2];
    bool ended_[2] = {false, false};  // the pipe has reached its end
    LineRelay relays_[2];
};

}  // namespace sorvik
