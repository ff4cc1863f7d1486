/*
 * Tests an ini reader (read_ini_section) and the parsing of option values: words, booleans and
 * lists with glob: entries. The reader and the list resolver return variants that hold either the
 * result or an error with its place. The list tests run on a map of paths instead of a disk:
 * memory_files wraps the map in a FileSource, whose first callable turns a pattern into paths and
 * whose second turns a path into text or an error.
 */
#include "common/dnf_conf_syntax.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using sorvik::FileSource;
using sorvik::FileText;
using sorvik::IniSection;
using sorvik::IniSyntaxError;
using sorvik::ListedWord;
using sorvik::ListError;

using Values = std::map<std::string, std::string, std::less<>>;

// A syntax error is recorded as a non-fatal failure and yields an empty map, so the caller's loop
// goes on to its remaining cases.
Values main_values(const std::string& text) {
    auto read = sorvik::read_ini_section(text, "main");
    const auto* section = std::get_if<IniSection>(&read);
    if (!section) {
        ADD_FAILURE() << "not read: " << std::get<IniSyntaxError>(read).what;
        return {};
    }
    return section->values;
}

// The values expected here are already trimmed, unquoted and joined. An indented line loses its
// indentation and is added after a line feed, so a, b and c on three lines become one value with
// two line feeds. Quotes go only when the same one stands at both ends, so "x' keeps its two.
TEST(ReadIniSection, ReadsValuesAsLibdnfHoldsThem) {
    struct Case {
        const char* what;
        std::string text;
        Values values;
    } cases[] = {
        {"plain", "[main]\nkey=value\n", {{"key", "value"}}},
        {"blanks around '=' and after the value",
         "[main]\nkey \t= \tvalue \t\r\n",
         {{"key", "value"}}},
        {"no final line feed", "[main]\nkey=value", {{"key", "value"}}},
        {"empty value", "[main]\nkey=\n", {{"key", ""}}},
        {"quoted whole",
         "[main]\na=\"x y\"\nb='z'\nc=\"x'\n",
         {{"a", "x y"}, {"b", "z"}, {"c", "\"x'"}}},
        {"comments in the first column", "# top\n[main]\n#a=1\n;b=2\nkey=v\n", {{"key", "v"}}},
        {"an indented line continues the value",
         "[main]\nkey=a\n  b\n\tc\nnext=1\n",
         {{"key", "a\nb\nc"}, {"next", "1"}}},
        {"an indented comment too", "[main]\nkey=a\n  # b\n", {{"key", "a\n# b"}}},
        {"a blank line inside a value, not at its end",
         "[main]\nkey=a\n \n  b\n \n",
         {{"key", "a\n\nb"}}},
        {"an empty line ends it", "[main]\nkey=a\n\n", {{"key", "a"}}},
        {"the last of a key given twice", "[main]\nkey=1\nkey=2\n", {{"key", "2"}}},
        {"a section given twice",
         "[main]\na=1\n[other]\na=9\nb=9\n[main]\nb=2\n",
         {{"a", "1"}, {"b", "2"}}},
        {"keys compared exactly", "[main]\nKey=1\nkey-x=2\n", {{"Key", "1"}, {"key-x", "2"}}},
        {"CR LF lines", "[main]\r\nkey=value\r\n", {{"key", "value"}}},
        {"a byte order mark", "\xEF\xBB\xBF[main]\nkey=value\n", {{"key", "value"}}},
        {"a comment after the section", "[main] # note\nkey=v\n", {{"key", "v"}}},
        {"libdnf's check of the section's line stops before its last character",
         "[main]x\nkey=v\n",
         {{"key", "v"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(main_values(c.text), c.values) << c.what;
}

TEST(ReadIniSection, TellsWhetherTheSectionIsThere) {
    auto without = sorvik::read_ini_section("[other]\na=1\n", "main");
    ASSERT_TRUE(std::holds_alternative<IniSection>(without));
    EXPECT_FALSE(std::get<IniSection>(without).present);
    // A section's name is not trimmed.
    auto spaced = sorvik::read_ini_section("[ main ]\na=1\n", "main");
    EXPECT_FALSE(std::get<IniSection>(spaced).present);
    // A header with no keys still counts as present, which tells an empty section from an absent
    // one.
    auto empty = sorvik::read_ini_section("[main]\n", "main");
    EXPECT_TRUE(std::get<IniSection>(empty).present);
}

TEST(ReadIniSection, RefusesWhatLibdnfRefuses) {
    struct Case {
        std::string text;
        std::size_t line;
        std::string what;
    } cases[] = {
        {"key=value\n", 1, "missing section header"},
        {"[main]\nkey\n", 2, "missing '='"},
        {"[main]\n=value\n", 2, "missing key"},
        {"[main]\n\n  indented\n", 3, "illegal continuation line"},
        {"[main\n", 1, "missing ']'"},
        {"[]\n", 1, "empty section name"},
        {"[main]xy\n", 1, "text after section"},
        // A fault in any section, not only in the one asked for.
        {"[main]\na=1\n[other]\nbroken\n", 4, "missing '='"},
    };
    for (const Case& c : cases) {
        auto read = sorvik::read_ini_section(c.text, "main");
        // ASSERT ends the whole test here, because std::get below would throw on the other
        // alternative.
        ASSERT_TRUE(std::holds_alternative<IniSyntaxError>(read)) << c.text;
        EXPECT_EQ(std::get<IniSyntaxError>(read).line, c.line) << c.text;
        EXPECT_EQ(std::get<IniSyntaxError>(read).what, c.what) << c.text;
    }
}

TEST(ListWords, SplitsAtSpacesCommasAndLineFeeds) {
    using Words = std::vector<std::string>;
    EXPECT_EQ(sorvik::list_words("a b,c\nd"), (Words{"a", "b", "c", "d"}));
    // A run of separators counts as one, so blank, comma, blank between a and b leaves no empty
    // word.
    EXPECT_EQ(sorvik::list_words("  a ,  b ,\n c"), (Words{"a", "b", "c"}));
    EXPECT_EQ(sorvik::list_words("a\tb"), (Words{"a\tb"}));  // not at tabs
    EXPECT_EQ(sorvik::list_words(""), Words{});
    EXPECT_EQ(sorvik::list_words("   "), Words{});
}

TEST(BoolValue, TakesLibdnfsWordsInAnyCase) {
    for (const char* word : {"1", "yes", "True", "ON"}) EXPECT_EQ(sorvik::bool_value(word), true);
    for (const char* word : {"0", "No", "false", "off"}) EXPECT_EQ(sorvik::bool_value(word), false);
    // These give no value rather than false: 2 is not taken as true for being nonzero, and a
    // leading blank is not trimmed.
    for (const char* word : {"", "2", "y", "enabled", " true"})
        EXPECT_EQ(sorvik::bool_value(word), std::nullopt) << word;
}

// Files in memory, globbed by exact directory: "/d/*.conf" lists every
// file and directory below /d/ whose name ends in .conf.
FileSource memory_files(std::map<std::string, FileText> files) {
    // Both callables capture their own copy of the map, so the source stays valid after the
    // parameter is gone.
    return FileSource{
        [files](const std::string& pattern) {
            std::vector<std::string> paths;
            const std::string dir = pattern.substr(0, pattern.rfind('/') + 1);
            // rfind with position 0 tests only for a prefix. The map iterates in path order, so
            // a.conf is listed before b.conf whatever order a test wrote them in.
            for (const auto& [path, text] : files)
                if (path.rfind(dir, 0) == 0 && path.find(".conf") != std::string::npos)
                    paths.push_back(path);
            return paths;
        },
        [files](const std::string& path) {
            auto found = files.find(path);
            if (found != files.end()) return found->second;
            FileText missing;
            missing.error = "No such file or directory";
            missing.missing = true;
            return missing;
        }};
}

FileText text(std::string content) {
    FileText file;
    file.text = std::move(content);
    return file;
}

TEST(ResolveGlobList, ReplacesGlobEntriesByTheirFilesWords) {
    const FileSource files = memory_files({
        {"/d/b.conf", text("# a comment\n\n  beta  \ngamma, delta\r\n  # indented comment\n"
                           "glob:/x/*.conf\n")},
        {"/d/a.conf", text("alpha")},
        {"/d/sub.conf/", {}},  // a directory
    });
    // The bare glob: and the pattern that matches no file add no words and are no errors.
    auto resolved = sorvik::resolve_glob_list("one,glob:/d/*.conf two\nglob: glob:/none/*", files);
    ASSERT_TRUE(std::holds_alternative<std::vector<ListedWord>>(resolved));
    std::vector<std::pair<std::string, std::string>> got;
    for (const ListedWord& w : std::get<std::vector<ListedWord>>(resolved))
        got.emplace_back(w.word, w.file);
    // A glob's words stand where its entry stood, between one and two, and carry the file they
    // came from; words written in the list itself have an empty file.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"one", ""},
        {"alpha", "/d/a.conf"},
        {"beta", "/d/b.conf"},
        {"gamma", "/d/b.conf"},
        {"delta", "/d/b.conf"},
        {"glob:/x/*.conf", "/d/b.conf"},  // a file's words are names, never patterns
        {"two", ""},
    };
    EXPECT_EQ(got, expected);
}

TEST(ResolveGlobList, TellsAFileThatCannotBeRead) {
    FileText fifo;
    fifo.error = "not a regular file";
    auto resolved =
        sorvik::resolve_glob_list("glob:/d/*.conf", memory_files({{"/d/a.conf", fifo}}));
    ASSERT_TRUE(std::holds_alternative<ListError>(resolved));
    EXPECT_EQ(std::get<ListError>(resolved).file, "/d/a.conf");
    EXPECT_EQ(std::get<ListError>(resolved).what, "not a regular file");
}

TEST(ResolveGlobList, RefusesARelativePattern) {
    // It would be read from the caller's working directory.
    auto resolved = sorvik::resolve_glob_list("a glob:protected/*.conf", memory_files({}));
    ASSERT_TRUE(std::holds_alternative<ListError>(resolved));
    // No file was reached, so the field holds the whole entry, prefix included. The good word
    // before it is not returned: one bad entry fails the list.
    EXPECT_EQ(std::get<ListError>(resolved).file, "glob:protected/*.conf");
    EXPECT_EQ(std::get<ListError>(resolved).what, "not an absolute path");
}

}  // namespace
