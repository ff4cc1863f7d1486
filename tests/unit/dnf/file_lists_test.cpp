/*
 * Runs a table of package dependency strings through names_path_beyond_primary, to pin down which
 * of them name a file path that counts as beyond the primary metadata.
 */
#include "dnf/file_lists.h"

#include <gtest/gtest.h>

namespace {

// Paths below /etc/, paths with a bin or sbin directory and exactly /usr/lib/sendmail give false;
// sendmail.postfix, which only starts alike, gives true. In a dependency in parentheses, a path
// counts on either side of the "if".
TEST(FileLists, NeededOnlyForPathsPrimaryLeavesOut) {
    struct Case {
        const char* dependency;
        bool beyond_primary;
    } cases[] = {
        {"protobase", false},
        {"libc.so.6(GLIBC_2.34)(64bit)", false},
        {"/bin/sh", false},
        {"/usr/bin/python3", false},
        {"/usr/sbin/useradd", false},
        {"/usr/local/bin/tool", false},
        {"/etc/passwd", false},
        {"/etc", true},  // the directory itself is not below /etc
        {"/usr/lib/sendmail", false},
        {"/usr/lib/sendmail.postfix", true},
        {"/usr/share/doc/demo/README", true},
        {"/usr/lib64/libfoo.so.1", true},
        {"(/usr/share/x if demo)", true},
        {"(demo if /usr/share/x)", true},
        {"(demo or /usr/bin/demo)", false},
        {"(demo >= 1.0 with demo < 2.0)", false},
        {"config(demo) = 1.0-1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sorvik::names_path_beyond_primary(c.dependency), c.beyond_primary)
            << c.dependency;
}

}  // namespace
