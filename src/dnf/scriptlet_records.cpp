// Reading libdnf's record of librpm's notify calls.
#include "dnf/scriptlet_records.h"

#include <rpm/rpmcallback.h>
#include <rpm/rpmtag.h>
#include <rpm/rpmtypes.h>

#include <cctype>
#include <charconv>
#include <utility>

namespace sorvik {
namespace {

// The decimal number at the start of `text`, which it then leaves.
std::optional<long long> take_number(std::string_view& text) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

bool take(std::string_view& text, std::string_view expected) {
    if (!text.starts_with(expected)) return false;
    text.remove_prefix(expected.size());
    return true;
}

}  // namespace

std::string scriptlet_name(int tag) {
    // The tags librpm runs scriptlets under; the triggers' are internal and
    // have no name of their own in librpm.
    static constexpr std::pair<int, const char*> NAMES[] = {
        {RPMTAG_PREIN, "%pre"},
        {RPMTAG_POSTIN, "%post"},
        {RPMTAG_PREUN, "%preun"},
        {RPMTAG_POSTUN, "%postun"},
        {RPMTAG_PRETRANS, "%pretrans"},
        {RPMTAG_POSTTRANS, "%posttrans"},
        {RPMTAG_VERIFYSCRIPT, "%verifyscript"},
        {RPMTAG_TRIGGERPREIN, "%triggerprein"},
        {RPMTAG_TRIGGERIN, "%triggerin"},
        {RPMTAG_TRIGGERUN, "%triggerun"},
        {RPMTAG_TRIGGERPOSTUN, "%triggerpostun"},
        {RPMTAG_FILETRIGGERIN, "%filetriggerin"},
        {RPMTAG_FILETRIGGERUN, "%filetriggerun"},
        {RPMTAG_FILETRIGGERPOSTUN, "%filetriggerpostun"},
        {RPMTAG_TRANSFILETRIGGERIN, "%transfiletriggerin"},
        {RPMTAG_TRANSFILETRIGGERUN, "%transfiletriggerun"},
        {RPMTAG_TRANSFILETRIGGERPOSTUN, "%transfiletriggerpostun"},
    };
    for (const auto& [known, name] : NAMES)
        if (known == tag) return name;
    // A later librpm's (%preuntrans, ...): the tag's own name.
    const char* name = rpmTagGetName(static_cast<rpmTagVal>(tag));
    std::string result = "%";
    for (const char* c = name; c && *c; ++c)
        result += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return result;
}

std::optional<NotifyRecord> notify_record_in(std::string_view message) {
    NotifyRecord record;
    if (!take(message, "phase: ")) return std::nullopt;
    const auto what = take_number(message);
    if (!what || !take(message, "(")) return std::nullopt;
    const auto amount = take_number(message);
    if (!amount || !take(message, "/")) return std::nullopt;
    const auto total = take_number(message);
    if (!total || !take(message, ", ") || !message.ends_with(")")) return std::nullopt;
    // KEY/NAME: a package file's path has slashes of its own, a name none.
    message.remove_suffix(1);
    const std::size_t slash = message.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    record.what = *what;
    record.amount = *amount;
    record.total = *total;
    record.key = message.substr(0, slash);
    record.name = message.substr(slash + 1);
    return record;
}

namespace {

// The package's name as ScriptletStart has it: empty where librpm gave none.
std::string name_of(const NotifyRecord& record) {
    return record.name == "(null)" ? std::string() : record.name;
}

}  // namespace

std::optional<ScriptletStart> scriptlet_start_in(std::string_view message) {
    const auto record = notify_record_in(message);
    if (!record || record->what != RPMCALLBACK_SCRIPT_START) return std::nullopt;
    return ScriptletStart{scriptlet_name(static_cast<int>(record->amount)), name_of(*record),
                          record->key == "(null)"};
}

std::optional<ScriptletFailure> scriptlet_failure_in(std::string_view message) {
    const auto record = notify_record_in(message);
    if (!record || record->what != RPMCALLBACK_SCRIPT_ERROR) return std::nullopt;
    return ScriptletFailure{scriptlet_name(static_cast<int>(record->amount)), name_of(*record),
                            record->key == "(null)", record->total != RPMRC_OK};
}

}  // namespace sorvik
