#include "dnf/display/channel_events.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "common/events.h"
#include "dnf/display/download_progress.h"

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

// Reports many times within the throttle's interval: the text rendering gets
// every report, the channel the first and the last of each file or package.
TEST(ChannelEvents, ManyReportsFewEventsTheLastAlwaysSent) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    sorvik::open_event_channel(fds[1]);

    std::ostringstream text;
    sorvik::DownloadDisplay display(text, nullptr);
    const sorvik::DownloadEvents download = sorvik::with_channel_events(display);
    download.planned({{"a-1-1.noarch", 1000}});
    download.file_started(0);
    download.file_started(0);  // a repeated hint
    for (std::uint64_t bytes = 1; bytes < 1000; ++bytes) download.overall(0, {bytes});
    EXPECT_EQ(display.received[0], 999u);  // the display took every report
    download.file_done(0);
    download.file_done(0);
    EXPECT_EQ(count_events(fds[0], "download"), 2);  // started, done

    int progress_reports = 0;
    sorvik::TransactionEvents transaction_text;
    transaction_text.progress = [&](const std::string&, unsigned) { ++progress_reports; };
    const sorvik::TransactionEvents transaction = sorvik::with_channel_events(transaction_text);
    for (unsigned percent = 1; percent <= 100; ++percent)
        transaction.progress("a-1-1.noarch", percent);
    EXPECT_EQ(progress_reports, 100);
    EXPECT_EQ(count_events(fds[0], "progress"), 2);  // the first, and 100

    sorvik::send_verdict(sorvik::Result::Success, "success");
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
