/*
 * Runs read_protected_list on an in-memory system and checks the names it collects, where they
 * came from, the running-kernel flag and the error texts. A test fills the files of a System,
 * System::read passes them on as a FileSource, and names() or error() reduces the returned variant
 * to something easy to compare. The source refers to the System's map instead of copying it, so a
 * test can change a file between two reads and the second read sees the change.
 */
#include "common/protected_list.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using sorvik::FileSource;
using sorvik::FileText;
using sorvik::ProtectedBy;
using sorvik::ProtectedList;
using sorvik::ProtectedListError;

FileText text(std::string content) {
    FileText file;
    file.text = std::move(content);
    return file;
}

// Leaves the missing flag alone, so such a file counts as there but unreadable, even when the
// reason given is "No such file or directory". The lookup in System::source sets the flag itself
// for a path that is not in the map.
FileText failing(std::string why) {
    FileText file;
    file.error = std::move(why);
    return file;
}

// A system's files in memory; a pattern lists the files of its directory.
struct System {
    std::map<std::string, FileText> files;

    // Both callables hold this, so the source must not be used after the System is gone.
    FileSource source() const {
        return FileSource{[this](const std::string& pattern) {
                              std::vector<std::string> paths;
                              const std::string dir = pattern.substr(0, pattern.rfind('/') + 1);
                              for (const auto& [path, file] : files)
                                  if (path.rfind(dir, 0) == 0) paths.push_back(path);
                              return paths;
                          },
                          [this](const std::string& path) {
                              auto found = files.find(path);
                              if (found != files.end()) return found->second;
                              FileText missing = failing("No such file or directory");
                              missing.missing = true;
                              return missing;
                          }};
    }

    std::variant<ProtectedList, ProtectedListError> read() const {
        return sorvik::read_protected_list(source());
    }
};

// Keeps the list's order, which the tests compare too. On an error it records a failure and
// returns no names, so a test that expects an empty list still fails.
std::vector<std::string> names(const std::variant<ProtectedList, ProtectedListError>& read) {
    const auto* list = std::get_if<ProtectedList>(&read);
    if (!list) {
        ADD_FAILURE() << std::get<ProtectedListError>(read).what;
        return {};
    }
    std::vector<std::string> words;
    for (const auto& entry : list->names) words.push_back(entry.name);
    return words;
}

// A read that succeeds gives a text that matches none of the expected errors, so the comparison
// fails without an exception.
std::string error(const std::variant<ProtectedList, ProtectedListError>& read) {
    const auto* failed = std::get_if<ProtectedListError>(&read);
    return failed ? failed->what : "(no error)";
}

using Names = std::vector<std::string>;

TEST(ReadProtectedList, WithoutDnfConfTheDefaultAndProtectedD) {
    System system{{{"/etc/dnf/protected.d/guard.conf", text("guard\n")},
                   {"/etc/yum/protected.d/old.conf", text("old\n")}}};
    const auto read = system.read();
    // The default comes first, then /etc/yum's file, then /etc/dnf's. The map would sort /etc/dnf
    // before /etc/yum, so this order comes from read_protected_list and not from the test's
    // source.
    EXPECT_EQ(names(read), (Names{"dnf", "old", "guard"}));
    const ProtectedList& list = std::get<ProtectedList>(read);
    EXPECT_TRUE(list.protect_running_kernel);
    ASSERT_NE(list.find("guard"), nullptr);
    EXPECT_EQ(list.find("guard")->by, ProtectedBy::File);
    EXPECT_EQ(list.find("guard")->file, "/etc/dnf/protected.d/guard.conf");
    EXPECT_EQ(list.find("dnf")->by, ProtectedBy::Default);
    // A name is found only whole; a mere prefix of one gives a null pointer.
    EXPECT_EQ(list.find("guar"), nullptr);
}

