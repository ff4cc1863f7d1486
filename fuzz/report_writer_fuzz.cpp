// Fuzzes the package report writer with arbitrary header texts, file paths
// and dependency items, including ill-formed UTF-8 and control bytes. The
// report must always be strict JSON of the documented shape, and every
// string in it must read back as the text it was given: exactly when that
// text was UTF-8, else with each maximal ill-formed subpart as U+FFFD. Nor
// may it hold raw what could steer a terminal showing it (C1 and bidi
// controls) or split it for a reader (U+2028, U+2029, U+0085).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "reference_utf8.h"
#include "formats/package_report.h"
#include "strict_json.h"

namespace {

using strict_json::Value;

[[noreturn]] void fail(const char* what, const std::string& report) {
    std::fprintf(stderr, "report_writer_fuzz: %s\nreport: %s\n", what, report.c_str());
    std::abort();
}

struct Checker {
    const std::string& report;

    void check(bool ok, const char* what) const {
        if (!ok) fail(what, report);
    }
    // A string member `key` at `index` whose content reads back as `given`.
    void text(const Value& obj, std::size_t index, const char* key,
              const std::string& given) const {
        check(index < obj.members.size(), "too few members");
        const auto& [name, value] = obj.members[index];
        check(name == key, key);
        check(value.kind == Value::String, "a member is not a string");
        check(value.text == reference::repair(given), "a string does not read back as given");
    }
    void items(const Value& obj, std::size_t index, const char* key,
               const std::vector<std::string>& given) const {
        check(index < obj.members.size() && obj.members[index].first == key, key);
        const Value& list = obj.members[index].second;
        check(list.kind == Value::Array && list.items.size() == given.size(), "list size");
        for (std::size_t i = 0; i < given.size(); ++i) {
            check(list.items[i].kind == Value::String, "a list item is not a string");
            check(list.items[i].text == reference::repair(given[i]), "an item does not read back");
        }
    }
};

std::vector<std::string> some_texts(FuzzedDataProvider& in) {
    std::vector<std::string> v(in.ConsumeIntegralInRange<int>(0, 3));
    for (auto& s : v) s = in.ConsumeRandomLengthString(64);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const auto variant =
        in.ConsumeBool() ? sorvik::ReportVariant::HeaderBased : sorvik::ReportVariant::RepoBased;
    std::vector<sorvik::ReportEntry> parsed(in.ConsumeIntegralInRange<int>(0, 2));
    for (auto& e : parsed) {
        for (std::string* s : {&e.dir, &e.name, &e.arch, &e.summary, &e.version, &e.release,
                               &e.license, &e.description})
            *s = in.ConsumeRandomLengthString(64);
        e.provide_items = some_texts(in);
        e.require_items = some_texts(in);
        if (in.ConsumeBool()) e.installed_version_release = in.ConsumeRandomLengthString(16);
    }
    std::vector<std::string> failed = some_texts(in);

    const std::string report = sorvik::format_package_report(parsed, failed, variant);
    const Checker c{report};
    const std::optional<Value> doc = strict_json::parse(report);
    c.check(doc.has_value(), "the report is not strict JSON");
    c.check(!reference::holds_line_breaker_or_steerer(report),
            "the report holds a raw control, line separator or bidi control");
    c.check(doc->kind == Value::Array && doc->items.size() == parsed.size() + failed.size(),
            "the report is not one array entry per file");

    const bool header_based = variant == sorvik::ReportVariant::HeaderBased;
    for (std::size_t k = 0; k < parsed.size(); ++k) {
        const Value& obj = doc->items[k];
        const auto& e = parsed[k];
        c.check(obj.kind == Value::Object && obj.members.size() == (header_based ? 12u : 11u),
                "a parsed entry has the wrong members");
        std::string description = e.description;
        std::replace(description.begin(), description.end(), '\n', ' ');
        c.text(obj, 0, "name", e.name);
        c.text(obj, 1, "dir", e.dir);
        c.text(obj, 2, "arch", e.arch);
        c.text(obj, 3, "summary", e.summary);
        c.text(obj, 4, "rpmVersionRelease", e.version + "-" + e.release);
        c.items(obj, 5, "provides", e.provide_items);
        c.items(obj, 6, "requires", e.require_items);
        c.text(obj, 7, "license", e.license);
        c.text(obj, 8, "description", description);
        c.text(obj, 9, "installed", e.installed_version_release ? "True" : "False");
        c.text(obj, 10, "installedVersionRelease", e.installed_version_release.value_or("None"));
        if (header_based) {
            const auto& [key, flag] = obj.members[11];
            c.check(key == "isRepoError" && flag.kind == Value::Bool && flag.boolean,
                    "isRepoError is not true");
        }
    }
    for (std::size_t k = 0; k < failed.size(); ++k) {
        const Value& obj = doc->items[parsed.size() + k];
        c.check(obj.kind == Value::Object && obj.members.size() == 2, "a failed entry's members");
        c.text(obj, 0, "name", "解析失败");
        c.text(obj, 1, "dir", failed[k]);
    }

    // The escaper alone, on the whole input: any bytes make one JSON string.
    std::string quoted = "\"";
    const std::string whole(reinterpret_cast<const char*>(data), size);
    sorvik::append_json_text(quoted, whole);
    quoted += '"';
    const std::optional<Value> one = strict_json::parse(quoted);
    c.check(one && one->kind == Value::String && one->text == reference::repair(whole),
            "append_json_text does not round-trip");
    c.check(!reference::holds_line_breaker_or_steerer(quoted),
            "append_json_text left a raw control, line separator or bidi control");
    return 0;
}
