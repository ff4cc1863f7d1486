// The event channel (-eventfd N): what happens in a run, one JSON object a
// line on a descriptor the caller opened, for a front end that wants more
// than the text lines. docs/output.md ("The event channel") and
// docs/events.schema.json are its contract.
//
// A run's events: `start` first, then whatever the mode reports, and
// exactly one `verdict` last (also when a termination signal cancels the
// run before its work changes anything). Writes to the channel never fail
// the run and never raise SIGPIPE: a reader that has gone simply gets no
// more events.
//
// common/ is linked into both the executable and the libdnf module, so each
// has its own copy of this unit's globals: the channel's state lives in one
// EventChannel, which the executable owns and hands to the module
// (use_event_channel) before a repository mode runs there.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/verdict.h"

namespace sorvik {

// The version of the events' format, in every `start` event.
constexpr int EVENT_SCHEMA_VERSION = 1;

// The log levels, most severe first, as a `log` event names them.
inline constexpr const char* LOG_LEVELS[] = {"error", "warning", "notice", "info", "debug"};
// The level's place in LOG_LEVELS, -1 for a word that is none of them.
int log_level_rank(std::string_view level);
// What a channel sends unless the caller asks otherwise (-loglevel): every
// record but libraries' debugging chatter, thousands of lines in a large
// transaction.
inline constexpr int DEFAULT_LOG_LEVEL = 3;  // info

// The channel's state, of C types only: it crosses into the module.
struct EventChannel {
    int fd = -1;
    pid_t owner = 0;             // the process that writes; a forked child does not
    std::int64_t origin_ns = 0;  // CLOCK_MONOTONIC at the start of the run
    int verdict_sent = 0;        // set once, atomically: the verdict is out
    int broken = 0;              // the reader has gone: nothing more is written
    // What the events are written through: a description of `fd`'s own that
    // never blocks (a pipe's or a terminal's, opened anew), else `fd`.
    int write_fd = -1;
    int is_pipe = 0;    // write_fd is a pipe: writes of PIPE_BUF bytes are whole
    int is_socket = 0;  // write_fd is a socket: written with send(MSG_DONTWAIT)
    int writing = 0;    // write calls in flight now, on any thread
    int line_cut = 0;   // a line is partly out: nothing else may follow it
    // `log` events ranked above this (log_level_rank) are not sent.
    int lowest_log_level = DEFAULT_LOG_LEVEL;
};

// Whether `fd` is open for writing; the command line refuses it otherwise.
bool writable_descriptor(int fd);

// Opens the channel on `fd` (open for writing, checked by the caller) for
// this process, and from now on a termination signal that is not held
// (termination.h) sends the `cancelled` verdict before it ends the process.
// `log` events of a level ranked above `lowest_log_level` are not sent.
// Returns the channel, to be handed to the module.
EventChannel* open_event_channel(int fd, int lowest_log_level = DEFAULT_LOG_LEVEL);

// The module's side: its events go to the executable's channel (null: none).
void use_event_channel(EventChannel* channel);

// This copy's channel, null without one: what the executable hands over.
EventChannel* event_channel();

// Whether events are written at all: a mode may skip composing them.
bool events_wanted();

// One event under construction: its members in the order they are added,
// after `type` and `time`. Nothing is composed without a channel.
class Event {
  public:
    explicit Event(std::string_view type);
    Event& text(std::string_view key, std::string_view value);
    Event& number(std::string_view key, std::int64_t value);
    Event& real(std::string_view key, double value);
    Event& flag(std::string_view key, bool value);
    // `json` is already JSON text of sorvik's own making (a preview, an array).
    Event& raw(std::string_view key, std::string_view json);
    // Writes the line, unless the verdict is already out.
    void send();

  private:
    bool on_;
    bool verdict_;  // the run's one verdict: sent only if none was
    std::string line_;
    std::size_t time_at_ = 0;  // where the time goes, taken as the line is written
};

// The `start` event of a run of `mode`.
void send_start(std::string_view mode);

// A `phase` event: `phase` begins (loading, resolving, downloading,
// verifying, transaction, done). Its `cancellable` says whether a
// termination signal now still cancels the run, or is held until the
// transaction and its verdict are over (termination.h).
void send_phase(std::string_view phase);

// A `log` event: a record of `source` (a library's log domain, "librpm",
// "sorvik") at `level` (one of LOG_LEVELS), unless the channel's lowest
// level leaves it out.
void send_log(std::string_view level, std::string_view source, std::string_view message);

// The run's one verdict, `line` being the text verdict on standard output
// (empty: none), `reason` why, where known (empty: not known), after the
// phase `done` unless the run was cancelled. Only the first call writes;
// every event after it is dropped.
void send_verdict(Result result, std::string_view line = {}, std::string_view reason = {});

// Seconds since the channel was opened, by the monotonic clock.
double event_time();

}  // namespace sorvik
