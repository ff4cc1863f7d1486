// The transaction's packages judged against the rpm database's keys, and
// the import of the keys the caller names (see key_review.h).
#include "dnf/key_review.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include "common/utf8.h"
#include "dnf/repo_keys.h"
#include "dnf/rpmdb_locks.h"
#include "rpm/rpm_preview.h"

namespace sorvik {
namespace {

// The repository of that id among the context's.
DnfRepo* repository_named(DnfContext* dnf, const char* id) {
    GPtrArray* repos = dnf_context_get_repos(dnf);
    // The id is tested in the loop condition, so a null id never reaches strcmp and ends in null,
    // just as an id that no repository has.
    for (guint i = 0; id && repos && i < repos->len; ++i) {
        auto* repo = static_cast<DnfRepo*>(g_ptr_array_index(repos, i));
        if (std::strcmp(dnf_repo_get_id(repo), id) == 0) return repo;
    }
    return nullptr;
}

// "GPG key 0xA5F8C89A ("Name <name@example.org>", fingerprint CD46 ... C89A)
// from URL of repository ID": the key as dnf asks about it.
std::string key_description(const KeyToImport& k) {
    return "GPG key " + short_key_id(k.key.key_id) + " (\"" + k.key.user_id + "\", fingerprint " +
           spaced_fingerprint(k.key.fingerprint) + ") from " + k.from + " of repository " +
           k.repository;
}

// Keeps proof and possibility apart: packages whose signature names the key, then those that may
// turn out to need it. With package a signed and package b not yet downloaded, the end reads "a is
// signed with it; b, still to be downloaded, may be signed with it"; the "; " appears only when
// both lists have entries.
std::string not_imported_text(const KeyToImport& k) {
    std::string text = key_description(k) + " is not imported: ";
    if (!k.signed_packages.empty())
        text += joined(k.signed_packages) +
                (k.signed_packages.size() == 1 ? " is signed with it" : " are signed with it");
    if (!k.signed_packages.empty() && !k.maybe_packages.empty()) text += "; ";
    if (!k.maybe_packages.empty())
        text += joined(k.maybe_packages) + ", still to be downloaded, may be signed with it";
    return text;
}

// The review under way: the keys found to import, in the order first needed.
struct Review {
    explicit Review(RepoContextState& context) : ctx(context) {}

    // Borrowed, so the context must outlive the review.
    RepoContextState& ctx;
    std::vector<KeyToImport> keys;
    std::vector<Problem> problems;
    // Filled by refuse() alone, together with `problems`, so each id here has a message that
    // explains it.
    std::set<Id> refused;
    std::map<std::string, bool> imported_keys;  // by fingerprint, asked once
    PackageTrust trust;

    bool imported(const SigningKey& key) {
        // The false is a placeholder: try_emplace inserts it only for a fingerprint not seen
        // before, and the real answer replaces it at once. The answers last as long as the review,
        // so a key imported meanwhile would still count as missing.
        auto [at, fresh] = imported_keys.try_emplace(key.fingerprint, false);
        if (fresh) at->second = key_imported(key);
        return at->second;
    }

    // Keys are merged by fingerprint: one offered by two repositories gets a single entry, with
    // the URL and repository of the first offer. The reference points into `keys` and a later
    // push_back may invalidate it, so callers append their package at once and do not keep it.
    KeyToImport& key_to_import(const OfferedKey& offered, const SigningKey& key) {
        for (KeyToImport& k : keys)
            if (k.key.fingerprint == key.fingerprint) return k;
        keys.push_back({key, offered.url, offered.repository, {}, {}});
        return keys.back();
    }

    // Each path of package_at_hand() and unknown_key() ends after at most one call, so a package
    // at hand gets no more than one refusal.
    void refuse(DnfPackage* pkg, DnfRepo* repo, ProblemKind kind, const std::string& why) {
        refused.insert(dnf_package_get_id(pkg));
        problems.push_back({kind, "package " + text_or_empty(dnf_package_get_nevra(pkg)) +
                                      " cannot be verified and repo " +
                                      text_or_empty(dnf_repo_get_id(repo)) +
                                      " is GPG enabled: " + why});
    }

