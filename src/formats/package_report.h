// The package report's format: a JSON array describing package files,
// printed by both information modes (rpmreadrpm, getMultiInfo). One writer
// makes every entry, key by key in the report's order, so the two variants
// cannot drift apart.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.h"

namespace sorvik {

// One package file whose facts were all collected. Build it with designated
// initialisers: its string fields all have one type.
struct ReportEntry {
    std::string dir;  // the path as given on the command line
    std::string name, arch, summary, version, release, license, description;
    std::vector<std::string> provide_items, require_items;
    // "version-release" of an installed package of the same name, if any.
    std::optional<std::string> installed_version_release;
};

enum class ReportVariant { HeaderBased, RepoBased };

// The report text, without the final line feed: parsed entries first, then
// failed entries (paths that could not be read), each in the order given.
std::string format_package_report(const std::vector<ReportEntry>& parsed,
                                  const std::vector<std::string>& failed, ReportVariant variant);

// The pieces of the report, for writers that build it entry by entry: the
// report is "[", the entries joined by ",", then "]".
void append_parsed_entry(std::string& out, const ReportEntry& entry, ReportVariant variant);
void append_failed_entry(std::string& out, const std::string& path);

// The writer, piece by piece, for a writer that reads the facts in place
// (rpmreadrpm writes straight from the header, the installed state
// later). A parsed entry is: head, "provides" and "requires" items, text,
// installed state. `scratch` is a buffer the caller may reuse.
struct EntryHead {
    std::string_view name, dir, arch, summary, version, release;
};
void append_entry_head(std::string& out, const EntryHead& head, std::string& scratch);

// `"key": [items],` where item_at(i, scratch) gives the i-th item's text.
template <typename ItemAt>
void append_entry_items(std::string& out, const char* key, std::size_t count, ItemAt item_at);

// The license, and the description with its line feeds as spaces.
void append_entry_text(std::string& out, std::string_view license, std::string_view description,
                       std::string& scratch);

// The installed state (a package of the same name, by its version-release),
// the variant's mark (with why the repositories were unusable, if given),
// and the entry's end.
void append_entry_installed(std::string& out,
                            const std::optional<std::string_view>& installed_version_release,
                            ReportVariant variant, std::string_view repo_error_reason = {});

template <typename ItemAt>
void append_entry_items(std::string& out, const char* key, std::size_t count, ItemAt item_at) {
    std::string scratch;
    append_json_key(out, key);
    out += '[';
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ',';
        append_json_string(out, item_at(i, scratch));
    }
    out += "],";
}

}  // namespace sorvik
