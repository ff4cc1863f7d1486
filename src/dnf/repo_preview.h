// What a resolved transaction of the repository context would do, read from
// the library's goal without downloading or running anything, and what
// install's transaction would find wrong with it.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "common/problem.h"
#include "dnf/repo_context.h"
#include "rpm/signing_key.h"
#include "rpm/transaction_plan.h"

namespace sorvik {

// The package object's name-epoch:version-release.arch (epoch only when set).
std::string package_nevra(RepoContextState& ctx, PackageId pkg);

// Resolves the marked request exactly as resolve() does and lists what the
// transaction would do. Throws LibraryError as resolve() does.
TransactionPlan plan_transaction(RepoContextState& ctx);

// What the transaction that resolve() has just resolved would do, without
// resolving again.
TransactionPlan resolved_plan(RepoContextState& ctx);

// What install's transaction would find wrong with the resolved request,
// found now without downloading.
struct PlanCheck {
    // Why the transaction would fail, in install's words (the local file
    // named by the user's path): the repositories' trust rules for each
    // package file at hand, rpm's dependency check, and rpm's test of the
    // transaction (digests, architecture, the same or a newer package
    // installed, file conflicts, disk space) for the files at hand.
    std::vector<Problem> problems;
    // The packages (NEVRA) whose files come only with the download: their
    // digests, signatures and file conflicts are judged by install then.
    std::vector<std::string> checked_after_download;
    // The keys the repositories offer that the transaction needs and the
    // rpm database does not hold (repo_keys.h).
    std::vector<KeyToImport> keys_to_import;
};
// After plan_transaction (or resolve). `named_keys`: the fingerprints the
// caller names to be imported (-importkey), which install would import
// first: listed among the keys to import, but no problem.
PlanCheck check_plan(RepoContextState& ctx, const std::set<std::string>& named_keys = {});

// Keeps a context that only previews from writing outside the metadata
// cache: no transaction history, and the links to local files in the run's
// own directory in the cache. Before any local file is added.
void keep_preview_in_cache(RepoContextState& ctx);

}  // namespace sorvik
