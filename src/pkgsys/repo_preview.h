// What a resolved transaction of the repository context would do, read from
// the library's goal without downloading or running anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pkgsys/repo_context.h"

namespace sorvik {

// One package the transaction touches.
struct PlannedAction {
    // "install", "upgrade", "downgrade", "reinstall", "remove" or "obsoleted".
    std::string action;
    std::string nevra;
    // The repository id; "@commandline" for a local file, "@System" for an
    // installed package.
    std::string from;
    // Bytes the download would fetch for it (0 for local, cached and
    // installed packages) and its installed size.
    std::uint64_t download_size = 0, install_size = 0;
    // The installed packages an upgrade, downgrade, reinstallation or
    // obsoleting installation takes the place of.
    std::vector<std::string> replaces;
};

struct TransactionPlan {
    // In the order the transaction would run them.
    std::vector<PlannedAction> actions;
    // The net change of installed size: what comes minus what goes.
    std::int64_t install_size = 0;
};

// The package object's name-epoch:version-release.arch (epoch only when set).
std::string package_nevra(RepoContextState& ctx, PackageId pkg);

// Resolves the marked request exactly as resolve() does and lists what the
// transaction would do. Throws LibraryError as resolve() does.
TransactionPlan plan_transaction(RepoContextState& ctx);

// What the transaction that resolve() has just resolved would do, without
// resolving again.
TransactionPlan resolved_plan(RepoContextState& ctx);

}  // namespace sorvik
