/*
 * Checks how configuration files are read and how protected packages turn into removal problems.
 * The file tests build real files, links and a fifo in a directory of their own, then check the
 * text, the error and the missing flag of the FileText they get back. The protection tests need no
 * files: they fill a RemovalProtection by hand and compare the resulting list of problems.
 */
#include "rpm/protected_packages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Gives each test a fresh directory, made before its body and removed after it, so names such as
// "a.conf" can't clash between tests.
class ReadConfigFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // An array, not a pointer to the literal, because mkdtemp writes the final name over the
        // X's.
        char pattern[] = "/tmp/sorvik-config-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // remove_all deletes symlinks themselves and does not follow them, so the links into /proc and
    // /dev made below leave their targets alone.
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST_F(ReadConfigFile, ReadsARegularFile) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // it is read.
    std::ofstream(path("a.conf")) << "guard\n";
    const sorvik::FileText file = sorvik::read_config_file(path("a.conf"));
    ASSERT_TRUE(file.text);
    EXPECT_EQ(*file.text, "guard\n");
}

TEST_F(ReadConfigFile, RefusesWhatIsNoFileToRead) {
    fs::create_directory(path("dir.conf"));
    ASSERT_EQ(mkfifo(path("fifo.conf").c_str(), 0600), 0);  // would block an open
    fs::create_symlink("/nonexistent", path("dangling.conf"));
    fs::create_symlink("/proc/self/status", path("proc.conf"));
    {
        // Sparse: the size alone refuses it.
        std::ofstream big(path("big.conf"));
        big.close();
        // One byte past the limit, the smallest size that must be refused.
        fs::resize_file(path("big.conf"), sorvik::CONFIG_FILE_LIMIT + 1);
    }
    struct Case {
        const char* name;
        const char* error;
        // True only where nothing is found at the path, which covers a dangling link as well as an
        // absent name. A file that exists but is refused must not pass for a missing one.
        bool missing;
    } cases[] = {
        {"dir.conf", "is a directory", false},
        {"fifo.conf", "not a regular file", false},
        {"dangling.conf", "No such file or directory", true},
        {"nothing.conf", "No such file or directory", true},
        {"proc.conf", "a kernel interface file (below /proc, /sys or the like)", false},
        {"big.conf", "larger than 1 MiB", false},
    };
    for (const Case& c : cases) {
        const sorvik::FileText file = sorvik::read_config_file(path(c.name));
        EXPECT_FALSE(file.text) << c.name;
        EXPECT_EQ(file.error, c.error) << c.name;
        EXPECT_EQ(file.missing, c.missing) << c.name;
    }
}

TEST_F(ReadConfigFile, ReadsDevNullAsEmpty) {
    // A file made empty by a link to /dev/null, as dnf reads it.
    fs::create_symlink("/dev/null", path("masked.conf"));
    const sorvik::FileText file = sorvik::read_config_file(path("masked.conf"));
    ASSERT_TRUE(file.text);
    EXPECT_EQ(*file.text, "");
    // Another character device, and one that never reaches an end: the exception for /dev/null
    // must not extend to devices in general.
    fs::create_symlink("/dev/zero", path("zero.conf"));
    EXPECT_EQ(sorvik::read_config_file(path("zero.conf")).error, "not a regular file");
}

TEST(ProtectionProblems, OneLinePerProtectedPackage) {
    sorvik::RemovalProtection protection;
    // A default RemovalProtection lists no packages and has no unknown text, so nothing stands in
    // the way of the removal.
    EXPECT_TRUE(sorvik::protection_problems("guard", protection).empty());
    protection.packages = {{"guard-1.0-1.noarch", "listed in /etc/dnf/protected.d/g.conf"},
                           {"guard-2.0-1.noarch", "listed in /etc/dnf/protected.d/g.conf"}};
    const std::vector<sorvik::Problem> expected{
        {sorvik::ProblemKind::Protected,
         "cannot remove guard: guard-1.0-1.noarch is protected (listed in "
         "/etc/dnf/protected.d/g.conf)"},
        {sorvik::ProblemKind::Protected,
         "cannot remove guard: guard-2.0-1.noarch is protected (listed in "
         "/etc/dnf/protected.d/g.conf)"}};
    EXPECT_EQ(sorvik::protection_problems("guard", protection), expected);

    sorvik::RemovalProtection unknown;
    // The package list is empty here too, yet a problem is expected: when the protected set can't
    // be determined, the removal is refused, not allowed.
    unknown.unknown = "/etc/dnf/dnf.conf: line 2: missing '='";
    EXPECT_EQ(sorvik::protection_problems("guard", unknown),
              (std::vector<sorvik::Problem>{
                  {sorvik::ProblemKind::Protected,
                   "cannot remove guard: cannot tell which packages are protected: "
                   "/etc/dnf/dnf.conf: line 2: missing '='"}}));
}

}  // namespace
