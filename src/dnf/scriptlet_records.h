// Which scriptlet librpm is running in a transaction libdnf drives, and
// which failed. librpm tells only the transaction's notify callback, which
// libdnf keeps to itself; libdnf passes each call on as a debug record of
// its own,
//   "phase: WHAT(AMOUNT/TOTAL, KEY/NAME)"
// where WHAT is the call (RPMCALLBACK_SCRIPT_START, ...), KEY the package
// file (null for a package being erased) and NAME the package's name. For a
// scriptlet's start and its failure AMOUNT is its tag (RPMTAG_POSTIN, ...);
// for a failure TOTAL is librpm's result for the package: a failure result
// where the scriptlet stops it (a %pre, %preun, %pretrans), success where
// librpm goes on (a %post, a trigger).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorvik {

// One of those records, its fields as librpm gave them.
struct NotifyRecord {
    long long what = 0, amount = 0, total = 0;
    std::string key;   // "(null)" where librpm gave none
    std::string name;  // likewise
};

// The notify call a libdnf record tells of; nothing for any other record.
std::optional<NotifyRecord> notify_record_in(std::string_view message);

struct ScriptletStart {
    std::string scriptlet;  // as a spec file names it: "%post", "%triggerin", ...
    std::string name;       // the package's name
    bool erased = false;    // the package is being erased (its %preun, %postun)
};

// The scriptlet start a libdnf record tells of; nothing for any other record.
std::optional<ScriptletStart> scriptlet_start_in(std::string_view message);

struct ScriptletFailure {
    std::string scriptlet;  // as ScriptletStart has it
    std::string name;
    bool erased = false;
    bool stopped = false;  // librpm left its package's action undone
};

// The scriptlet failure a libdnf record tells of; nothing for any other record.
std::optional<ScriptletFailure> scriptlet_failure_in(std::string_view message);

// The spec file's name of the scriptlet of librpm's `tag`, "%" and the
// tag's name in lower case for one not known here.
std::string scriptlet_name(int tag);

}  // namespace sorvik
