// Text fitted to a terminal's width: columns, cuts, shortened NEVRAs.
#include "dnf/display/terminal_text.h"

#include <glib.h>

namespace sorvik {
namespace {

constexpr std::string_view ELLIPSIS = "\u2026";

std::size_t char_width(char32_t c) {
    if (g_unichar_iszerowidth(c)) return 0;
    return g_unichar_iswide(c) ? 2 : 1;
}

// The character at `text[pos]` and its length in bytes; an ill-formed
// sequence is taken one byte at a time.
char32_t next_char(std::string_view text, std::size_t pos, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t n = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 0;
    if (n == 0 || pos + n > text.size()) {
        length = 1;
        return lead;
    }
    char32_t c = n == 1 ? lead : lead & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        if ((byte & 0xC0) != 0x80) {
            length = 1;
            return lead;
        }
        c = (c << 6) | (byte & 0x3F);
    }
    length = n;
    return c;
}

bool hex_digits(std::string_view text, std::size_t pos, std::size_t count) {
    if (pos + count > text.size()) return false;
    for (std::size_t i = pos; i < pos + count; ++i)
        if (!g_ascii_isxdigit(text[i])) return false;
    return true;
}

// The length of the escape one_line() wrote at `text[pos]`, 0 when none
// starts there. one_line() doubles every backslash that could be misread,
// so read from the start these are exactly its escapes.
std::size_t escape_length(std::string_view text, std::size_t pos) {
    if (text[pos] != '\\' || pos + 1 == text.size()) return 0;
    const char next = text[pos + 1];
    if (next == '\\' || next == 'n' || next == 'r' || next == 't') return 2;
    if (next == 'x' && hex_digits(text, pos + 2, 2)) return 4;
    if (next == 'u' && hex_digits(text, pos + 2, 4)) return 6;
    return 0;
}

// The piece of `text` at `pos` that a cut must not split, with its
// columns: an escape, or a character with the zero-width marks after it.
std::size_t next_piece(std::string_view text, std::size_t pos, std::size_t& width) {
    if (const std::size_t escape = escape_length(text, pos)) {
        width = escape;
        return escape;
    }
    std::size_t length = 0;
    width = char_width(next_char(text, pos, length));
    for (std::size_t mark = 0; pos + length < text.size(); length += mark)
        if (char_width(next_char(text, pos + length, mark)) != 0) break;
    return length;
}

// The longest start of `text` in at most `width` columns, as a byte count.
std::size_t prefix_within(std::string_view text, std::size_t width) {
    std::size_t pos = 0, used = 0;
    while (pos < text.size()) {
        std::size_t w = 0;
        const std::size_t length = next_piece(text, pos, w);
        if (used + w > width) break;
        used += w;
        pos += length;
    }
    return pos;
}

}  // namespace

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t pos = 0, length = 0; pos < text.size(); pos += length)
        width += char_width(next_char(text, pos, length));
    return width;
}

std::string fit_columns(std::string_view text, std::size_t width) {
    if (display_width(text) <= width) return std::string(text);
    if (width == 0) return "";
    std::string cut(text.substr(0, prefix_within(text, width - 1)));
    cut += ELLIPSIS;
    return cut;
}

std::string pad_columns(std::string_view text, std::size_t width) {
    std::string fitted = fit_columns(text, width);
    const std::size_t used = display_width(fitted);
    if (used < width) fitted.append(width - used, ' ');
    return fitted;
}

std::string right_aligned(std::string_view text, std::size_t width) {
    const std::size_t used = display_width(text);
    return used >= width ? std::string(text) : std::string(width - used, ' ') + std::string(text);
}

std::string first_fitting(std::initializer_list<std::string_view> forms, std::size_t width) {
    std::string_view last;
    for (std::string_view form : forms) {
        if (display_width(form) <= width) return std::string(form);
        last = form;
    }
    return fit_columns(last, width);
}

std::string shorten_nevra(std::string_view nevra, std::size_t width) {
    // name-version-release.arch: the name ends at the second '-' from the
    // end, the arch starts after the release's last '.'.
    const std::size_t release_dash = nevra.rfind('-');
    const std::size_t version_dash = release_dash == std::string_view::npos || release_dash == 0
                                         ? std::string_view::npos
                                         : nevra.rfind('-', release_dash - 1);
    const std::size_t arch_dot = nevra.rfind('.');
    if (version_dash == std::string_view::npos || version_dash == 0 ||
        arch_dot == std::string_view::npos || arch_dot < release_dash)
        return fit_columns(nevra, width);
    const std::string_view name = nevra.substr(0, version_dash);
    const std::string name_arch = std::string(name) + std::string(nevra.substr(arch_dot));
    return first_fitting({nevra, name_arch, name}, width);
}

}  // namespace sorvik
