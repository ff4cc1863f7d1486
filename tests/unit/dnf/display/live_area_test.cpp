// The live area at the bottom of a terminal (dnf/display/live_area).
#include "dnf/display/live_area.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <sstream>

namespace sorvik {
namespace {

// The escape sequence returns to the first column, moves up by the number of rows shown and erases
// to the end of the screen. A record is printed after that, and the rows are drawn again below it.
TEST(LiveAreaTest, PrintsAboveTheRowsAndKeepsOneCopy) {
    std::ostringstream out;
    {
        LiveArea area(out, -1);  // not a terminal: 80 columns
        EXPECT_EQ(area.width(), 80u);
        area.print("first");
        area.show({"row one", "row two"});
        area.print("a record");
        // Cut to 79 columns, one less than the width: 9 for "only row ", 69 x's and the ellipsis.
        area.show({"only row " + std::string(100, 'x')});
    }
    // Compared after the inner scope, because the destructor erases the last row.
    EXPECT_EQ(out.str(),
              "first\n"
              "row one\nrow two\n"
              "\r\x1b[2A\x1b[J"
              "a record\n"
              "row one\nrow two\n"
              "\r\x1b[2A\x1b[J"
              "only row " +
                  std::string(69, 'x') +
                  "\u2026\n"
                  "\r\x1b[1A\x1b[J");
}

TEST(LiveAreaTest, KeepsReadingTheTerminalsWidthWhenItsDescriptorIsRedirected) {
    int terminal = -1, side = -1;
    winsize size{};
    size.ws_col = 50;
    size.ws_row = 20;
    ASSERT_EQ(openpty(&side, &terminal, nullptr, nullptr, &size), 0);
    std::ostringstream out;
    {
        LiveArea area(out, terminal);
        EXPECT_EQ(area.width(), 50u);
        // As install's transaction does with descriptor 1; then a resize.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const int saved = dup(terminal);
        dup2(fds[1], terminal);
        size.ws_col = 44;
        ioctl(saved, TIOCSWINSZ, &size);
        // Raised by hand, since this pseudo-terminal need not be the test's controlling terminal.
        // The number held in terminal now leads to a pipe, which has no window size, so 44 can
        // only come from another descriptor for the terminal.
        std::raise(SIGWINCH);
        EXPECT_EQ(area.width(), 44u);
        dup2(saved, terminal);
        for (int fd : {fds[0], fds[1], saved}) close(fd);
    }
    close(terminal);
    close(side);
}

}  // namespace
}  // namespace sorvik
