// Why a package file is not read, or not installed: a kind, by which the
// verdicts and the previews go, and the words a message gives after the
// path (`Failed to load PATH: REASON`). The kind is never read back from
// the words.
#pragma once

#include <string>

#include "common/verdict.h"

namespace sorvik {

enum class RefusalKind {
    Unreadable,       // missing, unreadable, or no package librpm or libdnf can read
    NotRegular,       // a directory, a FIFO, a device or a socket
    KernelInterface,  // a file below /proc, /sys or the like
    FarLarger,        // far larger than its signature header says the package is
    SourcePackage,    // the sources to build a package from, nothing to install
};

struct FileRefusal {
    RefusalKind kind = RefusalKind::Unreadable;
    std::string reason;
};

// Why an installing mode refuses a source package.
inline constexpr const char* SOURCE_PACKAGE_REFUSAL =
    "a source package (the sources to build a package from), not a package to install";

// The verdict's result when an installing mode cannot take the file:
// `refused` for a source package, `load-error` for the rest.
inline Result result_of(const FileRefusal& refusal) {
    return refusal.kind == RefusalKind::SourcePackage ? Result::Refused : Result::LoadError;
}

}  // namespace sorvik
