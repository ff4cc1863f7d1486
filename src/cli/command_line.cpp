// Parsing the command line against the option table and the mode table;
// the help, usage and version texts.
#include "cli/command_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <sstream>

#include "modes/mode_table.h"
#include "common/events.h"
#include "rpm/signing_key.h"

namespace sorvik {
namespace {

// Several table rows may share one id, as "h" and "help" do, so the parser chooses what to do by
// id and never by the spelling that was typed.
enum class Opt { Help, Version, Mode, Pkgname, Pkgs, Isrepoerr, Eventfd, Loglevel, Importkey };

// An empty `help` keeps a row out of the usage and help texts, yet match_option still finds it.
// `shortest` also starts at 1 so that an empty name, as in "-=x", abbreviates nothing.
struct OptionSpec {
    Opt id;
    const char* name;     // spelled with one leading dash
    const char* metavar;  // empty for options without a value
    const char* help;
    // The shortest prefix that names it: an option added later takes no
    // abbreviation that named another before it (-i is -isrepoerr).
    std::size_t shortest = 1;
};

// Row order is the order of the usage and help texts. It does not decide between abbreviations:
// "-p" starts both pkgname and pkgs and is refused as ambiguous, whichever comes first.
const OptionSpec OPTIONS[] = {
    {Opt::Help, "h", "", "show this help message and exit"},
    {Opt::Help, "help", "", ""},  // lets -help and its prefixes work too; not listed
    {Opt::Version, "v", "", "show program's version number and exit"},
    {Opt::Mode, "mode", "MODE", "set installer mode."},
    {Opt::Pkgname, "pkgname", "PKGNAME", "set rpm package dir and name."},
    {Opt::Pkgs, "pkgs", "PKG_LIST", "set multipkg"},
    {Opt::Isrepoerr, "isrepoerr", "ISREPOERR",
     "if repo is not available. if it is true, the installer will work via rpm instead of dnf."},
    {Opt::Eventfd, "eventfd", "N",
     "also write what happens, one JSON object a line, to the open file descriptor N."},
    {Opt::Loglevel, "loglevel", "LEVEL",
     "the least severe log events written to N: error, warning, notice, info (the default) or "
     "debug."},
    {Opt::Importkey, "importkey", "FINGERPRINT",
     "install: import the signing key of this fingerprint, which a repository of the "
     "packages offers and the rpm database lacks (previewInstall's keysToImport lists such "
     "keys); once for each key.",
     2},
};

const char* DESCRIPTION = "Perform rpm install and more. Service for Veltora-rpm-installer";

// Collapses runs of white space and wraps to `width`, prefixing every line
// after the first with `indent` spaces.
std::string reflow(const std::string& text, std::size_t width, std::size_t indent,
                   std::size_t first_used = 0) {
    // `first_used` is the column the caller has already reached on the first line, so that line
    // wraps at the same right edge as the indented ones after it.
    std::istringstream words(text);
    std::string word, result;
    std::size_t used = first_used;
    bool line_empty = true;
    while (words >> word) {
        // The 1 is the space before the word: at width 20 with 14 columns used, a word of 5 still
        // fits and one of 6 wraps. A word too long for any line stays whole and overruns, since an
        // empty line is not broken again.
        if (!line_empty && used + 1 + word.size() > width) {
            result += '\n';
            result.append(indent, ' ');
            used = indent;
            line_empty = true;
        }
        if (!line_empty) {
            result += ' ';
            ++used;
        }
        result += word;
        used += word.size();
        line_empty = false;
    }
    return result;
}

// Gives "[-v]" for an option without a value, "[-mode MODE]" for one value and "[-pkgs PKG_LIST
// [PKG_LIST ...]]" for the list.
std::string option_usage(const OptionSpec& o) {
    std::string s = std::string("[-") + o.name;
    if (o.id == Opt::Pkgs) {
        s += std::string(" ") + o.metavar + " [" + o.metavar + " ...]";
    } else if (*o.metavar) {
        s += std::string(" ") + o.metavar;
    }
    return s + "]";
}

std::string usage_text(const std::string& prog, int columns) {
    std::string head = "usage: " + prog + " ";
    // The maximum is taken while both numbers are still int, so a tiny or negative `columns`
    // becomes 20 and does not wrap round to a huge unsigned width. 80 columns give 78.
    std::size_t width = std::max(columns - 2, 20);
    // Usage entries are wrapped whole, aligned after the program name.
    std::string line = head;
    std::string result;
    bool first = true;
    for (const auto& o : OPTIONS) {
        if (!*o.help) continue;
        std::string part = option_usage(o);
        // After a wrap `first` is true again: the new line already ends in its alignment spaces
        // (14 for "usage: sorvik "), so the entry needs no separator, and one too long for the
        // width is placed anyway without leaving a blank line.
        if (!first && line.size() + 1 + part.size() > width) {
            result += line + "\n";
            line = std::string(head.size(), ' ');
            first = true;
        }
        line += (first ? "" : " ") + part;
        first = false;
    }
    return result + line + "\n";
}

// One entry of a help list: the invocation, then its help re-flowed from
// column `help_col` (on the next line when the invocation reaches it).
void append_entry(std::string& text, std::string invocation, const char* help, std::size_t width,
                  std::size_t help_col) {
    // Two spaces at least must separate invocation and help. With the help at column 24, "
    // -isrepoerr ISREPOERR" (22 characters) keeps its help beside it, while "  -importkey
    // FINGERPRINT" (24) sends it to the next line.
    if (invocation.size() + 2 <= help_col) {
        invocation.resize(help_col, ' ');
        text += invocation;
    } else {
        text += invocation;
        text += '\n';
        text.append(help_col, ' ');
    }
    // `help_col` is passed twice: as the indent of the continuation lines and as the column where
    // the first line already stands.
    text += reflow(help, width, help_col, help_col);
    text += '\n';
}

std::string help_text(const std::string& prog, int columns) {
    std::size_t width = std::max(columns - 2, 20);
    // On a narrow terminal the help column moves left to half the width, so that the help keeps
    // room to wrap: 40 columns give a width of 38 and column 19.
    const std::size_t help_col = std::min<std::size_t>(24, width / 2);
    std::string text = usage_text(prog, columns);
    text += '\n';
    text += reflow(DESCRIPTION, width, 0);
    text += "\n\noptions:\n";
    for (const auto& o : OPTIONS) {
        if (!*o.help) continue;
        std::string invocation = std::string("  -") + o.name;
        // The double-dash spellings are not in the option table; parse_command_line compares them
        // as whole words, so they are added to the list by hand here.
        if (o.id == Opt::Help) invocation += ", --help";
        if (o.id == Opt::Version) invocation += ", --version";
        if (o.id == Opt::Pkgs) {
            invocation += std::string(" ") + o.metavar + " [" + o.metavar + " ...]";
        } else if (*o.metavar) {
            invocation += std::string(" ") + o.metavar;
        }
        append_entry(text, std::move(invocation), o.help, width, help_col);
    }
    text += "\nmodes:\n";
    for (const ModeRecord& m : mode_table())
        append_entry(text, std::string("  ") + m.keyword, m.help, width, help_col);
    text += '\n';
    text += reflow("example: " + prog + " -mode install -pkgname /pathto/rpm.rpm", width, 0);
    text += '\n';
    return text;
}

// What -h and -v print before the program ends.
ParseOutcome print_and_end(Opt id, const std::string& cmd_name, int columns) {
    // `args` stays empty, which tells main to print `output` and end with the default status 0
    // without running a mode.
    ParseOutcome outcome;
    outcome.output = id == Opt::Help ? help_text(cmd_name, columns)
                                     : std::string("sorvik") + TOOL_VERSION + "\n";
    return outcome;
}

// A separate word that starts with a dash is an option, never a value.
bool looks_like_option(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

// Thrown by the helpers below and by the parser itself, and caught at the end of
// parse_command_line, which turns it into the usage text, the message and status 2. It is no
// std::exception, so a handler for those would miss it.
struct Failure {
    std::string message;
};

// The descriptor -eventfd names: a decimal number, not one of the standard
// streams (the channel must not mix with the text), open for writing.
int event_descriptor(const std::string& value) {
    // from_chars skips no white space and takes no plus sign; it reports a number too large for
    // int as an error. Comparing `end` refuses trailing text such as "3x", and the sign test
    // refuses "-1".
    int fd = -1;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), fd);
    if (value.empty() || error != std::errc() || end != value.data() + value.size() || fd < 0)
        throw Failure{"argument -eventfd: invalid descriptor value: '" + value + "'"};
    if (fd <= 2)
        throw Failure{"argument -eventfd: descriptor " + value +
                      " is a standard stream; give one of its own"};
    if (!writable_descriptor(fd))
        throw Failure{"argument -eventfd: descriptor " + value + " is not open for writing"};
    return fd;
}

// The rank of the level -loglevel names.
int log_level(const std::string& value) {
    // A negative rank means the level is unknown. The choices in the message are read from
    // LOG_LEVELS, so a level added there shows up here too.
    const int rank = log_level_rank(value);
    if (rank >= 0) return rank;
    std::string choices;
    for (const char* level : LOG_LEVELS)
        choices += std::string(choices.empty() ? "" : ", ") + "'" + level + "'";
    throw Failure{"argument -loglevel: invalid choice: '" + value + "' (choose from " + choices +
                  ")"};
}

// The fingerprint -importkey names, as lower-case hex.
std::string key_fingerprint(const std::string& value) {
    if (auto fingerprint = normal_fingerprint(value)) return *fingerprint;
    throw Failure{"argument -importkey: invalid fingerprint: '" + value +
                  "' (40 or 64 hex digits)"};
}

// Finds the option that `name` (without its dash) spells or unambiguously abbreviates.
const OptionSpec& match_option(const std::string& name, const std::string& word) {
    // An exact name wins at once, so "-h" is not ambiguous with "help". Otherwise one prefix hit
    // must remain: "-i" gives isrepoerr because importkey needs two letters, "-im" gives
    // importkey, and "-pkg" fails with both of its candidates named.
    std::vector<const OptionSpec*> hits;
    for (const auto& o : OPTIONS) {
        if (name == o.name) return o;
        if (name.size() >= o.shortest && std::string_view(o.name).starts_with(name))
            hits.push_back(&o);
    }
    if (hits.size() == 1) return *hits.front();
    if (hits.empty()) throw Failure{"unrecognized arguments: " + word};
    std::string names;
    for (const auto* o : hits) names += std::string(names.empty() ? "" : ", ") + "-" + o->name;
    throw Failure{"ambiguous option: " + word + " could match " + names};
}

}  // namespace

