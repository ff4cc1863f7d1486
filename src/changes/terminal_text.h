// Text measured and cut for a terminal's columns: what a row of the live
// display may hold so that it never wraps.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sorvik {

// The columns `text` takes on a terminal. `text` is UTF-8 without control
// characters (as sorvik::one_line() leaves it): wide East Asian characters
// count 2, combining marks and zero-width characters 0, every other
// character 1; an ill-formed byte counts 1.
std::size_t display_width(std::string_view text);

// `text` cut to at most `width` columns, its end replaced by "…" when cut.
std::string fit_columns(std::string_view text, std::size_t width);

// `text` padded with spaces to `width` columns, or cut as fit_columns does.
std::string pad_columns(std::string_view text, std::size_t width);

// A package's name-[epoch:]version-release.arch in at most `width` columns:
// the name is shortened with "…" first, so version, release and arch stay
// readable; only when even those do not fit is the whole cut at its end.
std::string shorten_nevra(std::string_view nevra, std::size_t width);

}  // namespace sorvik
