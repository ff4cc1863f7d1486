// JSON strings as every JSON answer of sorvik writes them: the package
// reports and the previews.
#pragma once

#include <string>
#include <string_view>

namespace sorvik {

// Writes `text` as the inside of a JSON string: quotes, backslashes and control
// characters escaped, ill-formed UTF-8 replaced by U+FFFD, and the characters
// of escaped_character_at() (utf8.h) written as \uHHHH.
void append_json_text(std::string& out, std::string_view text);

// `text` as a whole JSON string, quoted.
void append_json_string(std::string& out, std::string_view text);

// `"key": `, the start of an object member; `key` is one of sorvik's own
// names, written as it is.
void append_json_key(std::string& out, std::string_view key);

}  // namespace sorvik
