// The live area at the bottom of a terminal, with lines printed above it.
#include "dnf/display/live_area.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string_view>

#include "dnf/display/terminal_text.h"

namespace sorvik {
namespace {

volatile std::sig_atomic_t g_resized = 0;

// Just sets the flag, which is all a signal handler needs to do here; `width()` reads the new size
// later, in normal flow.
void on_resize(int) { g_resized = 1; }

std::size_t read_width(int fd) {
    struct winsize size {};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace

LiveArea::LiveArea(std::ostream& out, int fd)
    : out_(out), fd_(fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1) {
    width_ = read_width(fd_.get());
    drawn_at_width_ = width_;
    // An editor's or a build tool's terminal would show the escape codes.
    const char* term = std::getenv("TERM");
    cursor_moves_ = !(term && std::string_view(term) == "dumb");
    struct sigaction action {};
    action.sa_handler = on_resize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, &previous_);
}

LiveArea::~LiveArea() {
    clear();
    sigaction(SIGWINCH, &previous_, nullptr);
}

std::size_t LiveArea::width() {
    if (g_resized) {
        // Reset before the size is read, so a resize that arrives in between sets it again and is
        // picked up by the next call.
        g_resized = 0;
        width_ = read_width(fd_.get());
    }
    return width_;
}

void LiveArea::erase(std::string& frame) {
    if (rows_.empty()) return;
    // Terminals that rewrap their lines on a resize spread a row drawn for a
    // wider screen over several lines: go up over all of them.
    const std::size_t now = width();
    // A row 100 columns wide on a screen now 40 wide counts as (100 + 39) / 40 = 3 lines. The
    // count relies on `draw` ending each row with a newline, which leaves the cursor just below
    // the last one.
    std::size_t lines = 0;
    for (std::size_t w : row_widths_)
        lines += (now < drawn_at_width_ && w > now) ? (w + now - 1) / now : 1;
    frame += "\r\x1b[" + std::to_string(lines) + "A\x1b[J";
}

void LiveArea::draw(std::string& frame) {
    const std::size_t usable = width() > 1 ? width() - 1 : 1;
    row_widths_.clear();
    for (std::string& row : rows_) {
        row = fit_columns(row, usable);
        row_widths_.push_back(display_width(row));
        frame += row;
        frame += '\n';
    }
    drawn_at_width_ = width();
}

void LiveArea::print(std::string_view line) {
    std::string frame;
    erase(frame);
    frame += line;
    frame += '\n';
    draw(frame);
    out_ << frame;
    out_.flush();
}

void LiveArea::show(const std::vector<std::string>& rows) {
    if (!cursor_moves_) return;
    std::string frame;
    erase(frame);
    rows_ = rows;
    draw(frame);
    out_ << frame;
    out_.flush();
}

void LiveArea::clear() {
    if (rows_.empty()) return;
    std::string frame;
    erase(frame);
    rows_.clear();
    row_widths_.clear();
    out_ << frame;
    out_.flush();
}

}  // namespace sorvik
