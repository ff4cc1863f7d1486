// The packages the system protects from removal, by name, as dnf reads
// them from its configuration: protected_packages in /etc/dnf/dnf.conf's
// [main], whose default is dnf itself and the names listed in
// /etc/yum/protected.d/*.conf and /etc/dnf/protected.d/*.conf; and whether
// the running kernel's package is protected too (protect_running_kernel).
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/dnf_conf_syntax.h"

namespace sorvik {

inline constexpr const char* DNF_CONF_PATH = "/etc/dnf/dnf.conf";
// libdnf's default for protected_packages.
inline constexpr const char* DEFAULT_PROTECTED_PACKAGES =
    "dnf glob:/etc/yum/protected.d/*.conf glob:/etc/dnf/protected.d/*.conf";

// Where a protected name comes from, for the reason a refusal gives.
enum class ProtectedBy {
    Default,     // protected_packages's default value itself (dnf)
    MainConfig,  // the value of protected_packages in dnf.conf
    File,        // a file that a glob: entry of either names
};

struct ProtectedName {
    std::string name;
    ProtectedBy by = ProtectedBy::Default;
    std::string file;  // with ProtectedBy::File
};

struct ProtectedList {
    // In the order dnf reads them; a name may come more than once.
    std::vector<ProtectedName> names;
    bool protect_running_kernel = true;

    // The first entry of `name`, if it is protected.
    const ProtectedName* find(const std::string& name) const;
};

// Why the list cannot be told, whole: "/etc/dnf/dnf.conf: line 3: missing
// '='", "/etc/dnf/protected.d/x.conf: not a regular file", ... dnf itself
// then stops, or would block, and removes nothing.
struct ProtectedListError {
    std::string what;
};

// Reads dnf.conf and the files its lists name through `files`. A dnf.conf
// that does not exist gives the defaults, as in dnf; one that cannot be
// read or is not well formed is an error, as is any file of a glob: entry
// that cannot be read, in the default list or in dnf.conf's own. (dnf
// keeps its default list when a file of dnf.conf's own list cannot be
// read; here that is an error too, so that no list the administrator wrote
// is passed over.)
std::variant<ProtectedList, ProtectedListError> read_protected_list(const FileSource& files);

}  // namespace sorvik
