// The pipe's text (report/plain_text), driven through a Reporter: install's
// download and action lines, and which log records show.
#include "report/plain_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "report/reporter.h"

namespace sorvik {
namespace {

TEST(PlainTextTest, DownloadLinesForAPipe) {
    std::ostringstream out;
    PlainText text(true, false, &out);
    Reporter report(text);
    report.download_planned({{"a-1-1.noarch", 2048}, {"b-2-1.x86_64", 100}});
    report.download_started(0);
    report.download_started(1);
    report.download_started(1);  // repeated hints print once
    // A line is printed only when a new ten is reached, rounded down: 3 and 9 print nothing, 10
    // prints 10%, 12 nothing, 35 prints 30% with 20% skipped, and 99 prints 90%.
    for (unsigned percent : {3u, 9u, 10u, 12u, 35u, 99u})
        report.download_progress(percent, {20, 1});
    // Finished in the reverse of the planned order: the lines follow the calls, not the list.
    report.download_done(1);
    report.download_done(0);
    report.download_progress(100, {2048, 100});
    report.download_ended();
    // The total is 2048 + 100 = 2148 bytes, about 2.1 KiB.
    EXPECT_EQ(out.str(),
              "Downloading 2 packages, 2.1 KiB in total\n"
              "Downloading a-1-1.noarch (2.0 KiB)\n"
              "Downloading b-2-1.x86_64 (100 B)\n"
              "Download progress: 10%\n"
              "Download progress: 30%\n"
              "Download progress: 90%\n"
              "Downloaded b-2-1.x86_64 (100 B)\n"
              "Downloaded a-1-1.noarch (2.0 KiB)\n"
              "Download progress: 100%\n");
}

TEST(PlainTextTest, NothingToDownload) {
    std::ostringstream out;
    PlainText text(true, false, &out);
    Reporter report(text);
    report.download_planned({});
    // With an empty plan the closing 100 percent must add no line.
    report.download_progress(100, {});
    EXPECT_EQ(out.str(), "Nothing to download\n");
}

TEST(PlainTextTest, ActionLinesNameThePackageOnOneLine) {
    std::ostringstream out;
    PlainText text(false, false, &out);
    Reporter report(text);
    // A line break in a package name is shown as \n, so the name can't forge a second line of
    // output. The line appears even though log_lines is false here.
    report.action("Installing", "evil\n-1-1.noarch", 1, 2);
    EXPECT_EQ(out.str(), "Installing evil\\n-1-1.noarch (1/2)\n");
}

// Log records show only where the mode's text carries them, and at a
// terminal only those that need attention.
TEST(PlainTextTest, LogRecordsWhereTheTextCarriesThem) {
    struct Case {
        bool log_lines, at_terminal;
        // The expected count: none without log_lines, both records in a pipe, and one at a
        // terminal.
        std::size_t lines;  // of the two records below
    } cases[] = {{false, false, 0}, {true, false, 2}, {true, true, 1}};
    for (const Case& c : cases) {
        std::ostringstream out;
        PlainText text(c.log_lines, c.at_terminal, &out);
        Reporter report(text);
        report.log("a record of sorvik's own");
        // The false argument marks the record that a terminal leaves out.
        report.log("a debugging detail", false);
        const std::string shown = out.str();
        // Counting line breaks gives the number of records, as each takes one line.
        EXPECT_EQ(static_cast<std::size_t>(std::count(shown.begin(), shown.end(), '\n')), c.lines)
            << shown;
        if (c.lines > 0) {
            // Checks the end of the line only; what stands before the " : " is left open.
            EXPECT_NE(shown.find(" : a record of sorvik's own\n"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace sorvik
