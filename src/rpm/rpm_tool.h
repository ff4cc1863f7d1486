// Running the system's rpm program: every mode that hands work to rpm goes
// through run_rpm_tool, so the child always gets the same environment and
// its operands are always passed the same safe way. A package file is never
// given to rpm as a path: it gets /proc/self/fd/N (package_file.h), which
// holds nothing rpm would split or expand as a glob.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "common/output_relay.h"

namespace sorvik {

// Where the child's standard output and error go, each passed on line by
// line as the child writes it (output_relay.h).
struct ToolOutput {
    LineSink out, err;
    TextForm form = TextForm::AsWritten;
};

struct ToolRun {
    bool started = false;  // false: the program could not be started at all
    int wait_status = 0;   // as waitpid reported it when started; -1 if the wait failed
    // Reading stopped, after the child had ended, with its output still
    // held open by a process it left behind (output_relay.h).
    bool cut_off = false;

    // Started, exited by itself, and with status 0.
    bool succeeded() const;
};

// The environment the child gets: LANG=en_US.UTF-8, and sorvik's own HOME
// (root's, set at start: process_setup.h), so that rpm reads the same
// ~/.rpmmacros as sorvik's own librpm and both mean the same database.
std::vector<std::string> child_environment();

// The rpm program at its fixed absolute path: /usr/bin/rpm, else /bin/rpm.
// Neither PATH nor the current directory may choose what runs as root.
std::string rpm_program_path();

// Runs `program` with `args` (each one argument, no shell), the environment
// of child_environment(), standard input inherited, and waits for it; its
// output goes where `output` says. `out` and the standard streams are
// flushed first so that what we printed comes before the child's output.
// When the program cannot be started, one line saying so goes to `out`; when
// its output had to be cut off, a warning saying so goes to standard error.
// A termination signal that comes while the child runs is passed on to it
// and recorded (termination.h); the wait goes on until the child has ended,
// so the caller can still give its verdict before calling
// end_if_termination_requested.
ToolRun run_program(std::ostream& out, const std::string& program,
                    const std::vector<std::string>& args, const ToolOutput& output,
                    const std::optional<PathShown>& path_shown = std::nullopt);

// run_program with the system's rpm.
ToolRun run_rpm_tool(std::ostream& out, const std::vector<std::string>& args,
                     const ToolOutput& output,
                     const std::optional<PathShown>& path_shown = std::nullopt);

}  // namespace sorvik
