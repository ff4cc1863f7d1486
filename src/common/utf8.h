// Repair of text that should be UTF-8 but may not be.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace sorvik {

// Returns `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD, one
// per maximal invalid subpart (the Unicode standard's recommended practice).
// Well-formed text comes back unchanged.
std::string repair_utf8(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8 (then repair_utf8 would change nothing).
bool is_valid_utf8(std::string_view bytes);

// The pieces joined into one string by appending. (GCC 12 at -O3 warns
// falsely, -Wrestrict, on "literal" + a temporary string.)
std::string concat(std::initializer_list<std::string_view> pieces);

// The items with `separator` between them.
std::string joined(const std::vector<std::string>& items, std::string_view separator = ", ");

// A character beyond ASCII that no line of sorvik's holds raw, in one_line()
// and in JSON text alike: the C1 controls (U+0080 to U+009F), which
// terminals obey (U+009B starts a command); the line and paragraph
// separators (U+2028, U+2029), which some readers take for line ends; and
// the bidirectional formatting characters (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069), which make a line display in another order than
// it reads. Both write it as \uHHHH.
struct EscapedCharacter {
    char32_t code_point = 0;
    std::size_t length = 0;  // in bytes; 0: not such a character
};

// The character at `s[i]` if it is one of those; `s` is well-formed UTF-8.
inline EscapedCharacter escaped_character_at(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) {
        return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u;
    };
    const unsigned lead = byte(i);
    if (lead == 0xC2 && byte(i + 1) <= 0x9F) return {byte(i + 1), 2};
    if (lead == 0xD8 && byte(i + 1) == 0x9C) return {0x061C, 2};
    if (lead == 0xE2 && (byte(i + 1) == 0x80 || byte(i + 1) == 0x81)) {
        const char32_t c = 0x2000 + ((byte(i + 1) & 0x3F) << 6) + (byte(i + 2) & 0x3F);
        if (c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
            (c >= 0x2066 && c <= 0x2069))
            return {c, 3};
    }
    return {};
}

// `text` made safe to stand inside one output line: whatever a reader could
// take for a line break or a terminal command is written visibly instead.
// Ill-formed UTF-8 becomes U+FFFD; LF, CR and TAB become \n, \r, \t; every
// other C0 control and DEL becomes \xHH (ESC is \x1b); the characters of
// escaped_character_at() become \uHHHH. A backslash is
// doubled only where it would otherwise read as the start of one of these
// escapes (before n, r, t, x, u or another backslash), so text without such
// characters comes back byte for byte.
std::string one_line(std::string_view text);

}  // namespace sorvik
