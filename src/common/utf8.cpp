// UTF-8 checking and repair, and the one-line form of outside text.
#include "common/utf8.h"

namespace sorvik {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// How many bytes from `i` on form one well-formed sequence (`valid` true), or
// the maximal invalid subpart to replace by one U+FFFD (`valid` false).
std::size_t next_sequence(std::string_view bytes, std::size_t i, bool& valid) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    valid = true;
    if (lead < 0x80) return 1;
    // Length of the sequence and the allowed range of its second byte.
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (in(lead, 0xC2, 0xDF)) {
        len = 2;
    } else if (lead == 0xE0) {
        len = 3, lo = 0xA0;
    } else if (in(lead, 0xE1, 0xEC) || in(lead, 0xEE, 0xEF)) {
        len = 3;
    } else if (lead == 0xED) {
        len = 3, hi = 0x9F;  // no surrogates
    } else if (lead == 0xF0) {
        len = 4, lo = 0x90;
    } else if (in(lead, 0xF1, 0xF3)) {
        len = 4;
    } else if (lead == 0xF4) {
        len = 4, hi = 0x8F;  // nothing above U+10FFFF
    }
    if (len == 0) {
        valid = false;
        return 1;
    }
    std::size_t good = 1;  // bytes of the sequence found valid so far
    while (good < len && i + good < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i + good]);
        const bool ok = good == 1 ? in(c, lo, hi) : in(c, 0x80, 0xBF);
        if (!ok) break;
        ++good;
    }
    valid = good == len;
    return good;
}

void append_hex(std::string& out, const char* prefix, unsigned value, int digits) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += HEX[(value >> shift) & 0xF];
}

// How many bytes at `i` one_line writes as an escape (0: none). `s` is
// well-formed UTF-8.
std::size_t escaped_length(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return 1;
    return escaped_character_at(s, i).length;
}

// Whether a backslash before position `i` would read as the start of an escape.
bool escape_like(std::string_view s, std::size_t i) {
    if (i >= s.size()) return false;
    const char next = s[i];
    return next == '\\' || next == 'n' || next == 'r' || next == 't' || next == 'x' ||
           next == 'u' || escaped_length(s, i) > 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    bool valid = true;
    for (std::size_t i = 0; i < bytes.size() && valid;) i += next_sequence(bytes, i, valid);
    return valid;
}

std::string repair_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        bool valid = true;
        const std::size_t len = next_sequence(bytes, i, valid);
        if (valid) {
            out.append(bytes.substr(i, len));
        } else {
            out += REPLACEMENT;  // the maximal subpart counts as one error
        }
        i += len;
    }
    return out;
}

std::string concat(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (std::string_view piece : pieces) size += piece.size();
    std::string joined;
    joined.reserve(size);
    for (std::string_view piece : pieces) joined.append(piece);
    return joined;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string text;
    for (const std::string& item : items) {
        if (!text.empty()) text += separator;
        text += item;
    }
    return text;
}

std::string one_line(std::string_view text) {
    const std::string repaired = repair_utf8(text);
    const std::string_view s = repaired;
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t escaped = escaped_length(s, i);
        if (c == '\\') {
            out += escape_like(s, i + 1) ? "\\\\" : "\\";
        } else if (escaped == 0) {
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (escaped == 1) {
            append_hex(out, "\\x", c, 2);
        } else {
            append_hex(out, "\\u", escaped_character_at(s, i).code_point, 4);
        }
        i += escaped > 1 ? escaped - 1 : 0;
    }
    return out;
}

}  // namespace sorvik
