// The live area at the bottom of a terminal (changes/live_area).
#include "changes/live_area.h"

#include <gtest/gtest.h>

#include <sstream>

namespace sorvik {
namespace {

TEST(LiveAreaTest, PrintsAboveTheRowsAndKeepsOneCopy) {
    std::ostringstream out;
    {
        LiveArea area(out, -1);  // not a terminal: 80 columns
        EXPECT_EQ(area.width(), 80u);
        area.print("first");
        area.show({"row one", "row two"});
        area.print("a record");
        area.show({"only row " + std::string(100, 'x')});
    }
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

}  // namespace
}  // namespace sorvik
