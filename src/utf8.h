// Repair of text that should be UTF-8 but may not be.
#pragma once

#include <string>
#include <string_view>

namespace sorvik {

// Returns `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD, one
// per maximal invalid subpart (the Unicode standard's recommended practice).
// Well-formed text comes back unchanged.
std::string repair_utf8(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8 (then repair_utf8 would change nothing).
bool is_valid_utf8(std::string_view bytes);

}  // namespace sorvik