    // A package signed with a key the rpm database does not hold.
    void unknown_key(DnfPackage* pkg, DnfRepo* repo, const std::string& signer) {
        const std::string nevra = text_or_empty(dnf_package_get_nevra(pkg));
        const std::string signed_with = "it is signed with key " + short_key_id(signer);
        std::vector<std::string> refusals, others;
        // The first offered key that answers to the signer's id settles the matter, and the
        // function returns from inside the loop. The code after the loop therefore runs only when
        // no offer matched, and uses what was collected on the way to say why.
        for (const OfferedKey& offered : offered_keys(ctx, repo)) {
            // An offer that cannot be used does not end the search, since a later one may still
            // hold the signer's key.
            if (!offered.refusal.empty())
                refusals.push_back("its key at " + offered.url +
                                   " cannot be used: " + offered.refusal);
            for (const SigningKey& key : offered.keys) {
                if (!key.has_id(signer)) {
                    others.push_back(short_key_id(key.key_id));
                    continue;
                }
                // Listing this key for import would change nothing, as the database already has
                // it, so the package is refused instead.
                if (imported(key)) {
                    // The key is there, yet rpm does not take the signature.
                    refuse(pkg, repo, ProblemKind::BadSignature,
                           signed_with + ", which is imported but does not verify it");
                    return;
                }
                // The package is not refused here. It waits on the key, and review_keys() turns
                // the key into a problem only if the caller has not named it.
                key_to_import(offered, key).signed_packages.push_back(nevra);
                return;
            }
        }
        // An unusable offer outweighs keys that merely differ: the missing key may be the very one
        // that could not be used, so the kind stays KeyNotImported rather than BadSignature.
        if (!refusals.empty()) {
            refuse(pkg, repo, ProblemKind::KeyNotImported,
                   signed_with + ", which is not imported; " + joined(refusals, "; "));
        } else if (!others.empty()) {
            // Signed by another key than those its repository stands by.
            refuse(pkg, repo, ProblemKind::BadSignature,
                   signed_with + ", which is neither imported nor a key the repository offers (" +
                       joined(others) + ")");
        } else {
            refuse(pkg, repo, ProblemKind::KeyNotImported,
                   signed_with + ", which is not imported, and the repository offers no key");
        }
    }

    void package_at_hand(DnfPackage* pkg, DnfRepo* repo) {
        const char* filename = dnf_package_get_filename(pkg);
        // A package without a file name and a file that gives no check result both end as an empty
        // optional, and so in the same refusal.
        const std::optional<SignatureCheck> check = filename ? trust.check(filename) : std::nullopt;
        if (!check) {
            refuse(pkg, repo, ProblemKind::Other, "its file cannot be read");
            return;
        }
        switch (check->state) {
            case SignatureState::Trusted:
                return;
            case SignatureState::Unsigned:
                refuse(pkg, repo, ProblemKind::Unsigned, "the package is not signed");
                return;
            case SignatureState::Bad:
                refuse(pkg, repo, ProblemKind::BadSignature,
                       "its signature or its digests do not verify: the file is damaged or was "
                       "altered");
                return;
            case SignatureState::UnknownKey:
                unknown_key(pkg, repo, check->key_id);
                return;
        }
    }

