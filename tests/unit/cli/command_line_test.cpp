/*
 * Exercises the command-line parser by handing it argument lists and checking the outcome it
 * returns: either parsed arguments, or text to print with an exit status. Most tests go through
 * one small helper that fixes the program name as "sorvik", while the read-only entry is tested by
 * calling the parser directly under another name. An outcome without arguments means nothing is to
 * be run, with status 0 for help and version and 2 for errors. The tests share no state; one opens
 * a pipe because the parser checks real descriptors. Expected messages and help phrases are
 * compared literally, so a change of wording in the parser has to be made here too.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

struct Parsed {
    sorvik::ParseOutcome outcome;
    std::string out, err;
};

// `argv` holds only what follows the program name. The name itself matters, because under
// "sorvik-read" the parser refuses some modes. The default of 80 columns is the width the help
// text is wrapped to.
Parsed parse(std::vector<std::string> argv, int columns = 80) {
    Parsed r{sorvik::parse_command_line("sorvik", argv, columns), "", ""};
    r.out = r.outcome.output;
    r.err = r.outcome.error;
    return r;
}

TEST(CommandLine, ParsesValuesPrefixesAndLists) {
    // -pkgs collects values until the next option, and "b c.rpm" stays one entry because arguments
    // are not split at spaces.
    Parsed r = parse({"-pkgs", "a.rpm", "b c.rpm", "-mode", "rpmreadrpm"});
    ASSERT_TRUE(r.outcome.args);
    EXPECT_EQ(*r.outcome.args->mode, "rpmreadrpm");
    EXPECT_EQ(*r.outcome.args->pkg_list, (std::vector<std::string>{"a.rpm", "b c.rpm"}));
    EXPECT_FALSE(r.outcome.args->pkgname);
    EXPECT_FALSE(r.outcome.args->repo_error);

    // Values may be attached with "=", and -pkgs goes on collecting after an attached first value.
    // -i and -m are accepted as shortened option names.
    r = parse({"-mode=rpmreadrpm", "-pkgs=x.rpm", "y.rpm", "-i", "true", "-m", "rpmreadrpm"});
    ASSERT_TRUE(r.outcome.args);
    EXPECT_EQ(*r.outcome.args->mode, "rpmreadrpm");
    EXPECT_EQ(*r.outcome.args->pkg_list, (std::vector<std::string>{"x.rpm", "y.rpm"}));
    EXPECT_TRUE(r.outcome.args->repo_error);

    // The later value wins; a later -pkgs replaces the list.
    r = parse({"-mod", "a", "-mode", "b", "-pkgs", "1", "2", "-pkgs", "3", "-pkgn=--eval=x"});
    ASSERT_TRUE(r.outcome.args);
    EXPECT_EQ(*r.outcome.args->mode, "b");
    EXPECT_EQ(*r.outcome.args->pkg_list, std::vector<std::string>{"3"});
    // Attaching with "=" is what lets a value begin with dashes. Given as a separate argument,
    // something like "-pkgname" after -mode is taken as the next option, as the error cases below
    // show.
    EXPECT_EQ(*r.outcome.args->pkgname, "--eval=x");
    EXPECT_TRUE(r.out.empty() && r.err.empty());

    // -isrepoerr counts only as exactly "true", and the later one wins.
    EXPECT_FALSE(parse({"-isrepoerr", "TRUE"}).outcome.args->repo_error);
    EXPECT_FALSE(parse({"-i", "true", "-i", "false"}).outcome.args->repo_error);

    // -loglevel: info unless given; the later one wins.
    EXPECT_EQ(parse({}).outcome.args->event_log_level, sorvik::log_level_rank("info"));
    // Levels are compared through log_level_rank, so the test does not depend on the numbers
    // behind the names.
    EXPECT_EQ(parse({"-l", "warning", "-loglevel=debug"}).outcome.args->event_log_level,
              sorvik::log_level_rank("debug"));

    // -importkey: each one kept, as lower-case hex; -i stays -isrepoerr.
    r = parse({"-importkey", "CD463E8F48DD955ADE6C40E25958310BA5F8C89A", "-i", "true",
               "-im=0x22849d2bb79471ac08a2681e448fec4fa7fe768a"});
    // The two keys differ in form on purpose: the first is upper case without a prefix, the second
    // has "0x" and comes through the shortened "-im=". Both end up as 40 plain lower-case digits,
    // in the order given.
    ASSERT_TRUE(r.outcome.args) << r.err;
    EXPECT_TRUE(r.outcome.args->repo_error);
    EXPECT_EQ(r.outcome.args->import_keys,
              (std::vector<std::string>{"cd463e8f48dd955ade6c40e25958310ba5f8c89a",
                                        "22849d2bb79471ac08a2681e448fec4fa7fe768a"}));
    EXPECT_TRUE(parse({}).outcome.args->import_keys.empty());
}

// Every case must yield no arguments, status 2, nothing on the output side, and an error text that
// starts with the usage.
TEST(CommandLine, ErrorsEndWithStatusTwo) {
    struct Case {
        std::vector<std::string> argv;
        // Looked for anywhere in the error text, so a case may give just the part that matters to
        // it. It also labels the case when a check fails.
        const char* message;
    };
    // Several cases sit on a boundary. "-pkg" fits two options and is refused, where "-pkgn" above
    // fits one. -mode takes a single value, so the word after it is left over. A descriptor has to
    // be digits to the end, which "3 " is not, and 99999999999 does not fit a 32-bit int, so it is
    // reported as invalid instead of wrapping. Fingerprints of 8 digits and the capital in "Debug"
    // are refused as well.
    const Case cases[] = {
        {{"-pkg", "x"}, "ambiguous option: -pkg could match -pkgname, -pkgs"},
        {{"-p", "x"}, "ambiguous option: -p could match -pkgname, -pkgs"},
        {{"-bogus"}, "unrecognized arguments: -bogus"},
        {{"--mode", "install"}, "unrecognized arguments: --mode"},
        {{"stray"}, "unrecognized arguments: stray"},
        {{"-mode", "x", "stray"}, "unrecognized arguments: stray"},
        {{"-mode"}, "argument -mode: expected one argument"},
        {{"-mode", "-pkgname", "x"}, "argument -mode: expected one argument"},
        {{"-pkgs", "-mode", "x"}, "argument -pkgs: expected at least one argument"},
        {{"-pkgs"}, "argument -pkgs: expected at least one argument"},
        {{"-mode", "install"}, "the following arguments are required for mode install: -pkgname"},
        {{"-mode", "rpminstallrpm", "-pkgs", "a"},
         "the following arguments are required for mode rpminstallrpm: -pkgname"},
        {{"-mode", "uninstallPkg"}, "required for mode uninstallPkg: -pkgname"},
        {{"-mode", "reinstallPkg"}, "required for mode reinstallPkg: -pkgname"},
        {{"-mode", "getMultiInfo", "-pkgname", "a"},
         "the following arguments are required for mode getMultiInfo: -pkgs"},
        {{"-mode", "rpmreadrpm"}, "required for mode rpmreadrpm: -pkgs"},
        {{"-eventfd"}, "argument -eventfd: expected one argument"},
        {{"-e", "x3"}, "argument -eventfd: invalid descriptor value: 'x3'"},
        {{"-e=3 "}, "argument -eventfd: invalid descriptor value: '3 '"},
        {{"-eventfd", "99999999999"}, "invalid descriptor value: '99999999999'"},
        {{"-eventfd", "1"}, "argument -eventfd: descriptor 1 is a standard stream"},
        {{"-eventfd", "1000000"}, "argument -eventfd: descriptor 1000000 is not open for writing"},
        {{"-loglevel"}, "argument -loglevel: expected one argument"},
        {{"-importkey"}, "argument -importkey: expected one argument"},
        {{"-importkey", "A5F8C89A"},
         "argument -importkey: invalid fingerprint: 'A5F8C89A' (40 or 64 hex digits)"},
        {{"-l", "Debug"},
         "argument -loglevel: invalid choice: 'Debug' (choose from 'error', 'warning', 'notice', "
         "'info', 'debug')"},
    };
    for (const auto& c : cases) {
        Parsed r = parse(c.argv);
        EXPECT_FALSE(r.outcome.args) << c.message;
        EXPECT_EQ(r.outcome.exit_status, 2) << c.message;
        EXPECT_TRUE(r.out.empty()) << c.message;
        EXPECT_TRUE(r.err.starts_with("usage: sorvik ")) << r.err;
        EXPECT_NE(r.err.find(std::string("sorvik: error: ") + ""), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// A pipe supplies one descriptor open only for writing and one open only for reading, which
// separates "open" from "open for writing".
TEST(CommandLine, EventDescriptorMustBeOpenForWriting) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string read_end = std::to_string(fds[0]), write_end = std::to_string(fds[1]);
    // The mode and its package list are given so that the required-argument check passes and the
    // descriptor alone decides the outcome.
    Parsed r = parse({"-mode", "rpmreadrpm", "-pkgs", "a.rpm", "-e", write_end});
    ASSERT_TRUE(r.outcome.args) << r.err;
    EXPECT_EQ(r.outcome.args->event_fd, fds[1]);
    r = parse({"-eventfd=" + read_end});
    // The read end is open, yet it is refused for its direction.
    EXPECT_EQ(r.outcome.exit_status, 2);
    EXPECT_NE(r.err.find("descriptor " + read_end + " is not open for writing"), std::string::npos)
        << r.err;
    // Closed last, since the parser looks at the descriptors while it runs and both must still be
    // open then.
    close(fds[0]);
    close(fds[1]);
}

// Mode names match by exact case. "install" without -pkgname is an error, but "Install" is simply
// not a known mode, so it has no required arguments and parses without a message.
TEST(CommandLine, UnknownModeAndCaseAreNotErrors) {
    for (const char* mode : {"Install", "", "whatever"}) {
        Parsed r = parse({"-mode", mode});
        ASSERT_TRUE(r.outcome.args) << mode;
        EXPECT_TRUE(r.err.empty());
    }
}

// Arguments are handled from left to right, so what follows -v is not looked at: neither the
// unknown -bogus nor the -pkgname that install lacks in the fourth list is reported.
TEST(CommandLine, VersionActsTheMomentItIsMet) {
    for (const auto& argv : std::vector<std::vector<std::string>>{
             {"-v"},
             {"--version"},
             {"-mode", "install", "-pkgname", "x.rpm", "-v"},
             {"-mode", "install", "--version", "-bogus"},
             {"-v", "-bogus"},
         }) {
        Parsed r = parse(argv);
        // No arguments although the status is 0: a caller has to test `args`, not the status, to
        // know whether there is something to run.
        EXPECT_FALSE(r.outcome.args);
        EXPECT_EQ(r.outcome.exit_status, 0);
        // The whole output is compared, with no space between name and version.
        EXPECT_EQ(r.out, "sorvik1.2.0\n");
        EXPECT_TRUE(r.err.empty());
    }
    // An error met before -v still wins.
    EXPECT_EQ(parse({"-bogus", "-v"}).outcome.exit_status, 2);
}

// "-he" shows that a shortened --help works with a single dash. Each phrase searched for has to
// lie on one line of the 80-column help, because a line break inside it would make the search
// fail.
TEST(CommandLine, HelpTextHasEveryPieceInOrder) {
    for (const auto& argv : std::vector<std::vector<std::string>>{{"-h"}, {"--help"}, {"-he"}}) {
        Parsed r = parse(argv);
        EXPECT_FALSE(r.outcome.args);
        EXPECT_EQ(r.outcome.exit_status, 0);
        const std::string& t = r.out;
        std::size_t usage = t.find("usage: sorvik [-h] [-v] [-mode MODE] [-pkgname PKGNAME]");
        EXPECT_EQ(usage, 0u);
        std::size_t pkgs = t.find("[-pkgs PKG_LIST [PKG_LIST ...]]");
        std::size_t desc =
            t.find("Perform rpm install and more. Service for Veltora-rpm-installer");
        std::size_t opts = t.find("set rpm package dir and name.");
        std::size_t example = t.find("example: sorvik -mode install -pkgname /pathto/rpm.rpm");
        ASSERT_NE(usage, std::string::npos) << t;
        ASSERT_NE(pkgs, std::string::npos) << t;
        // Rising positions prove the order: usage, description, options, example. The other
        // phrases are only checked for being there.
        EXPECT_LT(usage, desc);
        EXPECT_LT(desc, opts);
        EXPECT_LT(opts, example);
        EXPECT_NE(t.find("ISREPOERR"), std::string::npos);
        EXPECT_NE(t.find("  -importkey FINGERPRINT"), std::string::npos);
        EXPECT_NE(t.find("set multipkg"), std::string::npos);
        EXPECT_NE(t.find("set installer mode."), std::string::npos);
        EXPECT_NE(t.find("  -v, --version "), std::string::npos);
    }
}

TEST(CommandLine, HelpListsEveryModeOnALineOfItsOwn) {
    const std::string t = parse({"-h"}).out;
    // The marker is 8 characters long, which is the 8 in the slice below. The slice ends before
    // the section's last newline, and getline still returns that last line.
    const std::size_t start = t.find("\nmodes:\n");
    ASSERT_NE(start, std::string::npos) << t;
    // The section runs to the blank line before the example.
    std::istringstream section(t.substr(start + 8, t.find("\n\n", start + 1) - start - 8));
    std::vector<std::string> names;
    std::string line;
    while (std::getline(section, line)) {
        std::istringstream words(line);
        std::string name, first_word;
        // For a line that holds a name alone, the second read fails and first_word stays empty,
        // which the check below reports.
        words >> name >> first_word;
        // Demands an indent of exactly two spaces and a space after the name. A mode's help that
        // wrapped onto a second line would fail here too, as its continuation would be taken for a
        // mode.
        EXPECT_TRUE(line.starts_with("  " + name + " ")) << line;
        EXPECT_FALSE(first_word.empty()) << "no help on the mode's own line: " << line;
        names.push_back(name);
    }
    // Names and order must both match, so adding a mode to the help means adding it here at the
    // same place.
    EXPECT_EQ(names, (std::vector<std::string>{"getMultiInfo", "install", "uninstallPkg",
                                               "reinstallPkg", "rpmreadrpm", "rpminstallrpm",
                                               "previewInstall", "previewUninstall"}));
}

TEST(CommandLine, HelpIsWrappedToTheWidth) {
    // Widths on both sides of the default 80, so that the long help text breaks at different words
    // each time.
    for (int columns : {60, 80, 120, 200}) {
        Parsed r = parse({"-h"}, columns);
        std::istringstream lines(r.out);
        std::string line, joined;
        while (std::getline(lines, line)) {
            // size() counts bytes, which equals columns as long as the help is plain ASCII.
            EXPECT_LE(static_cast<int>(line.size()), columns) << line;
            // The space stands in for the line break, so words on either side of a wrap do not run
            // together.
            joined += line + " ";
        }
        // Re-flowed: the long help text survives word for word.
        std::string collapsed;
        // Runs of spaces shrink to one, which removes the indent of continuation lines. "via\n
        // rpm" is first joined as "via     rpm" and then becomes "via rpm", so the sentence can be
        // found whatever the width.
        for (char c : joined) {
            if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
            collapsed += c;
        }
        EXPECT_NE(collapsed.find("if repo is not available. if it is true, the installer will "
                                 "work via rpm instead of dnf."),
                  std::string::npos)
            << r.out;
    }
}

// The same parser serves both names, and the name passed in decides which modes are allowed. Four
// modes only report or preview and are accepted; the four that change installed packages are
// refused with status 2.
TEST(CommandLine, ReadOnlyEntryRunsOnlyTheModesThatRead) {
    struct Case {
        std::vector<std::string> argv;
        const char* refused_mode;  // null: runs under both names
    };
    const Case cases[] = {
        {{"-mode", "rpmreadrpm", "-pkgs", "a.rpm"}, nullptr},
        {{"-mode", "getMultiInfo", "-pkgs", "a.rpm"}, nullptr},
        {{"-mode", "previewInstall", "-pkgname", "a.rpm"}, nullptr},
        {{"-mode", "previewUninstall", "-pkgname", "a"}, nullptr},
        {{"-mode", "install", "-pkgname", "a.rpm"}, "install"},
        {{"-m=rpminstallrpm", "-pkgname", "a.rpm"}, "rpminstallrpm"},
        {{"-mode", "uninstallPkg", "-pkgname", "a"}, "uninstallPkg"},
        {{"-mode", "reinstallPkg", "-pkgname", "a.rpm"}, "reinstallPkg"},
        // The mode that runs is checked, not the first one given.
        {{"-mode=rpmreadrpm", "-pkgs", "a.rpm", "-mo", "install", "-pkgname", "a.rpm"}, "install"},
        // Refused before its missing input is reported.
        {{"-mode", "install"}, "install"},
    };
    for (const auto& c : cases) {
        // Called directly because parse() always uses the name "sorvik".
        const auto outcome = sorvik::parse_command_line("sorvik-read", c.argv, 80);
        if (!c.refused_mode) {
            EXPECT_TRUE(outcome.args) << outcome.error;
        } else {
            EXPECT_FALSE(outcome.args) << c.refused_mode;
            EXPECT_EQ(outcome.exit_status, 2);
            EXPECT_TRUE(outcome.error.starts_with("usage: sorvik-read ")) << outcome.error;
            EXPECT_NE(outcome.error.find(std::string("sorvik-read: error: mode ") + c.refused_mode +
                                         " changes the installed packages; sorvik-read runs only "
                                         "the reports and the previews\n"),
                      std::string::npos)
                << outcome.error;
        }
        // The same arguments have to parse under the ordinary name, which shows that the refusal
        // came from the name alone. The two-argument case is left out: "-mode install" lacks its
        // -pkgname and fails there for that reason.
        if (c.argv.size() > 2) {
            EXPECT_TRUE(parse(c.argv).outcome.args) << parse(c.argv).err;
        }
    }
    // No mode, or one that is none of the eight, runs nothing under either name.
    EXPECT_TRUE(sorvik::parse_command_line("sorvik-read", {"-mode", "Install"}, 80).args);
    // With no arguments at all there is no mode to refuse, so parsing succeeds.
    EXPECT_TRUE(sorvik::parse_command_line("sorvik-read", {}, 80).args);
}

// A path is cut down to what follows its last slash, and a bare name is unchanged. This is the
// form in which the tests above pass the name that selects the read-only behaviour.
TEST(CommandLine, CommandNameIsTheBaseName) {
    EXPECT_EQ(sorvik::command_name("/usr/bin/sorvik"), "sorvik");
    EXPECT_EQ(sorvik::command_name("sorvik"), "sorvik");
}

}  // namespace
