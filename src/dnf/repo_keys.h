// The signing keys the repositories offer (gpgkey=), as sorvik fetches,
// checks and asks about them.
//
// libdnf left to itself copies each gpgkey= file:// or https:// address
// into the metadata cache as it refreshes a repository: without a bound (a
// key of /dev/zero filled the cache's filesystem), from a FIFO for good, and
// readable by everyone (a root-only file named there stayed in the cache
// with mode 754). When it commits, it trusts those copies, and every file of
// /etc/pki/rpm-gpg, without their being imported into the rpm database. So
// it is given no address of its own to fetch: the repositories that check
// their metadata's signature (repo_gpgcheck) get copies sorvik fetched
// within the bounds of other small metadata and kept only if they parse as
// public keys; the others get none. sorvik then judges each package of the
// transaction against the rpm database's keys, as rpm and dnf do, and names
// the keys the repositories offer that it would have to import
// (key_review.h).
#pragma once

#include <string>
#include <vector>

#include "dnf/repo_context_state.h"

namespace sorvik {

// The addresses a repository's gpgkey= names, its variables substituted as
// the library substitutes them.
std::vector<std::string> configured_key_urls(DnfRepo* repo);

// Fetches and reads one address: a file:// path only if it names a regular
// file of at most KEY_FILE_LIMIT bytes (not on a kernel interface
// filesystem); an http:// or https:// one through the repository's own
// download settings and timeouts, below `temp_dir`, watched like small
// metadata (KEY_FILE_LIMIT, the cache's free-space floor). What it fetched
// is removed again.
OfferedKey fetch_offered_key(DnfRepo* repo, const std::string& url, const std::string& temp_dir);

// The keys the repository offers, fetched once a run (offered_keys of the
// state), one entry per address.
const std::vector<OfferedKey>& offered_keys(RepoContextState& ctx, DnfRepo* repo);

// Before loading: keeps the library from fetching any key itself. A
// repository that checks its metadata's signature is given the keys sorvik
// fetched (with `fetch`), armoured anew below `temp_dir`; without `fetch` (a
// load that refreshes nothing) an address that is never read. Returns, for
// each such repository that none of its keys came from, why: its loading
// then fails, for that reason.
std::vector<std::string> route_repository_keys(DnfContext* dnf, bool fetch,
                                               const std::string& temp_dir);

// After loading: removes what the library copied of keys into the
// repositories' cache directories (also what an older sorvik left there).
void drop_library_key_copies(DnfContext* dnf);

}  // namespace sorvik
