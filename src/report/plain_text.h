// The run's text as a front end reads it through its pipe: plain lines on
// standard output, each out at once. (At a terminal, install shows its live
// display instead: dnf/display/live_text.h.)
#pragma once

#include <iosfwd>

#include "report/text_sink.h"

namespace sorvik {

class PlainText : public TextSink {
  public:
    // `log_lines`: the mode's text carries the log records (install's),
    // where standard output is a terminal (`at_terminal`) only those worth
    // a person's attention. The text goes to `out`, or when none is given
    // to standard output, whose C++ stream is made only once a line needs
    // it (standard_streams.h).
    PlainText(bool log_lines, bool at_terminal, std::ostream* out = nullptr);

    void line(std::string_view text) override;
    void raw(std::string_view text) override;
    void log(const LogRecord& record) override;
    void download_planned(const DownloadTally& tally) override;
    void file_entered(const DownloadTally& tally, std::size_t i) override;
    void download_progress(const DownloadTally& tally) override;
    void action(std::string_view word, std::string_view nevra, std::size_t n,
                std::size_t total) override;

  private:
    std::ostream& out();

    bool log_lines_, at_terminal_;
    std::ostream* out_;
    unsigned last_step_printed_ = 0;  // the last percentage line, in steps
};

}  // namespace sorvik
