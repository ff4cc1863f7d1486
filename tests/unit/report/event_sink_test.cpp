// The run's reports as events (report/event_sink), driven through a
// Reporter: many reports within the throttle's interval make few events,
// the last always sent, while the text takes every one.
#include "report/event_sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "report/plain_text.h"
#include "report/reporter.h"

namespace sorvik {
namespace {

// How many lines of the pipe hold `kind`'s events.
int count_events(int fd, const std::string& kind) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    int count = 0;
    for (std::size_t at = 0;
         (at = text.find("{\"type\": \"" + kind + "\"", at)) != std::string::npos; ++at)
        ++count;
    return count;
}

TEST(EventSinkTest, ManyReportsFewEventsTheLastAlwaysSent) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    open_event_channel(fds[1]);

    std::ostringstream out;
    PlainText text(true, false, &out);
    Reporter report(text);
    report.download_planned({{"a-1-1.noarch", 1000}});
    report.download_started(0);
    report.download_started(0);  // a repeated hint
    for (std::uint64_t bytes = 1; bytes < 1000; ++bytes) report.download_progress(0, {bytes});
    report.download_done(0);
    report.download_done(0);
    EXPECT_EQ(count_events(fds[0], "download"), 2);  // started, done
    EXPECT_NE(out.str().find("Downloaded a-1-1.noarch"), std::string::npos) << out.str();

    for (unsigned percent = 1; percent <= 100; ++percent) report.progress("a-1-1.noarch", percent);
    EXPECT_EQ(count_events(fds[0], "progress"), 2);  // the first, and 100

    report.verdict({Result::Success, "success", ""});
    close(fds[0]);
    close(fds[1]);
}

// Relayed output: one event a line, about what the run says it is about;
// the end of a line left open is no line of its own.
TEST(EventSinkTest, RelayedLinesAreEventsAboutTheirPackage) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    open_event_channel(fds[1]);
    std::string relayed;
    EventSink events;
    const LineSink sink = events.relayed("stdout", [&](std::string_view t) { relayed += t; });
    sink("one\ntw");
    events.about({"a-1-1.noarch", "%post"});
    sink("o\n");
    sink("open");
    sink("\n");
    EXPECT_EQ(relayed, "one\ntwo\nopen\n");
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    EXPECT_NE(text.find("\"text\": \"one\"}"), std::string::npos) << text;
    EXPECT_NE(text.find("\"text\": \"o\", \"package\": \"a-1-1.noarch\", \"scriptlet\": \"%post\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"text\": \"open\", \"package\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\"text\": \"\""), std::string::npos) << text;
    send_verdict(Result::Success);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
}  // namespace sorvik
