// Text measured and cut for a terminal's columns: what a row of the live
// display may hold so that it never wraps.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace sorvik {

// The columns `text` takes on a terminal. `text` is UTF-8 without control
// characters (as sorvik::one_line() leaves it): East Asian Wide and
// Fullwidth characters, the emoji among them, count 2, combining marks and
// other zero-width characters 0, every other character 1 (by GLib's tables
// of the Unicode data, as terminals count); an ill-formed byte counts 1.
std::size_t display_width(std::string_view text);

// `text` cut to at most `width` columns, its end replaced by "…" when cut.
// A cut never splits one of one_line()'s escapes (`\u202e`, `\x1b`, `\\`)
// nor parts a character from the marks drawn on it.
std::string fit_columns(std::string_view text, std::size_t width);

// `text` padded with spaces to `width` columns, or cut as fit_columns does.
std::string pad_columns(std::string_view text, std::size_t width);

// `text` with spaces before it to `width` columns; longer text as it is.
std::string right_aligned(std::string_view text, std::size_t width);

// The first of `forms` (fullest first) that fits in `width` columns; when
// none does, the last one cut as fit_columns does.
std::string first_fitting(std::initializer_list<std::string_view> forms, std::size_t width);

// A package's name-[epoch:]version-release.arch in at most `width` columns,
// keeping what tells packages apart: the version-release gives way first
// (name.arch), then the arch (the name alone), and only then is the name
// cut at its end, so that its start stays readable.
std::string shorten_nevra(std::string_view nevra, std::size_t width);

}  // namespace sorvik
