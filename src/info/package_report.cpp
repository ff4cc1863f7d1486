// The package report's format: one writer of its entries, used by both
// report variants, and the JSON text escaping.
#include "info/package_report.h"

#include <algorithm>
#include <array>

#include "utf8.h"

namespace sorvik {
namespace {

// Writes `"key": "value", ` with the separator already after it, so another member has to follow.
// Only the value is escaped; the key goes out as it is and must be plain text.
void append_field(std::string& out, const char* key, std::string_view value) {
    out += '"';
    out += key;
    out += "\": \"";
    append_json_text(out, value);
    out += "\", ";
}

}  // namespace

// Opens the object that append_entry_installed closes; the pieces between them go into the same
// `out`. `scratch` is overwritten, its former content lost, so one string can serve as buffer for
// the entire entry.
void append_entry_head(std::string& out, const EntryHead& head, std::string& scratch) {
    out += '{';
    append_field(out, "name", head.name);
    append_field(out, "dir", head.dir);
    append_field(out, "arch", head.arch);
    append_field(out, "summary", head.summary);
    scratch.assign(head.version);
    scratch += '-';
    scratch += head.release;
    append_field(out, "rpmVersionRelease", scratch);
}

void append_entry_text(std::string& out, std::string_view license, std::string_view description,
                       std::string& scratch) {
    append_field(out, "license", license);
    // The view cannot be changed in place, so the line breaks are replaced in a copy: "a\nb" is
    // reported as "a b", not with an escaped \n.
    scratch.assign(description);
    std::replace(scratch.begin(), scratch.end(), '\n', ' ');
    append_field(out, "description", scratch);
}

// Has to come last in an entry: it leaves no separator behind and closes the object. Without an
// installed version both values are the strings "False" and "None", whereas isRepoError is a bare
// JSON true, present only in the header-based variant.
void append_entry_installed(std::string& out,
                            const std::optional<std::string_view>& installed_version_release,
                            ReportVariant variant, std::string_view repo_error_reason) {
    if (installed_version_release) {
        out += "\"installed\": \"True\", \"installedVersionRelease\": \"";
        append_json_text(out, *installed_version_release);
        out += '"';
    } else {
        out += "\"installed\": \"False\", \"installedVersionRelease\": \"None\"";
    }
    if (variant == ReportVariant::HeaderBased) out += ",\"isRepoError\": true";
    if (!repo_error_reason.empty()) {
        out += ",\"repoErrorReason\": \"";
        append_json_text(out, repo_error_reason);
        out += '"';
    }
    out += '}';
}

void append_parsed_entry(std::string& out, const ReportEntry& e, ReportVariant variant) {
    std::string scratch;
    append_entry_head(out,
                      {.name = e.name,
                       .dir = e.dir,
                       .arch = e.arch,
                       .summary = e.summary,
                       .version = e.version,
                       .release = e.release},
                      scratch);
    // The inner lambda keeps a reference to the vector and hands out views into its strings; both
    // stay valid because `e` outlives the two calls below.
    const auto item = [](const std::vector<std::string>& items) {
        return [&items](std::size_t i, std::string&) { return std::string_view(items[i]); };
    };
    append_entry_items(out, "provides", e.provide_items.size(), item(e.provide_items));
    append_entry_items(out, "requires", e.require_items.size(), item(e.require_items));
    append_entry_text(out, e.license, e.description, scratch);
    append_entry_installed(out, e.installed_version_release, variant);
}

void append_failed_entry(std::string& out, const std::string& path) {
    out += "{\"name\": \"解析失败\", \"dir\": \"";
    append_json_text(out, path);
    out += "\"}";
}

namespace {

// Bytes to escape (1): what JSON text cannot hold as it is, and DEL; bytes
// that may start ill-formed UTF-8 (2), among them the lead bytes of the
// characters escaped_character_at() finds (3); everything else is copied as
// it is.
constexpr auto kJsonByteClass = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 1;
    table['"'] = table['\\'] = table[0x7F] = 1;
    // The order matters: every byte from 0x80 up gets 2 first, then three lead bytes are raised to
    // 3.
    for (int c = 0x80; c < 0x100; ++c) table[c] = 2;
    table[0xC2] = table[0xD8] = table[0xE2] = 3;
    return table;
}();

void append_u_escape(std::string& out, char32_t c) {
    static const char* kHex = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
}

}  // namespace

// Bytes that need no change are not copied singly but gathered in a run from `run` to `i`, flushed
// when something must be escaped. For a"b the quote at 1 flushes "a", writes \" and sets `run` to
// 2; the final append adds "b".
void append_json_text(std::string& out, std::string_view text) {
    // Most text is ASCII: only text with other bytes is checked for
    // ill-formed UTF-8, and written again repaired if it has some.
    const std::size_t start = out.size();
    // Declared outside the loop because `text` may come to view it until the function returns.
    std::string repaired;
    bool checked = false;
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const unsigned char kind = kJsonByteClass[c];
        if (kind == 0) continue;
        // `checked` limits this to one validation per call, so the restart below cannot repeat.
        if (kind >= 2 && !checked) {
            checked = true;
            if (!is_valid_utf8(text)) {
                repaired = repair_utf8(text);
                text = repaired;
                // Drops only what this call has written; whatever the caller had in `out` before
                // stays.
                out.resize(start);
                run = 0;
                // The loop's ++i wraps this round to 0.
                i = static_cast<std::size_t>(-1);  // again from the start
                continue;
            }
        }
        if (kind == 2) continue;
        std::size_t length = 1;
        if (kind == 3) {
            const EscapedCharacter escaped = escaped_character_at(text, i);
            // The lead byte begins a character that needs no escape, so it stays in the run.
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
        // Steps over the rest of a multi-byte character: with length 3 at 5, `i` becomes 7 and the
        // next run starts at 8.
        i += length - 1;
        run = i + 1;
    }
    out.append(text, run, text.size() - run);
}

// Parsed entries come first, then the failed paths, each group in its own order; two empty lists
// give "[]".
std::string format_package_report(const std::vector<ReportEntry>& parsed,
                                  const std::vector<std::string>& failed, ReportVariant variant) {
    std::string out = "[";
    for (const auto& e : parsed) {
        // A size above 1 means something follows the opening bracket, which also puts the comma
        // between the last parsed and the first failed entry.
        if (out.size() > 1) out += ',';
        append_parsed_entry(out, e, variant);
    }
    for (const auto& path : failed) {
        if (out.size() > 1) out += ',';
        append_failed_entry(out, path);
    }
    out += ']';
    return out;
}

}  // namespace sorvik