    // A package to be downloaded: any key its repository offers that is
    // not imported may be the one it is signed with.
    void package_to_download(DnfPackage* pkg, DnfRepo* repo) {
        const std::string nevra = text_or_empty(dnf_package_get_nevra(pkg));
        // The package is noted under each key that is not imported: if its repository offers three
        // different keys and one is imported, two entries name it. Nothing is refused at this
        // stage, because there is no signature to judge yet.
        for (const OfferedKey& offered : offered_keys(ctx, repo))
            for (const SigningKey& key : offered.keys)
                if (!imported(key)) key_to_import(offered, key).maybe_packages.push_back(nevra);
    }
};

// The package's repository, when it has gpgcheck.
DnfRepo* checked_repository(DnfPackage* pkg) {
    // A package that has not been told its repository gives null here and is left out of the
    // review, which is why review_transaction_keys() calls dnf_transaction_ensure_repo() before it
    // passes packages on.
    DnfRepo* repo = dnf_package_get_repo(pkg);
    return repo && dnf_repo_get_gpgcheck(repo) ? repo : nullptr;
}

// Copies the pointers without taking references, so the list that owns the packages must stay
// alive while the result is used. A null list gives an empty vector.
std::vector<DnfPackage*> packages_in(GPtrArray* list) {
    std::vector<DnfPackage*> pkgs;
    for (guint i = 0; list && i < list->len; ++i)
        pkgs.push_back(static_cast<DnfPackage*>(g_ptr_array_index(list, i)));
    return pkgs;
}

}  // namespace

KeyReview review_keys(RepoContextState& ctx, const std::vector<DnfPackage*>& at_hand,
                      const std::vector<DnfPackage*>& to_download,
                      const std::set<std::string>& named) {
    Review review{ctx};
    // Packages at hand go first, so keys that a signature really names come before those that are
    // only possible.
    for (DnfPackage* pkg : at_hand)
        if (DnfRepo* repo = checked_repository(pkg)) review.package_at_hand(pkg, repo);
    for (DnfPackage* pkg : to_download)
        if (DnfRepo* repo = checked_repository(pkg)) review.package_to_download(pkg, repo);
    KeyReview result;
    for (const KeyToImport& k : review.keys)
        if (!named.count(k.key.fingerprint))
            result.problems.push_back({ProblemKind::KeyNotImported, not_imported_text(k)});
    for (Problem& problem : review.problems) result.problems.push_back(std::move(problem));
    // Moved only now, because the loop over the keys above still has to read them.
    result.keys = std::move(review.keys);
    result.refused = std::move(review.refused);
    return result;
}

KeyReview review_transaction_keys(RepoContextState& ctx, const std::set<std::string>& named,
                                  bool downloaded) {
    DnfTransaction* transaction = dnf_context_get_transaction(ctx.context.get());
    // Held in a local until review_keys() returns, since the vectors below only borrow its
    // packages. The -1 ends the variable argument list.
    PtrArrayPtr incoming(
        dnf_goal_get_packages(ctx.goal.get(), DNF_PACKAGE_INFO_INSTALL, DNF_PACKAGE_INFO_REINSTALL,
                              DNF_PACKAGE_INFO_DOWNGRADE, DNF_PACKAGE_INFO_UPDATE, -1));
    // The transaction's list of what the download fetches stays as it was.
    std::set<Id> fetched;
    // Matched by id, because the goal's objects are not the same pointers as the transaction's.
    for (DnfPackage* pkg : packages_in(dnf_transaction_get_remote_pkgs(transaction)))
        fetched.insert(dnf_package_get_id(pkg));
    // The goal's package objects are new ones: each is told its repository,
    // and so its file, as the transaction tells its own.
    std::vector<DnfPackage*> at_hand, to_download;
    for (DnfPackage* pkg : packages_in(incoming.get())) {
        if (!dnf_transaction_ensure_repo(transaction, pkg, nullptr)) continue;
        // With a to be fetched and b a local file, the review before the download gets b at hand
        // and a to download; the one after it gets only a, now at hand, and nothing to download.
        const bool remote = fetched.count(dnf_package_get_id(pkg)) != 0;
        // Once downloaded, those fetched are at hand; the others were judged.
        if (downloaded) {
            if (remote) at_hand.push_back(pkg);
        } else {
            (remote ? to_download : at_hand).push_back(pkg);
        }
    }
    return review_keys(ctx, at_hand, to_download, named);
}

void import_named_keys(RepoContextState& ctx, const std::set<std::string>& named,
                       const std::function<void(const std::string&)>& announce) {
    // With no names nothing could match, so the repositories are not asked for their keys at all.
    if (named.empty()) return;
    PtrArrayPtr incoming(
        dnf_goal_get_packages(ctx.goal.get(), DNF_PACKAGE_INFO_INSTALL, DNF_PACKAGE_INFO_REINSTALL,
                              DNF_PACKAGE_INFO_DOWNGRADE, DNF_PACKAGE_INFO_UPDATE, -1));
    // A vector with a search keeps the order in which the packages first need the repositories,
    // while each is still visited once.
    std::vector<DnfRepo*> repos;
    for (DnfPackage* pkg : packages_in(incoming.get())) {
        // Before the transaction the package knows its repository by name only.
        DnfRepo* repo = repository_named(ctx.context.get(), dnf_package_get_reponame(pkg));
        if (repo && dnf_repo_get_gpgcheck(repo) &&
            std::find(repos.begin(), repos.end(), repo) == repos.end())
            repos.push_back(repo);
    }
    for (DnfRepo* repo : repos) {
        for (const OfferedKey& offered : offered_keys(ctx, repo)) {
            for (const SigningKey& key : offered.keys) {
                // The database is asked afresh for each key, so one offered by two repositories is
                // imported for the first and skipped for the second.
                if (!named.count(key.fingerprint) || key_imported(key)) continue;
                // Built only for key_description(), which does not read the package lists, so they
                // stay empty.
                KeyToImport k{key, offered.url, offered.repository, {}, {}};
                announce("Importing " + key_description(k));
                // rpm would wait for another package manager without end.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                // Looks again every 200 ms, about 50 times before the ten seconds run out. The
                // deadline is set anew for each key, so several keys can wait longer in total.
                while (rpm_lock_held_elsewhere()) {
                    if (std::chrono::steady_clock::now() >= deadline)
                        throw LibraryError(std::string("the rpm database is locked by another "
                                                       "process (") +
                                           rpm_lock_path() +
                                           "); another package manager is running");
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
                // A failure stops the whole run: keys imported before it stay imported, and those
                // after it are not tried.
                if (const auto error = import_key(key)) throw LibraryError(*error);
                announce("Imported GPG key " + short_key_id(key.key_id));
            }
        }
    }
}

}  // namespace sorvik
