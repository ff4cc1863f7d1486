// Fuzzes the UTF-8 repair that every piece of outside text goes through
// (header texts in the report, the rpm program's captured output): sorvik's
// repair must equal the reference model's, and its validity test must agree.
// Also one_line, which every line of sorvik's own puts outside text through:
// its output holds nothing a reader could take for a line end, a terminal
// command or a change of direction, and reading its escapes back gives the repaired text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "reference_utf8.h"

namespace {

void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Reads one_line's escapes back; a backslash before anything else is itself.
std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char next = s[i + 1];
        const std::size_t digits = next == 'x' ? 2 : next == 'u' ? 4 : 0;
        if (next == '\\' || next == 'n' || next == 'r' || next == 't') {
            out += next == '\\' ? '\\' : next == 'n' ? '\n' : next == 'r' ? '\r' : '\t';
            ++i;
        } else if (digits > 0 && i + 2 + digits <= s.size()) {
            const unsigned cp = static_cast<unsigned>(
                std::strtoul(std::string(s.substr(i + 2, digits)).c_str(), nullptr, 16));
            append_utf8(out, cp);
            i += 1 + digits;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string repaired = sorvik::repair_utf8(in);
    const std::string expected = reference::repair(in);
    if (repaired != expected) {
        std::fprintf(stderr, "utf8_repair_fuzz: repair differs from the reference\n");
        std::abort();
    }
    if (sorvik::is_valid_utf8(in) != (expected == in)) {
        std::fprintf(stderr, "utf8_repair_fuzz: is_valid_utf8 disagrees with the reference\n");
        std::abort();
    }
    if (!sorvik::is_valid_utf8(repaired) || sorvik::repair_utf8(repaired) != repaired) {
        std::fprintf(stderr, "utf8_repair_fuzz: repaired text is not left as it is\n");
        std::abort();
    }
    const std::string line = sorvik::one_line(in);
    if (!sorvik::is_valid_utf8(line) || reference::holds_line_breaker_or_steerer(line)) {
        std::fprintf(stderr, "utf8_repair_fuzz: one_line left a line end or control in\n");
        std::abort();
    }
    if (unescape(line) != repaired) {
        std::fprintf(stderr, "utf8_repair_fuzz: one_line's escapes do not read back\n");
        std::abort();
    }
    if (!reference::holds_line_breaker_or_steerer(repaired) &&
        repaired.find('\\') == std::string::npos && line != repaired) {
        std::fprintf(stderr, "utf8_repair_fuzz: one_line changed plain text\n");
        std::abort();
    }
    return 0;
}
