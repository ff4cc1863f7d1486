// JSON strings as every JSON answer of sorvik writes them.
#include "common/json_text.h"

#include <array>

#include "common/utf8.h"

namespace sorvik {
namespace {

// Bytes to escape (1): what JSON text cannot hold as it is, and DEL; bytes
// that may start ill-formed UTF-8 (2), among them the lead bytes of the
// characters escaped_character_at() finds (3); everything else is copied as
// it is.
constexpr auto JSON_BYTE_CLASS = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 1;
    table['"'] = table['\\'] = table[0x7F] = 1;
    for (int c = 0x80; c < 0x100; ++c) table[c] = 2;
    table[0xC2] = table[0xD8] = table[0xE2] = 3;
    return table;
}();

void append_u_escape(std::string& out, char32_t c) {
    static const char* HEX = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(c >> shift) & 0xF];
}

}  // namespace

void append_json_text(std::string& out, std::string_view text) {
    // Most text is ASCII: only text with other bytes is checked for
    // ill-formed UTF-8, and written again repaired if it has some.
    const std::size_t start = out.size();
    std::string repaired;
    bool checked = false;
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const unsigned char kind = JSON_BYTE_CLASS[c];
        if (kind == 0) continue;
        if (kind >= 2 && !checked) {
            checked = true;
            if (!is_valid_utf8(text)) {
                repaired = repair_utf8(text);
                text = repaired;
                out.resize(start);
                run = 0;
                i = static_cast<std::size_t>(-1);  // again from the start
                continue;
            }
        }
        if (kind == 2) continue;
        std::size_t length = 1;
        if (kind == 3) {
            const EscapedCharacter escaped = escaped_character_at(text, i);
            if (escaped.length == 0) continue;
            out.append(text, run, i - run);
            append_u_escape(out, escaped.code_point);
            length = escaped.length;
        } else {
            out.append(text, run, i - run);
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                default:
                    append_u_escape(out, c);
            }
        }
        i += length - 1;
        run = i + 1;
    }
    out.append(text, run, text.size() - run);
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    append_json_text(out, text);
    out += '"';
}

void append_json_key(std::string& out, std::string_view key) {
    out += '"';
    out += key;
    out += "\": ";
}

}  // namespace sorvik
