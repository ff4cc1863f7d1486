/*
 * Reads transaction log records of the form "phase: P(S/R, path/name)" and tells which scriptlet
 * of which package started or failed. Two functions share that form: scriptlet_start_in accepts
 * phase 65536 and scriptlet_failure_in phase 32768, and each returns nothing for the other's
 * records or for malformed text. The tables below run both over installed and erased packages.
 */
#include "dnf/scriptlet_records.h"

#include <gtest/gtest.h>

namespace sorvik {
namespace {

TEST(ScriptletRecords, StartsAndOtherRecords) {
    struct Case {
        const char* message;
        const char* scriptlet;  // null: not a scriptlet's start
        const char* name;
        bool erased;
    };
    // The number before the slash selects the scriptlet, such as 1024 for %post and 1026 for
    // %postun. The name is what follows the last slash, so "(null)/old" gives old; a path of
    // (null) means the package is being erased. A name of (null) becomes an empty string. Without
    // a slash in the last part, or with a letter for the number, the record is refused.
    const Case cases[] = {
        {"phase: 65536(1024/0, /run/sorvik/12-0.rpm/demo)", "%post", "demo", false},
        {"phase: 65536(1023/0, /var/cache/sorvik/web/packages/a-1.0-1.noarch.rpm/a)", "%pre", "a",
         false},
        {"phase: 65536(1026/0, (null)/old)", "%postun", "old", true},
        {"phase: 65536(1151/0, (null)/(null))", "%pretrans", "", true},
        {"phase: 65536(1100/0, /x.rpm/t)", "%triggerin", "t", false},
        {"phase: 131072(1024/0, /x.rpm/demo)", nullptr, "", false},  // its end
        {"phase: 1(124/124, /x.rpm/demo)", nullptr, "", false},
        {"phase: 65536(1024/0, demo)", nullptr, "", false},
        {"phase: 65536(x/0, /x.rpm/demo)", nullptr, "", false},
        {"Running actual transaction", nullptr, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto start = scriptlet_start_in(c.message);
        // Presence is asserted first, because the checks further down dereference the result.
        ASSERT_EQ(start.has_value(), c.scriptlet != nullptr);
        if (!start) continue;
        EXPECT_EQ(start->scriptlet, c.scriptlet);
        EXPECT_EQ(start->name, c.name);
        EXPECT_EQ(start->erased, c.erased);
    }
}

TEST(ScriptletRecords, Failures) {
    struct Case {
        const char* message;
        const char* scriptlet;  // null: not a scriptlet's failure
        const char* name;
        bool erased;
        bool stopped;
    };
    // Erased and name are judged separately: "/x.rpm/(null)" has a path, so it is not an erasure,
    // yet its name is empty. In "1023/2" the 2 sets stopped, while "1024/0" is still reported as a
    // failure, only with stopped false.
    const Case cases[] = {
        // librpm's result for the package: failure (2) where the scriptlet
        // stops it, success (0) where librpm goes on.
        {"phase: 32768(1023/2, /run/sorvik/12-0.rpm/app)", "%pre", "app", false, true},
        {"phase: 32768(1024/0, /run/sorvik/12-0.rpm/app)", "%post", "app", false, false},
        {"phase: 32768(1025/2, (null)/old)", "%preun", "old", true, true},
        {"phase: 32768(1151/2, /x.rpm/(null))", "%pretrans", "", false, true},
        {"phase: 65536(1023/0, /x.rpm/app)", nullptr, "", false, false},  // its start
        {"phase: 32768(1023/2, app)", nullptr, "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto failure = scriptlet_failure_in(c.message);
        ASSERT_EQ(failure.has_value(), c.scriptlet != nullptr);
        if (!failure) continue;
        EXPECT_EQ(failure->scriptlet, c.scriptlet);
        EXPECT_EQ(failure->name, c.name);
        EXPECT_EQ(failure->erased, c.erased);
        EXPECT_EQ(failure->stopped, c.stopped);
    }
}

}  // namespace
}  // namespace sorvik
