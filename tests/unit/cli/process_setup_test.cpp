/*
 * Checks the functions that decide which environment the program runs with. The caller's variables
 * go through a filter that passes a fixed set of names with acceptable values, while HOME and PATH
 * are built afresh from the password entry and a constant. The functions take and return plain
 * lists, so nothing here changes the environment of the test process.
 */
#include "cli/process_setup.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using Env = std::vector<std::string>;

// The filter works from a list of names to keep, not to drop: LC_FOO and LINES go although they
// look like their kept neighbours.
TEST(KeptEnvironment, OnlyTheDocumentedVariables) {
    const Env caller = {
        "HOME=/home/user",
        "PATH=/home/user/bin",
        "LD_PRELOAD=/tmp/x.so",
        "BASH_ENV=/tmp/b",
        "RPM_CONFIGDIR=/tmp",
        "TMPDIR=/tmp/mine",
        "LANG=de_DE.UTF-8",
        "LC_ALL=C.UTF-8",
        "LANGUAGE=de:en",
        "LC_FOO=x",
        "TERM=xterm-256color",
        "COLUMNS=120",
        "http_proxy=http://p:3128",
        "HTTP_PROXY=http://evil",
        "HTTPS_PROXY=http://p:3128",
        "no_proxy=localhost",
        "LINES=40",
    };
    // Kept items stay in the caller's order. Case matters too: http_proxy passes and HTTP_PROXY
    // doesn't, although HTTPS_PROXY does.
    EXPECT_EQ(sorvik::kept_environment(caller),
              (Env{"LANG=de_DE.UTF-8", "LC_ALL=C.UTF-8", "LANGUAGE=de:en", "TERM=xterm-256color",
                   "COLUMNS=120", "http_proxy=http://p:3128", "HTTPS_PROXY=http://p:3128",
                   "no_proxy=localhost"}));
}

// A kept name is not enough, the value must fit as well: COLUMNS=80x and an empty COLUMNS are
// dropped whole, not shortened or set to a default.
TEST(KeptEnvironment, ValuesThatNamePathsOrAreNoNumber) {
    // A locale or terminal name with a '/' would load data from that path.
    EXPECT_EQ(
        sorvik::kept_environment({"LANG=/home/user/loc", "LC_MESSAGES=../../tmp/x",
                                  "TERM=../../tmp/t", "COLUMNS=80x", "COLUMNS=", "LC_TIME=C"}),
        (Env{"LC_TIME=C"}));
}

TEST(KeptEnvironment, FirstOfTwoAndMalformedItems) {
    // getenv finds the first; a second must not slip past the checks.
    EXPECT_EQ(sorvik::kept_environment({"LANG=C", "LANG=/tmp/x", "noequals", "=x"}),
              (Env{"LANG=C"}));
    // The rejected first LANG still uses up the name, so the good second one is not taken in its
    // place and the result is empty.
    EXPECT_EQ(sorvik::kept_environment({"LANG=/tmp/x", "LANG=C"}), Env{});
}

// An absolute path comes back byte for byte, with spaces and a trailing slash; anything else
// becomes "/".
TEST(HomeFromPasswordEntry, AnAbsolutePathOrTheRoot) {
    EXPECT_EQ(sorvik::home_from_password_entry("/root"), "/root");
    EXPECT_EQ(sorvik::home_from_password_entry("/srv/home of root/"), "/srv/home of root/");
    // librpm would read ./rel/.rpmmacros from the caller's working directory.
    for (const char* home : {"", "rel", "./root", "~root"})
        EXPECT_EQ(sorvik::home_from_password_entry(home), "/") << home;
    // A null pointer, as from a password entry without a home, is handled like an empty string.
    EXPECT_EQ(sorvik::home_from_password_entry(nullptr), "/");
}

// The whole list is compared, so nothing may be added to these two variables unnoticed.
TEST(OwnEnvironment, RootsHomeAndTheSystemsPath) {
    EXPECT_EQ(sorvik::own_environment("/root"),
              (Env{"HOME=/root", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"}));
}

}  // namespace
