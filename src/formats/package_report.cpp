// The package report's format: one writer of its entries, used by both
// report variants.
#include "formats/package_report.h"

#include <algorithm>

#include "common/json_text.h"

namespace sorvik {
namespace {

// Leaves a trailing comma and space after the value, so the caller must write another member next;
// a field added this way cannot be the last one in an object.
void append_field(std::string& out, const char* key, std::string_view value) {
    append_json_key(out, key);
    append_json_string(out, value);
    out += ", ";
}

}  // namespace

// Opens the entry's brace and leaves it open; append_entry_installed closes it. The views in
// `head` must not point into `scratch`, which is overwritten while version and release are still
// being read.
void append_entry_head(std::string& out, const EntryHead& head, std::string& scratch) {
    out += '{';
    append_field(out, "name", head.name);
    append_field(out, "dir", head.dir);
    append_field(out, "arch", head.arch);
    append_field(out, "summary", head.summary);
    // Assigning drops whatever an earlier call left in the buffer: version 1.2 and release 3 give
    // "1.2-3".
    scratch.assign(head.version);
    scratch += '-';
    scratch += head.release;
    append_field(out, "rpmVersionRelease", scratch);
}

void append_entry_text(std::string& out, std::string_view license, std::string_view description,
                       std::string& scratch) {
    append_field(out, "license", license);
    scratch.assign(description);
    // Done on a copy, since the view cannot be changed, and before escaping, so a line feed
    // becomes a plain space instead of an escape sequence.
    std::replace(scratch.begin(), scratch.end(), '\n', ' ');
    append_field(out, "description", scratch);
}

// Ends the entry, so the optional members carry a leading comma. `installed` and a missing version
// are the strings "False" and "None", while isRepoError is a real JSON boolean.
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
    // A RepoBased entry has no such key at all, rather than a false one.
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
    // Adapts a vector to the accessor append_entry_items expects. The strings already exist, so
    // its scratch argument goes unused and the views stay valid as long as `e` does.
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

std::string format_package_report(const std::vector<ReportEntry>& parsed,
                                  const std::vector<std::string>& failed, ReportVariant variant) {
    std::string out = "[";
    for (const auto& e : parsed) {
        // The opening bracket alone has size 1, so a larger size means an entry is already there.
        // The test holds across both loops: the first failed entry gets a comma only if a parsed
        // one precedes it.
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
