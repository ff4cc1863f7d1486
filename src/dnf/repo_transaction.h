// The transaction of a repository context: the marked request resolved,
// and the transaction run against the rpm database (what it fetches is
// downloaded first: package_download.h).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/problem.h"
#include "dnf/repo_context.h"

namespace sorvik {

// Adds the local package files to be installed, one package object per
// path in path order (add_local_packages). Throws LoadRefusal when a path
// cannot be loaded, or its package is none to install (a source package):
// checked before anything is resolved.
std::vector<PackageId> add_packages_to_install(RepoContextState& ctx,
                                               const std::vector<std::string>& paths);

// Marks a package object for installation. Throws LibraryError.
void mark_for_installation(RepoContextState& ctx, PackageId pkg);

// Resolves the marked request into a transaction. Throws LibraryError.
// `before_transaction`, if given, runs once the request is solved and
// before the transaction object is made (which reads the rpm database's
// keyring as it is made).
void resolve(RepoContextState& ctx, const std::function<void()>& before_transaction = {});

// What running the transaction reports; any callback may be empty.
struct TransactionEvents {
    // A package's action ("Installing", "Upgrading", ...) as it starts: the
    // n-th of the transaction's `total` package actions.
    std::function<void(const std::string& action, const std::string& nevra, std::size_t n,
                       std::size_t total)>
        package;
    // A one-line notice, e.g. that another process holds the rpm database.
    std::function<void(const std::string&)> notice;
    // How far librpm has come with a package's action, in percent, as often
    // as it says.
    std::function<void(const std::string& nevra, unsigned percent)> progress;
    // A package's scriptlet starts ("%post", ...): `nevra` is the package's
    // (its name alone should the transaction not know it by that name).
    std::function<void(const std::string& scriptlet, const std::string& nevra)> scriptlet;
};

// Each package the resolved transaction touches, by the library's package id
// ("name;evr;arch;repo"), with the word the transaction announces it by:
// "Installing", "Upgrading", "Downgrading", "Reinstalling", "Removing",
// "Obsoleting", and "Cleaning up" for the old version an upgrade or
// downgrade replaces.
std::map<std::string, std::string> transaction_words(RepoContextState& ctx);

// A transaction that failed. what(): the library's message, or, where a
// scriptlet stopped its package, each scriptlet that failed in rpm's words,
// one a line ("error: %prein(app-1.0-1.noarch) scriptlet failed, exit
// status 1"). problems(): what it names, each of its kind (the message
// itself of kind Other where nothing tells more), then the scriptlets that
// failed without stopping their package.
class TransactionError : public LibraryError {
  public:
    TransactionError(const std::string& message, std::vector<Problem> problems,
                     bool reached_packages)
        : LibraryError(message, std::move(problems)), reached_(reached_packages) {}
    // Whether rpm began on any package (a scriptlet or a package's action):
    // if not, the system is as it was before.
    bool reached_packages() const { return reached_; }

  private:
    bool reached_;
};

// What a transaction that went through has still to say: the scriptlets
// that failed without stopping their package (a %post, a trigger), each in
// rpm's words ("warning: %post(app-1.0-1.noarch) scriptlet failed, exit
// status 1"), of kind ScriptletFailed.
struct TransactionOutcome {
    std::vector<Problem> scriptlet_failures;
};

// Runs the resolved transaction against the rpm database. Waits a bounded
// time while another process holds the database. Completes the history the
// library writes of it (history_record.h), `command_line` as its command.
// Throws TransactionError.
TransactionOutcome run_transaction(RepoContextState& ctx, const TransactionEvents& events,
                                   const std::string& command_line);

}  // namespace sorvik
