// The command line: options, help and version texts, and the parsed record.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace sorvik {

// The project version CMake gives the build.
inline constexpr const char* TOOL_VERSION = SORVIK_VERSION;

// The parsed command line. Every field is absent when its option was not given.
struct Args {
    std::optional<std::string> mode;
    std::optional<std::string> pkgname;
    std::optional<std::vector<std::string>> pkg_list;
    std::optional<std::string> isrepoerr;
};

// What parsing decided: run a mode with `args`, or end now with `exit_status`
// (help and version print and end with 0; command-line errors end with 2).
struct ParseOutcome {
    std::optional<Args> args;
    int exit_status = 0;
};

// Base name of the program's own file, as given in argv[0].
std::string command_name(const char* argv0);

// Parses argv (without argv[0]); help and version go to `out`, errors to `err`.
// `columns` is the width the help text is wrapped to.
ParseOutcome parse_command_line(const std::string& cmd_name, const std::vector<std::string>& argv,
                                std::ostream& out, std::ostream& err, int columns);

// Help text wrap width: $COLUMNS, else the terminal's width, else 80.
int terminal_columns();

}  // namespace sorvik
