// Text fitted to a terminal's width: sizes, durations, shortened NEVRAs.
#include "changes/terminal_text.h"

#include <iterator>

namespace sorvik {
namespace {

constexpr std::string_view ELLIPSIS = "\u2026";

struct Range {
    char32_t first, last;
};

// East Asian Wide and Fullwidth blocks, and the emoji drawn two columns wide.
constexpr Range WIDE[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
    {0x16FE0, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Combining marks and zero-width characters: drawn on the cell before them.
constexpr Range ZERO[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

bool in(const Range* begin, const Range* end, char32_t c) {
    for (const Range* r = begin; r != end; ++r)
        if (c >= r->first && c <= r->last) return true;
    return false;
}

std::size_t char_width(char32_t c) {
    if (in(std::begin(ZERO), std::end(ZERO), c)) return 0;
    if (in(std::begin(WIDE), std::end(WIDE), c)) return 2;
    return 1;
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

// The longest start of `text` in at most `width` columns, as a byte count.
std::size_t prefix_within(std::string_view text, std::size_t width) {
    std::size_t pos = 0, used = 0;
    while (pos < text.size()) {
        std::size_t length = 0;
        const std::size_t w = char_width(next_char(text, pos, length));
        if (used + w > width) break;
        used += w;
        pos += length;
    }
    // Marks that belong to the last character kept stay with it.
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

std::string shorten_nevra(std::string_view nevra, std::size_t width) {
    if (display_width(nevra) <= width) return std::string(nevra);
    // name-version-release.arch: the name ends at the second '-' from the end.
    const std::size_t release_dash = nevra.rfind('-');
    const std::size_t version_dash = release_dash == std::string_view::npos || release_dash == 0
                                         ? std::string_view::npos
                                         : nevra.rfind('-', release_dash - 1);
    if (version_dash == std::string_view::npos || version_dash == 0)
        return fit_columns(nevra, width);
    const std::string_view name = nevra.substr(0, version_dash);
    const std::string_view tail = nevra.substr(version_dash);  // "-version-release.arch"
    const std::size_t tail_width = display_width(tail);
    // At least a character of the name and the ellipsis before the tail.
    if (tail_width + 2 > width) return fit_columns(nevra, width);
    return fit_columns(name, width - tail_width) + std::string(tail);
}

}  // namespace sorvik
