// The command line: options, help and version texts, and the parsed record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/args.h"

namespace sorvik {

// The project version CMake gives the build.
inline constexpr const char* TOOL_VERSION = SORVIK_VERSION;

// The name of the read-only entry: a link to sorvik (installed as
// LIBEXECDIR/sorvik/sorvik-read) that polkit lets the desktop's user run as
// root without a password, so it runs only the modes that change nothing.
// Through pkexec the name is trustworthy: argv[0] is the path that polkit's
// action names.
inline constexpr const char* READ_ONLY_COMMAND = "sorvik-read";

// What parsing decided: run a mode with `args`, or print and end now with
// `exit_status` (help and version go to standard output and end with 0;
// command-line errors go to standard error and end with 2).
struct ParseOutcome {
    std::optional<Args> args;
    int exit_status = 0;
    std::string output;
    std::string error;
};

// Base name of the program's own file, as given in argv[0].
std::string command_name(const char* argv0);

// Parses argv (without argv[0]). `columns` is the width the help text is
// wrapped to.
ParseOutcome parse_command_line(const std::string& cmd_name, const std::vector<std::string>& argv,
                                int columns);

// Help text wrap width: $COLUMNS, else the terminal's width, else 80.
int terminal_columns();

}  // namespace sorvik
