// Repair of text that should be UTF-8 but may not be.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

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

// `text` made safe to stand inside one output line: whatever a reader could
// take for a line break or a terminal command is written visibly instead.
// Ill-formed UTF-8 becomes U+FFFD; LF, CR and TAB become \n, \r, \t; every
// other C0 control and DEL becomes \xHH (ESC is \x1b); the C1 controls and
// the Unicode line and paragraph separators become \uHHHH. A backslash is
// doubled only where it would otherwise read as the start of one of these
// escapes (before n, r, t, x, u or another backslash), so text without such
// characters comes back byte for byte.
std::string one_line(std::string_view text);

}  // namespace sorvik
