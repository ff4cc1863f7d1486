// A log record, and the timestamped line it becomes where the "install"
// mode prints them.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace sorvik {

// One record, of sorvik's own or of a library, valid while the texts it
// views are.
struct LogRecord {
    std::string_view level;   // one of LOG_LEVELS (events.h)
    std::string_view source;  // "sorvik", "librpm", a library's log domain
    std::string_view message;
    bool notable = false;  // worth a person's attention: shown at a terminal too
};

// One record as a line, without the line feed: "YYYY-MM-DD HH:MM:SS,mmm : message"
// in local time. Trailing line ends are dropped and inner line feeds become
// spaces; whatever else could break the line or steer a terminal is escaped
// (one_line), so a record never spans lines.
std::string format_log_line(std::chrono::system_clock::time_point when, std::string_view message);

}  // namespace sorvik
