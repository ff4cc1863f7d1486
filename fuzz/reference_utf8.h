// An independent model of UTF-8 repair for the fuzz targets to compare
// sorvik's against. It is written the slow, obvious way on purpose: a
// sequence is well-formed when it decodes to a scalar value in its shortest
// form, and a maximal invalid subpart is the longest prefix that some
// well-formed sequence still starts with (at least one byte).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace reference {

// Whether `s` (1 to 4 bytes) is exactly one well-formed sequence.
inline bool one_sequence(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const std::size_t n = s.size();
    std::size_t want;
    char32_t cp;
    if (b(0) < 0x80) {
        want = 1, cp = b(0);
    } else if ((b(0) & 0xE0) == 0xC0) {
        want = 2, cp = b(0) & 0x1F;
    } else if ((b(0) & 0xF0) == 0xE0) {
        want = 3, cp = b(0) & 0x0F;
    } else if ((b(0) & 0xF8) == 0xF0) {
        want = 4, cp = b(0) & 0x07;
    } else {
        return false;
    }
    if (n != want) return false;
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    const char32_t shortest_min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < shortest_min[n]) return false;          // overlong
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;  // surrogate
    return cp <= 0x10FFFF;
}

// Whether some well-formed sequence starts with `prefix`.
inline bool starts_a_sequence(std::string_view prefix) {
    if (prefix.size() > 4) return false;
    // Try every completion whose bytes are drawn from the boundaries of
    // the continuation ranges that well-formed sequences use.
    static const unsigned char kTails[] = {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF};
    for (std::size_t total = prefix.size(); total <= 4; ++total) {
        const std::size_t free_bytes = total - prefix.size();
        std::size_t combos = 1;
        for (std::size_t i = 0; i < free_bytes; ++i) combos *= sizeof kTails;
        for (std::size_t c = 0; c < combos; ++c) {
            std::string s(prefix);
            for (std::size_t i = 0, k = c; i < free_bytes; ++i, k /= sizeof kTails)
                s += static_cast<char>(kTails[k % sizeof kTails]);
            if (one_sequence(s)) return true;
        }
    }
    return false;
}

inline std::string repair(std::string_view in) {
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        std::size_t len = 0;
        for (std::size_t n = 1; n <= 4 && i + n <= in.size(); ++n)
            if (one_sequence(in.substr(i, n))) len = n;
        if (len) {
            out.append(in.substr(i, len));
            i += len;
            continue;
        }
        std::size_t bad = 1;  // the maximal subpart, at least one byte
        while (bad < 3 && i + bad < in.size() && starts_a_sequence(in.substr(i, bad + 1))) ++bad;
        out += "\xEF\xBF\xBD";
        i += bad;
    }
    return out;
}

inline bool valid(std::string_view in) { return repair(in) == in; }

// Whether well-formed UTF-8 `s` holds a character that no line of sorvik's
// may carry raw: a C0 control, DEL, a C1 control, a line or paragraph
// separator, or a bidirectional formatting character. Decoded the slow way,
// each character's code point compared with the list.
inline bool holds_line_breaker_or_steerer(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = 1;
        while (n < 4 && i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80)
            ++n;
        char32_t cp = static_cast<unsigned char>(s[i]);
        if (n > 1) {
            cp &= 0x7F >> n;
            for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        i += n;
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
            cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
            (cp >= 0x2066 && cp <= 0x2069))
            return true;
    }
    return false;
}

}  // namespace reference
