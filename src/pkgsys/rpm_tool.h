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

namespace sorvik {

enum class ToolOutput {
    Captured,  // both streams are collected and returned as text
    // Both streams are passed on as the child writes them (standard output to
    // the caller's stream, standard error to ours), and a stream the child
    // left in the middle of a line is ended, so our next line stands alone.
    Relayed,
};

// A file handed to the child under another name (/proc/self/fd/N): wherever
// the child's relayed or captured output says `handed`, `shown` is written.
struct PathShown {
    std::string handed, shown;
};

struct ToolRun {
    bool started = false;  // false: the program could not be started at all
    int wait_status = 0;   // as waitpid reported it when started; -1 if the wait failed
    // Captured mode only: the child's streams as UTF-8 text (invalid bytes
    // become U+FFFD) with CR LF and lone CR turned into LF.
    std::string out, err;

    // Started, exited by itself, and with status 0.
    bool succeeded() const;
};

// The rpm program at its fixed absolute path: /usr/bin/rpm, else /bin/rpm.
// Neither PATH nor the current directory may choose what runs as root.
std::string rpm_program_path();

// Runs `program` with `args` (each one argument, no shell), environment
// exactly LANG=en_US.UTF-8, standard input inherited, and waits for it.
// `out`, std::cout and std::cerr are flushed first so that what we printed
// comes before the child's output. When the program cannot be started, one
// line saying so goes to `out`. A termination signal that comes while the
// child runs is passed on to it and recorded (termination.h); the wait goes
// on until the child has ended, so the caller can still give its verdict
// before calling end_if_termination_requested.
ToolRun run_program(std::ostream& out, const std::string& program,
                    const std::vector<std::string>& args, ToolOutput mode,
                    const std::optional<PathShown>& path_shown = std::nullopt);

// run_program with the system's rpm.
ToolRun run_rpm_tool(std::ostream& out, const std::vector<std::string>& args, ToolOutput mode,
                     const std::optional<PathShown>& path_shown = std::nullopt);

}  // namespace sorvik
