#include "process_setup.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using Env = std::vector<std::string>;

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
    EXPECT_EQ(sorvik::kept_environment(caller),
              (Env{"LANG=de_DE.UTF-8", "LC_ALL=C.UTF-8", "LANGUAGE=de:en", "TERM=xterm-256color",
                   "COLUMNS=120", "http_proxy=http://p:3128", "HTTPS_PROXY=http://p:3128",
                   "no_proxy=localhost"}));
}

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
    EXPECT_EQ(sorvik::kept_environment({"LANG=/tmp/x", "LANG=C"}), Env{});
}

TEST(HomeInPasswd, FirstLineOfTheUserWins) {
    struct Case {
        const char* passwd;
        unsigned uid;
        std::optional<std::string> home;
    };
    const Case cases[] = {
        {"root:x:0:0:root:/root:/bin/bash\nbin:x:1:1::/bin:/sbin/nologin\n", 0, "/root"},
        {"root:x:0:0:root:/root:/bin/bash\nbin:x:1:1::/bin:/sbin/nologin\n", 1, "/bin"},
        {"root:x:0:0:root:/root:/bin/bash\n", 1000, std::nullopt},
        // The first of two lines for one uid, as the C library reads it.
        {"toor:x:0:0::/toor:/bin/sh\nroot:x:0:0::/root:/bin/sh", 0, "/toor"},
        // NIS lines are no entries; a uid must be the whole field.
        {"+root:x:0:0::/nis:/bin/sh\n-x:x:0:0::/no:\nroot:x:0:0::/root:", 0, "/root"},
        {"a:x:00x:0::/a:\nb:x::0::/b:\nc:x:0:0::/c", 0, "/c"},
        {"a:x:4294967296:0::/a:\n", 0, std::nullopt},
        // An empty home is "/", as with the library's lookup; short lines are skipped.
        {"root:x:0:0:::/bin/sh\n", 0, "/"},
        {"root:x:0\nroot:x:0:0:root\nroot:x:0:0:root:/root", 0, "/root"},
        {"", 0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sorvik::home_in_passwd(c.passwd, c.uid), c.home) << c.passwd << " uid " << c.uid;
}

TEST(OwnEnvironment, RootsHomeAndTheSystemsPath) {
    EXPECT_EQ(sorvik::own_environment("/root"),
              (Env{"HOME=/root", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"}));
}

}  // namespace
