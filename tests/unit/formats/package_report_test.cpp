/*
 * Compares the package report with its expected text byte for byte, since the uneven spacing after
 * commas is part of the format. format_package_report takes the readable packages and the paths
 * that failed, and writes them as one JSON array with the failures last. The variant decides
 * whether the isRepoError key appears, and append_entry_installed writes the closing part of a
 * single entry.
 */
#include "formats/package_report.h"

#include <gtest/gtest.h>

namespace {

using sorvik::ReportEntry;
using sorvik::ReportVariant;

// The quotes in the summary, the line feed in the description and the trailing blank in "/bin/sh "
// are there on purpose: each has to be escaped, replaced or kept in the output.
ReportEntry demo() {
    // Initialised whole: member-by-member assignment trips GCC 12's false
    // -Wrestrict at -O3.
    return {.dir = "/tmp/demo-1.0-1.noarch.rpm",
            .name = "demo",
            .arch = "noarch",
            .summary = "A \"demo\" package",
            .version = "1.0",
            .release = "1",
            .license = "MIT",
            .description = "Line one\nLine two",
            .provide_items = {"demo 1.0-1"},
            .require_items = {"/bin/sh ", "rpmlib(CompressedFileNames) 3.0.4-1"},
            .installed_version_release = std::nullopt};
}

TEST(PackageReport, ReproducesTheDocumentedExample) {
    // Adjacent raw strings are joined into one, so a blank at the end of a piece counts. A failed
    // path gets only a name and a dir.
    const std::string expected =
        R"([{"name": "demo", "dir": "/tmp/demo-1.0-1.noarch.rpm", "arch": "noarch", )"
        R"("summary": "A \"demo\" package", "rpmVersionRelease": "1.0-1", )"
        R"("provides": ["demo 1.0-1"],"requires": ["/bin/sh ","rpmlib(CompressedFileNames) 3.0.4-1"],)"
        R"("license": "MIT", "description": "Line one Line two", "installed": "False", )"
        R"("installedVersionRelease": "None","isRepoError": true},)"
        R"({"name": "解析失败", "dir": "/tmp/broken.rpm"}])";
    EXPECT_EQ(
        sorvik::format_package_report({demo()}, {"/tmp/broken.rpm"}, ReportVariant::HeaderBased),
        expected);
}

TEST(PackageReport, RepoVariantInstalledAndEmptyLists) {
    ReportEntry e = demo();
    e.provide_items.clear();
    e.require_items.clear();
    // A value here turns "installed" into "True" and is printed as it stands; without one the
    // report says "False" and "None".
    e.installed_version_release = "0.9-3";
    const std::string text = sorvik::format_package_report({e}, {}, ReportVariant::RepoBased);
    EXPECT_NE(text.find(R"("provides": [],"requires": [],"license")"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(R"("installed": "True", "installedVersionRelease": "0.9-3"}])"))
        << text;
    // The repository variant must leave this key out altogether.
    EXPECT_EQ(text.find("isRepoError"), std::string::npos);
}

TEST(PackageReport, HeaderBasedWithTheRepositoriesReason) {
    std::string text;
    // In the reason a line feed is escaped as \n, unlike in the description, where it turns into a
    // space. The closing brace is written by this call as well.
    sorvik::append_entry_installed(text, std::nullopt, ReportVariant::HeaderBased, "a \"b\"\nc");
    EXPECT_EQ(text, R"("installed": "False", "installedVersionRelease": "None",)"
                    R"("isRepoError": true,"repoErrorReason": "a \"b\"\nc"})");
}

TEST(PackageReport, EmptyAndFailedOnly) {
    // With no packages and no failures the result is still a valid, empty array.
    EXPECT_EQ(sorvik::format_package_report({}, {}, ReportVariant::HeaderBased), "[]");
    EXPECT_EQ(sorvik::format_package_report({}, {"a", "b"}, ReportVariant::RepoBased),
              R"([{"name": "解析失败", "dir": "a"},{"name": "解析失败", "dir": "b"}])");
}

TEST(PackageReport, DescriptionLineFeedsBecomeSpacesAndCrIsEscaped) {
    ReportEntry e = demo();
    e.description = "one\r\ntwo\n\"three\"";
    e.summary = "back\\slash";
    const std::string text = sorvik::format_package_report({e}, {}, ReportVariant::HeaderBased);
    // "one\r\ntwo\n" becomes "one\r two ": the carriage return is escaped and each line feed
    // becomes one space.
    EXPECT_NE(text.find(R"("description": "one\r two \"three\"", )"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("summary": "back\\slash", )"), std::string::npos) << text;
}

TEST(PackageReport, PathsAreEscapedInDir) {
    ReportEntry e = demo();
    e.dir = "/tmp/a \"q\" \\ ä/-x.rpm";
    const std::string text =
        sorvik::format_package_report({e}, {"/tmp/\"bad\".rpm"}, ReportVariant::HeaderBased);
    // Quotes and backslashes are escaped, while the ä stays as its UTF-8 bytes. Failed paths get
    // the same escaping.
    EXPECT_NE(text.find(R"("dir": "/tmp/a \"q\" \\ ä/-x.rpm", )"), std::string::npos);
    EXPECT_NE(text.find(R"("dir": "/tmp/\"bad\".rpm"})"), std::string::npos);
}

}  // namespace
