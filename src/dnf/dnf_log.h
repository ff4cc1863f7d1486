// Where the package-management stack's log records go: libdnf and librepo
// log through GLib, rpm through its own log, and parts of libdnf write
// straight to std::cerr, which is taken over once the handlers are in place.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_line.h"

namespace sorvik {

// From now on every record, of the libraries' and of sorvik's own
// (log_record), goes to `records` (the run's Reporter) on the thread that
// made it, whatever its level: the reporter decides what shows. Attach
// before the package-management context is created: creating it already
// logs. Until then, and after detach_log, records are dropped.
void attach_log(std::function<void(const LogRecord&)> records);

// From now on every record is dropped: once the verdict is out, none may
// follow it.
void detach_log();

// A record of sorvik's own, of level "notice" when `notable` (shown at a
// terminal too, like the library's warnings), else "info".
void log_record(std::string_view message, bool notable = true);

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
