// Fuzzes the command-line parser with argument vectors: the input's bytes,
// split at NUL bytes, are the words after the program name, and its first
// byte picks the help text's width. Whatever the words, parsing ends in one
// of the three documented ways and never crashes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "command_line_fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int columns = data[0];  // 0..255, narrower and wider than any terminal
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (size > 1) words.push_back(word);

    const sorvik::ParseOutcome parsed = sorvik::parse_command_line("sorvik", words, columns);
    const std::string& out = parsed.output;
    const std::string& err = parsed.error;

    if (parsed.args) {
        // A mode to run: nothing printed, and its input option present.
        check(parsed.exit_status == 0, "a parsed command line must have status 0");
        check(out.empty() && err.empty(), "parsing printed before a mode ran");
        const sorvik::Args& a = *parsed.args;
        check(!a.pkg_list || !a.pkg_list->empty(), "-pkgs with no file");
        if (a.mode) {
            const std::string& m = *a.mode;
            if (m == "getMultiInfo" || m == "rpmreadrpm") check(a.pkg_list.has_value(), "no -pkgs");
            if (m == "install" || m == "rpminstallrpm" || m == "uninstallPkg" ||
                m == "reinstallPkg")
                check(a.pkgname.has_value(), "no -pkgname");
        }
        // Every value is one of the given words or the part after '=' of one.
        auto given = [&](const std::string& v) {
            for (const auto& w : words) {
                if (w == v) return true;
                const auto eq = w.find('=');
                if (eq != std::string::npos && w.compare(eq + 1, std::string::npos, v) == 0)
                    return true;
            }
            return false;
        };
        if (a.mode) check(given(*a.mode), "mode value not from the words");
        if (a.pkgname) check(given(*a.pkgname), "pkgname value not from the words");
        if (a.pkg_list)
            for (const auto& p : *a.pkg_list) check(given(p), "file not from the words");
    } else if (parsed.exit_status == 0) {
        // Help or version: printed to standard output only.
        check(!out.empty() && err.empty(), "help/version output misplaced");
        check(out.back() == '\n', "help/version without final line feed");
    } else {
        check(parsed.exit_status == 2, "a command-line error must end with status 2");
        check(out.empty(), "an error printed to standard output");
        const std::string& e = err;
        check(e.starts_with("usage: sorvik") && e.find("sorvik: error: ") != std::string::npos &&
                  e.back() == '\n',
              "an error without usage and error line");
    }
    return 0;
}
