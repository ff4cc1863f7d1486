// dnf's configuration text read as libdnf reads it (its INI parser, its
// list and boolean values, its glob: entries), for the modes that obey the
// system's configuration without loading libdnf. Pure code: the files a
// glob: entry names are read through a FileSource the caller gives.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sorvik {

// Why a text is no configuration libdnf would read: dnf then stops with
// "Config error".
struct IniSyntaxError {
    std::size_t line = 0;  // counted from 1
    std::string what;      // "missing '='", ...
};

// One section's settings. Keys are compared exactly (dnf knows no other
// spelling of an option); a key given twice, or in a section given twice,
// keeps its last value. Values are as libdnf holds them: a value continued
// on indented lines joins them with line feeds, and one quoted whole
// ('...' or "...") loses its quotes.
struct IniSection {
    bool present = false;  // the text has the section at all
    std::map<std::string, std::string, std::less<>> values;
};

// Reads the whole text (every section must be well formed, as libdnf
// requires) and gives the settings of `section`.
std::variant<IniSection, IniSyntaxError> read_ini_section(std::string_view text,
                                                          std::string_view section);

// A list option's words, split as libdnf splits them: at spaces, commas and
// line feeds (not at tabs).
std::vector<std::string> list_words(std::string_view value);

// A boolean option's value: 1, yes, true, on / 0, no, false, off, in any
// case; absent for any other word (libdnf refuses it and keeps the default).
std::optional<bool> bool_value(std::string_view value);

// What a glob: entry's files give: a file's text, or why it cannot be read.
struct FileText {
    std::optional<std::string> text;
    std::string error;     // "No such file or directory", "not a regular file", ...
    bool missing = false;  // nothing at the path at all (a dangling link included)
};

// How the files of glob: entries are found and read: `expand` gives the
// paths a pattern matches, a directory's ending in '/' (glob's GLOB_MARK);
// `read` a file's whole text.
struct FileSource {
    std::function<std::vector<std::string>(const std::string& pattern)> expand;
    std::function<FileText(const std::string& path)> read;
};

// A word of a list, and where it was written: the file a glob: entry read
// it from, or empty for the option's own value.
struct ListedWord {
    std::string word;
    std::string file;
};

// Why a list with glob: entries cannot be told: the file and the reason.
struct ListError {
    std::string file;
    std::string what;
};

// A list option's value with each `glob:PATTERN` entry replaced by the
// words of the files it matches (directories left out; in each file, blank
// lines and lines starting with '#' left out), as libdnf resolves
// protected_packages. A pattern must be an absolute path: a relative one
// would depend on the caller's working directory.
std::variant<std::vector<ListedWord>, ListError> resolve_glob_list(std::string_view value,
                                                                   const FileSource& files);

}  // namespace sorvik
