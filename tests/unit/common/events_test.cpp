/*
 * Checks the event channel: JSON events written one to a line into a descriptor, closed off by a
 * single verdict. The tests that send events open the channel on the write end of a pipe, send,
 * and examine the result from this same process. The channel is shared by the whole process, so
 * open_event_channel must come first and sets the descriptor and lowest log level for all that is
 * sent after it.
 */
#include "common/events.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the pipe holds now, as lines.
std::vector<std::string> lines_in(int fd) {
    // Non-blocking, because the write end is still open in this process: once the pipe is empty, a
    // blocking read would wait forever.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string text;
    char buffer[4096];
    // Ends at -1 when the pipe is empty or at 0 when the writer has closed.
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    std::vector<std::string> lines;
    // Only text ended by a line feed counts as a line, so an event sent without one would be
    // missing from the result.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Six sends leave four lines: start, log, and the phase and result lines that the first verdict
// writes. The second verdict and the log event after it must vanish.
TEST(Events, EachEventOneLineAndOneVerdictLast) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    sorvik::open_event_channel(fds[1]);
    EXPECT_NE(fcntl(fds[1], F_GETFD) & FD_CLOEXEC, 0);  // no child inherits it
    sorvik::send_start("install");
    // One message with a line feed, an escape character and a byte that is not UTF-8. All three
    // must be escaped or replaced, or the event would not stay a single line of valid JSON.
    sorvik::Event("log").text("message", "two\nlines\x1b[2J \xff").number("n", -3).send();
    sorvik::send_verdict(sorvik::Result::LoadError, "load error", "Failed to load\n/x.rpm");
    sorvik::send_verdict(sorvik::Result::Success, "success");
    sorvik::Event("log").text("message", "after the verdict").send();
    // The verdict closes the channel for good, so callers can skip composing further events.
    EXPECT_FALSE(sorvik::events_wanted());

    const auto lines = lines_in(fds[0]);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0].starts_with(R"({"type": "start", "time": 0.0)")) << lines[0];
    EXPECT_NE(lines[0].find(R"("mode": "install", "version": ")"), std::string::npos);
    EXPECT_NE(lines[1].find(R"("message": "two\nlines\u001b[2J )"
                            "\xef\xbf\xbd"
                            R"(", "n": -3})"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find(R"("type": "phase")"), std::string::npos);
    EXPECT_NE(lines[2].find(R"("phase": "done", "cancellable": true})"), std::string::npos);
    EXPECT_NE(lines[3].find(R"("result": "load-error", "line": "load error", )"
                            R"("reason": "Failed to load\n/x.rpm"})"),
              std::string::npos)
        << lines[3];
    close(fds[0]);
    close(fds[1]);
}

// Ranks grow from error towards debug, and a level is sent when its rank is not past the lowest
// one asked: "warning" lets two of the five through.
TEST(Events, LogEventsUpToTheLowestLevelAsked) {
    struct Case {
        int lowest;  // the rank -loglevel gave
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {sorvik::DEFAULT_LOG_LEVEL, {"error", "warning", "notice", "info"}},
        {sorvik::log_level_rank("warning"), {"error", "warning"}},
        {sorvik::log_level_rank("debug"), {"error", "warning", "notice", "info", "debug"}},
    };
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // Opened three times in one process with no verdict between, so a new call must replace
        // both the descriptor and the level.
        sorvik::open_event_channel(fds[1], c.lowest);
        for (const char* level : sorvik::LOG_LEVELS) sorvik::send_log(level, "librpm", level);
        std::vector<std::string> sent;
        for (const std::string& line : lines_in(fds[0])) {
            // The searched text is 12 characters long, so `at` is the first character of the
            // message. Each message is its own level name, which shows which levels got through.
            const std::size_t at = line.find(R"("message": ")") + 12;
            sent.push_back(line.substr(at, line.find('"', at) - at));
        }
        EXPECT_EQ(sent, c.sent);
        close(fds[0]);
        close(fds[1]);
    }
    // Names are matched by exact case, and -1 marks an unknown one.
    EXPECT_EQ(sorvik::log_level_rank("Info"), -1);
}

// The time in an event line, in milliseconds.
long time_ms(const std::string& line) {
    // Skips the 8 characters of the key to reach the number; stod stops at the comma after it.
    // Rounding keeps a value such as 0.02 from turning into 19 ms.
    const auto at = line.find(R"("time": )") + 8;
    return std::lround(std::stod(line.substr(at)) * 1000);
}

TEST(Events, TimesNeverGoBackWhenAnEventComposedEarlierGoesOutLater) {
    // As on two threads: the relay composes a line while the transaction's
    // progress is composed and sent.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    sorvik::open_event_channel(fds[1]);
    sorvik::Event earlier("output");
    earlier.text("text", "composed first");
    // Long enough to show in times given in milliseconds: a time taken when the event was composed
    // would lie about 20 ms before that of the progress event sent first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sorvik::Event("progress").number("percent", 50).send();
    earlier.send();
    sorvik::send_verdict(sorvik::Result::Success, "success");
    const auto lines = lines_in(fds[0]);
    ASSERT_GE(lines.size(), 2u);
    // Lines are in the order of sending, so the progress event is lines[0]. Equal times are
    // allowed, smaller ones are not.
    EXPECT_LE(time_ms(lines[0]), time_ms(lines[1])) << lines[0] << "\n" << lines[1];
    close(fds[0]);
    close(fds[1]);
}

// With the read end closed, the next write fails with EPIPE and raises SIGPIPE, whose default
// action ends the process.
TEST(Events, AReaderGoneRaisesNoSigpipeAndStopsTheEvents) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    sorvik::open_event_channel(fds[1]);
    // Opening doesn't notice the missing reader; only the first failed write does.
    EXPECT_TRUE(sorvik::events_wanted());
    sorvik::send_start("install");  // SIGPIPE would end the test here
    EXPECT_FALSE(sorvik::events_wanted());
    sigset_t pending;
    sigpending(&pending);
    // Nor may the signal be left blocked and pending, since it would strike as soon as it was
    // unblocked.
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    // A verdict after the channel has stopped must return quietly.
    sorvik::send_verdict(sorvik::Result::Success, "success");
    close(fds[1]);
}

TEST(Events, OnlyWritableDescriptorsAreTaken) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_FALSE(sorvik::writable_descriptor(fds[0]));
    EXPECT_TRUE(sorvik::writable_descriptor(fds[1]));
    close(fds[0]);
    close(fds[1]);
    // The same number that was accepted above is refused once closed, so the answer comes from the
    // descriptor's present state.
    EXPECT_FALSE(sorvik::writable_descriptor(fds[1]));
    EXPECT_FALSE(sorvik::writable_descriptor(-1));
}

}  // namespace
