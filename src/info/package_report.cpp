#include "info/package_report.h"

#include <algorithm>
#include <exception>
#include <ostream>

#include "pkgsys/rpm_header.h"
#include "utf8.h"

namespace sorvik {
namespace {

// From this many files on, the report reads all installed names first.
constexpr std::size_t kNameIndexThreshold = 32;

void append_field(std::string& out, const char* key, const std::string& value) {
    out += '"';
    out += key;
    out += "\": \"";
    append_json_text(out, value);
    out += "\", ";
}

void append_items(std::string& out, const char* key, const std::vector<std::string>& items) {
    out += '"';
    out += key;
    out += "\": [";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += '"';
        append_json_text(out, items[i]);
        out += '"';
    }
    out += "],";
}

}  // namespace

void append_parsed_entry(std::string& out, const ReportEntry& e, ReportVariant variant) {
    out += '{';
    append_field(out, "name", e.name);
    append_field(out, "dir", e.dir);
    append_field(out, "arch", e.arch);
    append_field(out, "summary", e.summary);
    append_field(out, "rpmVersionRelease", e.version + "-" + e.release);
    append_items(out, "provides", e.provide_items);
    append_items(out, "requires", e.require_items);
    append_field(out, "license", e.license);
    std::string description = e.description;
    std::replace(description.begin(), description.end(), '\n', ' ');
    append_field(out, "description", description);
    if (e.installed_version_release) {
        out += "\"installed\": \"True\", \"installedVersionRelease\": \"";
        append_json_text(out, *e.installed_version_release);
        out += '"';
    } else {
        out += "\"installed\": \"False\", \"installedVersionRelease\": \"None\"";
    }
    if (variant == ReportVariant::HeaderBased) out += ",\"isRepoError\": true";
    out += '}';
}

void append_failed_entry(std::string& out, const std::string& path) {
    out += "{\"name\": \"解析失败\", \"dir\": \"";
    append_json_text(out, path);
    out += "\"}";
}

namespace {

// The facts of one readable package file, or absent when it cannot be read.
// `names`, when known, lists every installed name: a name not in it needs no lookup.
std::optional<ReportEntry> read_entry(const std::string& path, rpmts ts,
                                      const std::optional<std::unordered_set<std::string>>& names) {
    HeaderPtr header = read_rpm_header(path, ts);
    if (!header) return std::nullopt;
    HeaderFacts f = header_facts(header.get());
    ReportEntry e{path,      f.name,        f.arch, f.summary, f.version,   f.release,
                  f.license, f.description, {},     {},        std::nullopt};
    for (std::size_t i = 0; i < f.providename.size(); ++i)
        e.provide_items.push_back(f.providename[i] + " " + f.provideversion[i]);
    for (std::size_t i = 0; i < f.requirename.size(); ++i)
        e.require_items.push_back(f.requirename[i] + " " + f.requireversion[i]);
    // With several installed instances the last one in database order wins.
    if (names && !names->contains(f.name)) return e;
    InstalledMatches installed = match_installed(f.name, ts);
    for (const auto& h : installed.headers) {
        HeaderFacts inst = header_facts(h.get());
        e.installed_version_release = inst.version + "-" + inst.release;
    }
    return e;
}

}  // namespace

void append_json_text(std::string& out, std::string_view text) {
    std::string repaired;
    if (!is_valid_utf8(text)) {
        repaired = repair_utf8(text);
        text = repaired;
    }
    static const char* kHex = "0123456789abcdef";
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, run, i - run);
        run = i + 1;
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
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(text, run, text.size() - run);
}

std::string format_package_report(const std::vector<ReportEntry>& parsed,
                                  const std::vector<std::string>& failed, ReportVariant variant) {
    std::string out = "[";
    for (const auto& e : parsed) {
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

void get_rpm_info_via_rpm(std::ostream& out, const std::vector<std::string>& pkg_list) {
    // Parsed entries are written as they are read, so memory stays flat however
    // many files are given; failed ones are kept to follow them.
    std::string report = "[";
    std::vector<std::string> failed;
    // One transaction set for the whole report: opening the database once per
    // file would cost more than reading all the headers.
    TransactionSet ts = new_transaction_set();
    // With many files, one pass over the name index beats a lookup per file.
    std::optional<std::unordered_set<std::string>> names;
    if (pkg_list.size() >= kNameIndexThreshold) names = installed_names(ts.get());
    for (const auto& path : pkg_list) {
        std::optional<ReportEntry> entry;
        try {
            entry = read_entry(path, ts.get(), names);
        } catch (const std::exception&) {
            entry.reset();  // any failure while collecting makes it a failed entry
        }
        if (entry) {
            if (report.size() > 1) report += ',';
            append_parsed_entry(report, *entry, ReportVariant::HeaderBased);
        } else {
            failed.push_back(path);
        }
    }
    for (const auto& path : failed) {
        if (report.size() > 1) report += ',';
        append_failed_entry(report, path);
    }
    report += "]\n";
    out << report;
}

}  // namespace sorvik
