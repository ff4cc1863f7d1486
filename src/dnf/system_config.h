// The system's dnf configuration as sorvik applies it. libdnf reads
// /etc/dnf/dnf.conf's [main] into its global configuration as the first
// context is made, and each repository's section over it; it then applies
// most settings by itself (exclusions and inclusions of repository packages,
// installonly packages and their limit, protected packages, gpgcheck, the
// proxy and TLS settings, timeouts, metadata_expire, skip_if_unavailable for
// a fetch, keepcache). What it leaves to its caller is here: the resolver's
// flags, [main]'s filters over the local files, localpkg_gpgcheck, and the
// bounds that no setting lifts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/problem.h"
#include "dnf/repo_context_state.h"
#include "rpm/rpm_test_transaction.h"

namespace sorvik {

// dnf's main configuration file, as libdnf reads it.
inline constexpr const char* DNF_CONFIG_FILE = "/etc/dnf/dnf.conf";

// A [main] option's value as libdnf holds it ("1"/"0" for a boolean, a
// list's items joined by ", "), and whether the configuration set it; empty
// and false for an option libdnf does not know.
struct MainOption {
    std::string value;
    bool configured = false;
};
MainOption main_option(const char* name);

// The items of a list option's value: "a, b c" -> {"a", "b", "c"}.
std::vector<std::string> option_items(std::string_view value);

// The resolver's flags for installing: dnf's `best` (force the best
// candidate) and `install_weak_deps` (False: leave out what the packages
// recommend and what supplements them).
DnfGoalActions resolve_flags();

// dnf applies [main]'s excludepkgs and includepkgs once more, over the
// whole package set, after adding the local files, so that they hold for
// the files too (a file whose package is excluded cannot be installed: the
// resolver says it is filtered out by exclude filtering; includepkgs that
// names nothing there is leaves nothing to install); the repositories' own
// sections never name a local file. Call after adding the local packages.
void filter_local_packages(DnfSack* sack);

// Why the system's configuration refuses a resolved installation of the
// local file before anything is downloaded, with the user's path `shown`:
// tsflags=test (the transaction would only be tested: nothing would be
// installed), or localpkg_gpgcheck when the file's signature state, as rpm
// judges the file the library reads (`held`), is not trusted (in dnf's
// words). None when neither refuses it.
std::optional<Problem> refusal_before_download(const std::string& held, const std::string& shown);

// Why the system's configuration refuses the local file where install
// falls back to the rpm program (the repositories unusable): [main]'s
// excludepkgs and includepkgs, and localpkg_gpgcheck, as they would refuse
// it with the repositories (the rpm program knows nothing of either).
// `opened` reads the file, `shown` is the user's path.
std::optional<Problem> refusal_of_direct_install(const std::string& opened,
                                                 const std::string& shown);

// The settings of install's transaction: tsflags (nodocs; each other word
// but test, which the library's transaction cannot take, named in a log
// record) and diskspacecheck, on the context and its transaction.
void apply_transaction_settings(DnfContext* dnf, DnfTransaction* transaction);

// The same settings for rpm's test of that transaction (the previews).
void apply_test_settings(TestTransaction& rpm);

// --- what no setting lifts -------------------------------------------------

// How long a preview or a report waits for a server that does not answer,
// per connection and per pause within a fetch; install waits at most
// INSTALL_WAIT_CEILING_SECONDS, however long a repository's `timeout` says.
inline constexpr long BRIEF_WAIT_SECONDS = 5;
inline constexpr long INSTALL_WAIT_CEILING_SECONDS = 120;
// The least `minrate` (bytes a second) below which a transfer counts as
// stalled: 0 would let a stalled server hold the run for ever.
inline constexpr long LEAST_MINRATE = 1;

// One fetch setting of a repository held to its bound: the value it would
// have had, the value used, and the log record that names it.
struct HeldSetting {
    long used = 0;
    std::string record;
};

// `timeout` (seconds) as a preview (`brief`) or install may use it; none
// when `configured` is within the bound. `from_configuration`: the value is
// the system's, not the library's default (only then is a record made).
std::optional<HeldSetting> held_timeout(const std::string& repo, long configured, bool brief,
                                        bool from_configuration);
std::optional<HeldSetting> held_minrate(const std::string& repo, long configured);
// max_parallel_downloads, held to the download library's range.
std::optional<HeldSetting> held_parallel_downloads(const std::string& repo, long configured,
                                                   long least, long most);

// Holds each repository's timeout and minrate (as its section or [main]
// set them) to the bounds above, for every fetch the library makes from
// now on; each held setting is noted.
void hold_fetching_to_bounds(DnfContext* dnf, bool brief);

// A held setting's record, logged once in a run however many loads find
// it; and the records noted so far (what the bounded child leaves the run).
void note_held_setting(const std::string& record);
const std::vector<std::string>& held_settings();

}  // namespace sorvik
