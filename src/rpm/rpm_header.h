// Direct access to RPM data through librpm: package file headers and the
// installed-package database.
#pragma once

#include <rpm/header.h>
#include <rpm/rpmdb.h>
#include <rpm/rpmio.h>
#include <rpm/rpmps.h>
#include <rpm/rpmts.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/c_handle.h"
#include "common/unique_fd.h"
#include "rpm/package_label.h"

namespace sorvik {

using TransactionSet = CHandle<rpmts_s, rpmtsFree>;
using HeaderPtr = CHandle<headerToken_s, headerFree>;
using FdPtr = CHandle<_FD_s, Fclose>;  // an rpmio handle
using MatchIterator = CHandle<rpmdbMatchIterator_s, rpmdbFreeIterator>;
using ProblemSet = CHandle<rpmps_s, rpmpsFree>;
using ProblemIterator = CHandle<rpmpsi_s, rpmpsFreeIterator>;

// Reads rpm's configuration once per process and keeps librpm's own log
// messages off standard error. Every function below calls it.
void init_rpm_library();

// Opens `ts`'s database read-only unless it is open already; false when it
// cannot be opened.
bool open_database(rpmts ts);

// A transaction set for the system root with signature checks off.
TransactionSet new_transaction_set();

// Reads the header of the package file at `path` (opened as
// open_package_file does) through `ts`, so a caller reading many files opens
// the installed-package database once rather than once per file; null when
// the file cannot be opened, is not a package, or its header is damaged.
// Prints nothing.
HeaderPtr read_rpm_header(const std::string& path, rpmts ts);

// Reads the header of an opened package file; `path` names it in messages.
HeaderPtr read_rpm_header(const UniqueFd& file, const std::string& path, rpmts ts);

// A string array of a header read in place: no copies, valid while the
// header lives. Empty when the header lacks the tag.
class HeaderStrings {
  public:
    HeaderStrings(Header h, rpmTagVal tag);
    HeaderStrings(const HeaderStrings&) = delete;
    HeaderStrings& operator=(const HeaderStrings&) = delete;
    ~HeaderStrings();
    std::size_t size() const { return count_; }
    // The i-th string; "" past the end, so a shorter parallel list pads itself.
    const char* operator[](std::size_t i) const;

  private:
    rpmtd td_;
    std::size_t count_ = 0;
};

// name-version-release.arch, without the epoch.
std::string format_nvra(Header h);

// The installed packages whose name equals `name` exactly, in database order.
// `database_read` is false when the database could not be opened: then no
// match says nothing about what is installed.
struct InstalledMatches {
    std::vector<HeaderPtr> headers;
    bool database_read = true;
};
InstalledMatches match_installed(const std::string& name, rpmts ts);

// The package's name, epoch, version, release and arch.
PackageLabel package_label(Header h);

// The database records of the installed copies of exactly this package (its
// name, epoch, version, release and arch: other arches, versions left beside
// it and installonly packages share the name), in database order; absent
// when the database cannot be read. An installation writes a new record, and
// record numbers are not used again.
std::optional<std::vector<unsigned int>> installed_records(const PackageLabel& label);

// The installed-package database's cookie: a digest of what it holds,
// which changes with every package installed or removed (the
// package-management library's history records it before and after each
// transaction). Absent when the database cannot be read.
std::optional<std::string> rpmdb_cookie();

// Whether the header is a source package's: the sources to build packages
// from, which rpm would unpack into a build tree instead of installing.
bool is_source_package(Header h);

// The installed packages that a removal operand names, in database order:
// those whose name equals it, or, when there are none, those that one of
// rpm's label forms names exactly (label_names). Absent when the database
// cannot be opened: a caller must not take that for "none installed".
std::optional<std::vector<HeaderPtr>> installed_named_by(const std::string& operand, rpmts ts);

// The names of all installed packages, read from the database's name index
// alone, each with the database numbers of its packages; absent when the
// index cannot be read. Lets a caller with many names skip
// the lookups that cannot match, and read the rest by number.
using InstalledIndex = std::unordered_map<std::string, std::vector<unsigned int>>;
std::optional<InstalledIndex> installed_index(rpmts ts);

// The installed packages with these database numbers, read in one pass in
// database order, each record checked as every lookup checks it (one that
// fails is left out); absent when the database cannot be opened.
std::optional<std::vector<HeaderPtr>> installed_by_number(std::vector<unsigned int> numbers,
                                                          rpmts ts);

}  // namespace sorvik
