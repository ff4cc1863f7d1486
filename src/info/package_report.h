// The package report: a JSON array describing package files, printed by both
// information modes; and the report built from the files' own headers.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvik {

// One package file whose facts were all collected.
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

// Writes `text` as the inside of a JSON string: quotes, backslashes and control
// characters escaped, ill-formed UTF-8 replaced by U+FFFD.
void append_json_text(std::string& out, std::string_view text);

// Mode "rpmreadrpm": the report for `pkg_list`, read from the files' headers,
// with the installed state from the installed-package database.
void get_rpm_info_via_rpm(std::ostream& out, const std::vector<std::string>& pkg_list);

}  // namespace sorvik
