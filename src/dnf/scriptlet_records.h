// Which scriptlet librpm is running in a transaction libdnf drives. librpm
// tells only the transaction's notify callback, which libdnf keeps to
// itself; libdnf passes each call on as a debug record of its own,
//   "phase: WHAT(AMOUNT/TOTAL, KEY/NAME)"
// where a scriptlet's start has WHAT = RPMCALLBACK_SCRIPT_START, AMOUNT its
// tag (RPMTAG_POSTIN, ...), KEY the package file (null for a package being
// erased) and NAME the package's name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorvik {

struct ScriptletStart {
    std::string scriptlet;  // as a spec file names it: "%post", "%triggerin", ...
    std::string name;       // the package's name
    bool erased = false;    // the package is being erased (its %preun, %postun)
};

// The scriptlet start a libdnf record tells of; nothing for any other record.
std::optional<ScriptletStart> scriptlet_start_in(std::string_view message);

// The spec file's name of the scriptlet of librpm's `tag`, "%" and the
// tag's name in lower case for one not known here.
std::string scriptlet_name(int tag);

}  // namespace sorvik