// The result is more than a label for messages: parse_command_line compares it with
// READ_ONLY_COMMAND to decide which modes may run.
std::string command_name(const char* argv0) {
    std::string path = argv0 ? argv0 : "sorvik";
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int terminal_columns() {
    if (const char* env = std::getenv("COLUMNS")) {
        char* end = nullptr;
        long n = std::strtol(env, &end, 10);
        // $COLUMNS counts when the number reaches the end of the string and lies between 1 and
        // 9999; an empty value, "80x" or "0" falls through to the terminal's own width.
        if (end != env && *end == '\0' && n > 0 && n < 10000) return static_cast<int>(n);
    }
    winsize ws{};
    // The query fails when standard output is a pipe or a file, and a terminal may report 0
    // columns; both cases end in the default of 80.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

ParseOutcome parse_command_line(const std::string& cmd_name, const std::vector<std::string>& argv,
                                int columns) {
    Args args;
    try {
        // Words are handled strictly from left to right, and the first help, version or error ends
        // the parsing: "-h -bad" prints the help, "-bad -h" reports the error.
        for (std::size_t i = 0; i < argv.size(); ++i) {
            const std::string& word = argv[i];
            if (word == "--help" || word == "--version") {
                return print_and_end(word == "--help" ? Opt::Help : Opt::Version, cmd_name,
                                     columns);
            }
            // Options take their values by moving `i` forward, so a plain word seen here belongs
            // to none of them. A lone "-" is refused here too, though it can serve as a value.
            if (!looks_like_option(word) || word.starts_with("--")) {
                throw Failure{"unrecognized arguments: " + word};
            }
            std::string body = word.substr(1);
            std::optional<std::string> joined;
            // The split is at the first '=', so "-pkgname=/a=b.rpm" keeps "/a=b.rpm" whole. This
            // form is also the way to give a value that starts with a dash.
            if (auto eq = body.find('='); eq != std::string::npos) {
                joined = body.substr(eq + 1);
                body.resize(eq);
            }
            const OptionSpec& opt = match_option(body, word);
            std::string shown = std::string("-") + opt.name;
            if (opt.id == Opt::Help || opt.id == Opt::Version) {
                if (joined)
                    throw Failure{"argument " + shown + ": ignored explicit argument '" + *joined +
                                  "'"};
                return print_and_end(opt.id, cmd_name, columns);
            }
            if (opt.id == Opt::Pkgs) {
                std::vector<std::string> list;
                if (joined) list.push_back(*joined);
                // The list runs up to the next word that looks like an option. A joined value
                // comes first and does not end it: "-pkgs=a b c" gives a, b and c.
                while (i + 1 < argv.size() && !looks_like_option(argv[i + 1]))
                    list.push_back(argv[++i]);
                if (list.empty()) throw Failure{"argument -pkgs: expected at least one argument"};
                args.pkg_list = std::move(list);  // a later -pkgs replaces the earlier list
                continue;
            }
            std::string value;
            // Presence is what is tested, not content: "-mode=" sets an empty mode instead of
            // taking the next word.
            if (joined) {
                value = *joined;
            } else if (i + 1 < argv.size() && !looks_like_option(argv[i + 1])) {
                value = argv[++i];
            } else {
                throw Failure{"argument " + shown + ": expected one argument"};
            }
            // A repeated option replaces its earlier value, except -importkey, which collects.
            // Help, version and -pkgs have left the loop body before this point.
            switch (opt.id) {
                case Opt::Mode:
                    args.mode = value;
                    break;
                case Opt::Pkgname:
                    args.pkgname = value;
                    break;
                case Opt::Isrepoerr:
                    args.repo_error = value == "true";
                    break;
                case Opt::Eventfd:
                    args.event_fd = event_descriptor(value);
                    break;
                case Opt::Loglevel:
                    args.event_log_level = log_level(value);
                    break;
                case Opt::Importkey:
                    args.import_keys.push_back(key_fingerprint(value));
                    break;
                default:
                    break;
            }
        }
        // The mode is checked after the loop because options may come in any order. A missing or
        // unknown mode is no error here: it passes on to run_mode, which answers with a refusal
        // verdict, and main still ends with 0.
        const ModeRecord* mode = args.mode ? find_mode(*args.mode) : nullptr;
        if (mode && mode->effect == ModeEffect::Changes && cmd_name == READ_ONLY_COMMAND) {
            throw Failure{"mode " + *args.mode + " changes the installed packages; " + cmd_name +
                          " runs only the reports and the previews"};
        }
        // The functions in the mode table dereference `pkg_list` or `pkgname` without a test, so
        // the one their mode reads must be present by now. The other may be given as well and
        // raises no error.
        if (mode && (mode->input == ModeInput::PackageList ? !args.pkg_list : !args.pkgname)) {
            throw Failure{"the following arguments are required for mode " + *args.mode + ": " +
                          input_option(mode->input)};
        }
    } catch (const Failure& failure) {
        ParseOutcome outcome;
        outcome.exit_status = 2;
        outcome.error =
            usage_text(cmd_name, columns) + cmd_name + ": error: " + failure.message + "\n";
        return outcome;
    }
    ParseOutcome outcome;
    outcome.args = std::move(args);
    return outcome;
}

}  // namespace sorvik
