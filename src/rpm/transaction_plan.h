// What a transaction would do, package by package: the plan a preview
// answers with (the direct installation's or the repositories') and install
// shows a person before its download; and what it fetches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    // In the order the transaction runs and announces them: rpm's order.
    std::vector<PlannedAction> actions;
    // The net change of installed size: what comes minus what goes.
    std::int64_t install_size = 0;
};

// One package file that the transaction fetches from a repository.
struct DownloadItem {
    std::string nevra;
    std::uint64_t size = 0;
};

}  // namespace sorvik
