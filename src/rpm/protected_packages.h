// The installed packages the system protects from removal, as dnf decides
// it for `dnf remove`: those named by protected_packages (dnf.conf and
// /etc/dnf/protected.d, see common/protected_list.h), the running kernel's
// package, and the signing keys imported into the rpm database (gpg-pubkey,
// which dnf never sees as packages and so never removes). Removal refuses
// the whole operand when any package it names is protected, as dnf refuses
// the whole transaction.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/dnf_conf_syntax.h"
#include "common/problem.h"
#include "rpm/rpm_header.h"

namespace sorvik {

// The largest configuration file read: lists of package names are short,
// and a file past this is no list the system means.
inline constexpr std::size_t CONFIG_FILE_LIMIT = 1024 * 1024;

// A configuration file of the system, read without ever blocking: only a
// regular file is opened at all (a FIFO, a device or a socket is not, and
// neither is a file of a kernel interface filesystem), and one larger than
// CONFIG_FILE_LIMIT is not read. A link to /dev/null reads as an empty file,
// as it does for dnf.
FileText read_config_file(const std::string& path);

// The system's files as read_protected_list reads them: glob(3)'s matches,
// read by read_config_file.
FileSource system_config_files();

// An installed package that may not be removed, and why:
// "listed in /etc/dnf/protected.d/x.conf", "the package of the running
// kernel 6.1.0-18-amd64", "an imported signing key", ...
struct ProtectedPackage {
    std::string nevra;
    std::string reason;
};

struct RemovalProtection {
    std::vector<ProtectedPackage> packages;  // in the order the packages were given
    // Set when the system's list of protected packages cannot be read: why.
    std::optional<std::string> unknown;

    bool refused() const { return unknown || !packages.empty(); }
};

// Which of `named` (installed packages, read through `ts`) the system
// protects. The configuration is read only when a package other than a
// signing key is named.
RemovalProtection removal_protection(const std::vector<HeaderPtr>& named, rpmts ts);

// The refusal of removing what `operand` names, one problem (kind
// protected) per protected package, its text the line uninstallPkg prints:
// "cannot remove NAME: NEVRA is protected (REASON)", or, when the list
// cannot be read, "cannot remove NAME: cannot tell which packages are
// protected: REASON". Empty when nothing refuses the removal.
std::vector<Problem> protection_problems(const std::string& operand,
                                         const RemovalProtection& protection);

}  // namespace sorvik
