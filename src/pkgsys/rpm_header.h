// Direct access to RPM data through librpm: package file headers and the
// installed-package database.
#pragma once

#include <rpm/header.h>
#include <rpm/rpmts.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "pkgsys/package_label.h"

namespace sorvik {

struct TransactionSetDeleter {
    void operator()(rpmts ts) const { rpmtsFree(ts); }
};
using TransactionSet = std::unique_ptr<rpmts_s, TransactionSetDeleter>;

struct HeaderDeleter {
    void operator()(Header h) const { headerFree(h); }
};
using HeaderPtr = std::unique_ptr<headerToken_s, HeaderDeleter>;

// Reads rpm's configuration once per process and keeps librpm's own log
// messages off standard error. Every function below calls it.
void init_rpm_library();

// A transaction set for the system root with signature checks off.
TransactionSet new_transaction_set();

// A header read from a package file, with the transaction set that read it,
// so a following lookup can use the same set.
struct PackageHeader {
    HeaderPtr header;
    TransactionSet ts;
};

// Reads the header of the package file at `path`; absent when the file cannot
// be opened, is not a package, or its header is damaged. Prints nothing.
std::optional<PackageHeader> read_rpm_header(const std::string& path);

// The same read through an existing transaction set, so a caller reading many
// files opens the installed-package database once rather than once per file.
HeaderPtr read_rpm_header(const std::string& path, rpmts ts);

// A package file held open, closed when this goes out of scope. Lets a caller
// hand rpm the very file whose header it read, whatever happens to the path.
class OpenFile {
  public:
    OpenFile() = default;
    explicit OpenFile(int fd) : fd_(fd) {}
    OpenFile(OpenFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();
    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Opens `path` read-only; empty unless it is a regular file, and nothing else
// is ever opened (a FIFO or device picked by mistake must neither stall the
// run nor be acted on).
OpenFile open_package_file(const std::string& path);

// Reads the header of an opened package file; `path` names it in messages.
HeaderPtr read_rpm_header(const OpenFile& file, const std::string& path, rpmts ts);

// The values of one header that the reports and installs read.
struct HeaderFacts {
    std::string name, version, release, arch, license, summary, description;
    std::vector<std::string> requirename, requireversion, providename, provideversion;
};
HeaderFacts header_facts(Header h);

// name-version-release.arch, without the epoch.
std::string format_nvra(Header h);

// The installed packages whose name equals `name` exactly, in database order.
struct InstalledMatches {
    std::size_t count = 0;
    std::vector<HeaderPtr> headers;
};
InstalledMatches match_installed(const std::string& name, rpmts ts);

// The package's name, epoch, version, release and arch.
PackageLabel package_label(Header h);

// The installed packages that a removal operand names, in database order:
// those whose name equals it, or, when there are none, those that one of
// rpm's label forms names exactly (label_names). Absent when the database
// cannot be opened: a caller must not take that for "none installed".
std::optional<std::vector<HeaderPtr>> installed_named_by(const std::string& operand, rpmts ts);

// The names of all installed packages, read from the database's name index
// alone; absent when the index cannot be read. Lets a caller with many names
// skip the lookups that cannot match.
std::optional<std::unordered_set<std::string>> installed_names(rpmts ts);

}  // namespace sorvik
