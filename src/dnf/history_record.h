// The transaction history install leaves for dnf to read. The
// package-management library writes each transaction it runs to the
// history database dnf keeps (/var/lib/dnf/history.sqlite), but gives every
// package the reason a previous transaction recorded (none for a package
// new to the system), no command line and no release version, and leaves a
// failed transaction unfinished. dnf reads the reasons: a package without
// one counts as installed by the user, so `dnf history userinstalled` lists
// every dependency and `dnf autoremove` never removes one. This completes
// the library's record as dnf writes its own: the reasons the resolver gave
// (the file's package the user's, what it needs dependencies, what it only
// recommends weak dependencies), the command line, the release version,
// and a failed transaction ended as failed, or left out where rpm changed
// nothing (dnf's own test of the transaction refuses it before its history
// begins).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dnf/repo_context_types.h"

namespace sorvik {

// Why a package is installed, as the history records it (the library's
// TransactionItemReason values, which the resolver's reasons share).
enum class InstallReason : int {
    Unknown = 0,
    Dependency = 1,
    User = 2,
    Clean = 3,
    WeakDependency = 4,
    Group = 5,
};

// Whether `a` is a weaker reason to keep a package than `b`, in the
// library's order: clean, weak dependency, dependency, unknown, group, user.
bool weaker_reason(InstallReason a, InstallReason b);

// The user id dnf records for a transaction: the audit login uid (the
// contents of /proc/self/loginuid, which pkexec and sudo pass on from the
// login session, so it names the person at the desktop), else `fallback`,
// the process's own user, when it cannot be read as a number.
std::uint32_t history_user_id_from(std::string_view loginuid, std::uint32_t fallback);
std::uint32_t history_user_id();

// One package of the transaction whose record the library writes otherwise
// than dnf: the reason of one installed or removed, the action of one
// obsoleted (which the library records as removed).
struct HistoryItem {
    std::string name, version, release, arch;
    std::uint64_t epoch = 0;
    int action = 0;                                 // the history's action: 1 installed, 8 removed
    InstallReason reason = InstallReason::Unknown;  // as the resolver gave it
    // An installonly package beside an installed one of its name keeps the
    // reason its name has; otherwise the strongest of this one's and those
    // of the packages it obsoletes, each by (name, arch), counts.
    bool own_history = false;
    std::vector<std::pair<std::string, std::string>> inherits_from;
};

class HistoryCompletion {
  public:
    // Read before the transaction runs, while the resolved goal is at hand:
    // where the library writes the history (nothing to do when it writes
    // none, as for a preview), its last transaction so far, and each
    // package's reason. Also sets the user id the library records.
    // `command_line`: what the history shows as the command.
    HistoryCompletion(RepoContextState& ctx, std::string command_line);

    // After the transaction: `succeeded`, the library's commit returned
    // success; `reached_packages`, rpm began on at least one package (so
    // the system may have changed). A history that cannot be completed
    // leaves a log record and changes nothing else: the verdict is about
    // the rpm database, not the history.
    void complete(bool succeeded, bool reached_packages) const;

  private:
    std::optional<std::string> path_;  // none: the library writes no history
    std::int64_t last_before_ = 0;
    std::string command_line_, releasever_;
    std::vector<HistoryItem> items_;
    std::vector<HistoryItem> incoming_;  // every package it brings: its record holds them
};

}  // namespace sorvik
