// The transaction's packages judged against the rpm database's signing
// keys, as rpm and dnf judge them, with the keys the repositories offer
// (repo_keys.h) that would have to be imported; and the import of those the
// caller names.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/problem.h"
#include "dnf/repo_context_state.h"

namespace sorvik {

// What the transaction's packages need of signing keys, judged against the
// rpm database's keyring: each package of a gpgcheck repository that is at
// hand by its own signature, each one still to be downloaded by what its
// repository offers (the keys not yet imported: the package may be signed
// by any). `named`: the fingerprints the caller would have imported
// (-importkey); they are listed, but are no problem.
struct KeyReview {
    std::vector<KeyToImport> keys;
    // Why install would refuse: a key to import that is not named (kind
    // key-not-imported, one problem for each key), and each package that no
    // key to be had verifies (unsigned, bad-signature, key-not-imported).
    std::vector<Problem> problems;
    // The packages (by id) whose own files the trust rules refuse (not those
    // that only wait for a key to import).
    std::set<Id> refused;
};
KeyReview review_keys(RepoContextState& ctx, const std::vector<DnfPackage*>& at_hand,
                      const std::vector<DnfPackage*>& to_download,
                      const std::set<std::string>& named);

// The review of the resolved transaction: its packages at hand and those
// the download would fetch; once `downloaded`, those it fetched, now at hand.
KeyReview review_transaction_keys(RepoContextState& ctx, const std::set<std::string>& named,
                                  bool downloaded = false);

// Imports the keys named by fingerprint that a gpgcheck repository of the
// solved goal's incoming packages offers and the rpm database does not hold,
// telling each with `announce` as it goes. Before the transaction is made:
// it reads the database's keyring when it is. Throws LibraryError when a
// key cannot be imported.
void import_named_keys(RepoContextState& ctx, const std::set<std::string>& named,
                       const std::function<void(const std::string&)>& announce);

}  // namespace sorvik
