// A terminal's bottom rows kept for a live display: whatever else is printed
// goes above them (the rows are erased, the line printed, the rows drawn
// again), so exactly one copy of the display is on the screen at any time.
#pragma once

#include <csignal>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"

namespace sorvik {

class LiveArea {
  public:
    // Draws on `out`, a terminal whose size is read from descriptor `fd`.
    // Watches for the terminal's resizing while alive.
    LiveArea(std::ostream& out, int fd);
    // Erases the rows.
    ~LiveArea();
    LiveArea(const LiveArea&) = delete;
    LiveArea& operator=(const LiveArea&) = delete;

    // The terminal's width in columns, read again after a resize; 80 when
    // it cannot be read. A row may use one column less than this: a row
    // that fills the last column wraps on some terminals.
    std::size_t width();

    // One line above the rows, flushed.
    void print(std::string_view line);

    // Replaces the rows (each cut to width() - 1 columns) and draws them;
    // on a terminal that cannot move its cursor (TERM=dumb) there are none:
    // only the lines printed above them show.
    void show(const std::vector<std::string>& rows);

    // Erases the rows; the next print() goes where they were.
    void clear();

  private:
    void erase(std::string& frame);
    void draw(std::string& frame);

    std::ostream& out_;
    bool cursor_moves_ = true;
    // The terminal, held through a descriptor of the area's own: install's
    // transaction points descriptor 1 at a pipe (output_capture.h).
    UniqueFd fd_;
    std::size_t width_ = 80;
    std::vector<std::string> rows_;        // as last drawn
    std::vector<std::size_t> row_widths_;  // their columns, for a resize
    std::size_t drawn_at_width_ = 80;
    struct sigaction previous_ {};
};

}  // namespace sorvik
