// sorvik: the command-line back end of a graphical RPM package installer.
// One run does one mode; verdicts are printed, never given as exit status.
#include <unistd.h>

#include "cli/command_line.h"
#include "cli/process_setup.h"
#include "cli/runner.h"
#include "common/standard_streams.h"

int main(int argc, char** argv) {
    // Before anything reads the environment: the caller's must not reach
    // what sorvik runs as root.
    sorvik::set_up_process();
    const std::string cmd_name = sorvik::command_name(argc > 0 ? argv[0] : nullptr);
    // The words are copied only for the parsing (a list of thousands of files
    // is held once, in the parsed arguments).
    sorvik::ParseOutcome parsed = sorvik::parse_command_line(
        cmd_name, std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc),
        sorvik::terminal_columns());
    if (!parsed.args) {
        sorvik::write_all(STDOUT_FILENO, parsed.output);
        sorvik::write_all(STDERR_FILENO, parsed.error);
        return parsed.exit_status;
    }

    sorvik::run_mode(*parsed.args);
    sorvik::flush_standard_streams();
    return 0;
}