TEST(ReadProtectedList, DnfConfsListTakesThePlaceOfTheDefault) {
    System system{{{"/etc/dnf/protected.d/guard.conf", text("guard\n")},
                   {"/etc/dnf/dnf.conf", text("[main]\nprotected_packages=one, two\n")}}};
    const auto read = system.read();
    EXPECT_EQ(names(read), (Names{"one", "two"}));
    EXPECT_EQ(std::get<ProtectedList>(read).find("one")->by, ProtectedBy::MainConfig);

    system.files["/etc/dnf/dnf.conf"] =
        text("[main]\nprotected_packages=one glob:/etc/dnf/protected.d/*.conf\n");
    // guard is back only because the option names the glob itself; with a plain list, as above,
    // protected.d adds nothing.
    EXPECT_EQ(names(system.read()), (Names{"one", "guard"}));
    for (const char* nothing : {"", "None"}) {
        system.files["/etc/dnf/dnf.conf"] =
            text(std::string("[main]\nprotected_packages=") + nothing + "\n");
        // Either value empties the list altogether, so that not even dnf stays in it.
        EXPECT_EQ(names(system.read()), Names{}) << nothing;
    }
    // Only [main] counts, and only the option's own spelling.
    system.files["/etc/dnf/dnf.conf"] =
        text("[main]\nprotected-packages=x\n[repo]\nprotected_packages=y\n");
    EXPECT_EQ(names(system.read()), (Names{"dnf", "guard"}));
}

TEST(ReadProtectedList, ProtectRunningKernel) {
    System system;
    const auto kernel = [&](const char* value) {
        system.files["/etc/dnf/dnf.conf"] =
            text(std::string("[main]\nprotect_running_kernel=") + value + "\n");
        // std::get throws if the read gave an error, so a value that is no boolean must still
        // produce a list.
        return std::get<ProtectedList>(system.read()).protect_running_kernel;
    };
    EXPECT_FALSE(kernel("False"));
    EXPECT_FALSE(kernel("0"));
    EXPECT_TRUE(kernel("yes"));
    EXPECT_TRUE(kernel("maybe"));  // no boolean: dnf keeps the default
    EXPECT_TRUE(kernel(""));
}

TEST(ReadProtectedList, WhatCannotBeReadIsAnError) {
    struct Case {
        const char* what;
        std::map<std::string, FileText> files;
        std::string error;
    } cases[] = {
        {"a file of protected.d",
         {{"/etc/dnf/protected.d/x.conf", failing("not a regular file")}},
         "/etc/dnf/protected.d/x.conf: not a regular file"},
        // dnf resolves its default first, whatever dnf.conf says.
        {"a file of protected.d, with a list in dnf.conf",
         {{"/etc/dnf/protected.d/x.conf", failing("No such file or directory")},
          {"/etc/dnf/dnf.conf", text("[main]\nprotected_packages=one\n")}},
         "/etc/dnf/protected.d/x.conf: No such file or directory"},
        {"a file of dnf.conf's own list",
         {{"/etc/dnf/dnf.conf", text("[main]\nprotected_packages=glob:/srv/p/*\n")},
          {"/srv/p/big", failing("larger than 1 MiB")}},
         "/srv/p/big: larger than 1 MiB"},
        {"dnf.conf itself",
         {{"/etc/dnf/dnf.conf", failing("is a directory")}},
         "/etc/dnf/dnf.conf: is a directory"},
        {"dnf.conf not well formed",
         {{"/etc/dnf/dnf.conf", text("[main]\nbroken\n")}},
         "/etc/dnf/dnf.conf: line 2: missing '='"},
        {"a relative pattern",
         {{"/etc/dnf/dnf.conf", text("[main]\nprotected_packages=glob:p/*.conf\n")}},
         "glob:p/*.conf: not an absolute path"},
    };
    // The temporary System lives until the end of the whole expression, so the source that points
    // to it stays valid during the read.
    for (const Case& c : cases) EXPECT_EQ(error(System{c.files}.read()), c.error) << c.what;
}

}  // namespace
