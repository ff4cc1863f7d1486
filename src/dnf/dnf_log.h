// Where the package-management stack's log records go: libdnf and librepo
// log through GLib, rpm through its own log, and parts of libdnf write
// straight to std::cerr, which is taken over once the handlers are in place.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_line.h"

namespace sorvik {

// From now on, every record of every level is written to `out` as one line,
// flushed at once. Attach before the package-management context is created:
// creating it already logs.
void attach_log_sink(std::ostream& out);

// Writes one record of sorvik's own through the sink (the same line as the
// library's records). At a terminal only a `notable` one is shown, above the
// live area, like the library's warnings; a front end's pipe gets every one.
// On the event channel it is a `log` event of source "sorvik", level "notice"
// (notable) or "info".
void log_record(std::string_view message, bool notable = true);

// The text of a record alone, without its event: the line as above.
void show_record(std::string_view message, bool notable);

// At a terminal, instead of the sink: records of warning level and worse
// are passed to `show` as lines (formatted as above); the others, libdnf's
// hundreds of debug records, are dropped. The sink's stream, a pipe to a
// front end, keeps every record.
void attach_terminal_log(std::function<void(const std::string&)> show);

// From now on every record is dropped, at a terminal and in a pipe: once
// install's verdict is out, no record may follow it.
void detach_log();

// From now on the records are dropped instead of going to standard error,
// which is kept for command-line errors. Does nothing once a sink is attached.
void drop_library_log();

// While alive, `seen` also gets the message of each record libdnf, librepo
// or GLib makes, whatever becomes of it, on the thread that made it: what
// the library tells only in its records (scriptlet_records.h). One at a
// time.
class RecordWatch {
  public:
    explicit RecordWatch(std::function<void(std::string_view)> seen);
    ~RecordWatch();
    RecordWatch(const RecordWatch&) = delete;
    RecordWatch& operator=(const RecordWatch&) = delete;
};

// While alive, `seen` also gets each record librpm makes, with its
// priority (RPMLOG_ERR, ...), whatever becomes of it, on the thread that
// made it: librpm's own words for what went wrong (a scriptlet's exit
// status). One at a time.
class RpmRecordWatch {
  public:
    explicit RpmRecordWatch(std::function<void(int priority, std::string_view message)> seen);
    ~RpmRecordWatch();
    RpmRecordWatch(const RpmRecordWatch&) = delete;
    RpmRecordWatch& operator=(const RpmRecordWatch&) = delete;
};

// Points librpm's log at these records again. libdnf points it at a
// handler of its own around its signature checks and then at none, after
// which librpm prints its records itself: a transaction calls this once
// librpm runs it.
void reclaim_rpm_log();

// While alive, librpm's records are dropped: for sorvik's own reads of a
// file whose findings it reports in words of its own.
class RpmRecordsDropped {
  public:
    RpmRecordsDropped();
    ~RpmRecordsDropped();
    RpmRecordsDropped(const RpmRecordsDropped&) = delete;
    RpmRecordsDropped& operator=(const RpmRecordsDropped&) = delete;
};

// The messages of the records logged while a capture is alive (still passed
// on as above), so a caller can tell why the library refused something.
struct LogCapture {
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::vector<std::string> messages;
    LogCapture* outer_;  // a capture alive around this one
};

}  // namespace sorvik
