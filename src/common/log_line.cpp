// The line a log record becomes.
#include "common/log_line.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "common/utf8.h"

namespace sorvik {

// Builds the stamp and the message separately, then joins them; an empty message still yields the
// stamp and " : ".
std::string format_log_line(std::chrono::system_clock::time_point when, std::string_view message) {
    using namespace std::chrono;
    const std::time_t seconds = system_clock::to_time_t(when);
    // The part below one second, which strftime cannot print: 5042 ms since the epoch gives 42,
    // written as ",042".
    const auto millis = duration_cast<milliseconds>(when.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char millis_text[8];
    std::snprintf(millis_text, sizeof millis_text, ",%03d", static_cast<int>(millis));

    // Must come before the replacement below, or a final line feed would become a trailing space.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.remove_suffix(1);
    std::string spaced(message);
    // Done ahead of one_line, so it meets spaces here instead of line feeds; an inner CR is left
    // to it.
    std::replace(spaced.begin(), spaced.end(), '\n', ' ');
    std::string line = stamp;
    line += millis_text;
    line += " : ";
    line += one_line(spaced);
    return line;
}

}  // namespace sorvik
