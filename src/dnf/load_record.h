// The load record, for skipping the bounded child when nothing is new.
//
// On a warm cache the child of trial_load loads nothing that an earlier child
// has not loaded already: the same metadata. So
// after a run whose child and own load both succeeded, a record is kept of
// what that load depended on; a later run loads without the child only while
// all of it is unchanged and no repository's metadata has expired (the
// library would fetch it anew). The record names the files that decide what
// the library reads or fetches (dnf's configuration, repository definitions
// and variables, rpm's configuration, the repositories' solv cache, each
// repository's metadata)
// with each one's identity, size and change times, and the release version
// the installed packages gave. The installed packages themselves are not
// watched: rpm's database is the system's own, not a server's, and a change
// of it alone does not make the repositories load twice. Any doubt means the
// child.
//
// It also keeps whether the package set (installed and repository packages)
// depended on a path that only file lists answer, for which repository
// metadata: the digest of the enabled repositories' repomd.xml files. A load
// for resolving of that same metadata, direct or not, takes the file lists
// from the start instead of finding the need after a load without them; new
// metadata is judged afresh.
#pragma once

#include <cstdint>
#include <istream>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dnf/repo_context_state.h"

namespace sorvik {

inline constexpr std::int64_t NEVER = std::numeric_limits<std::int64_t>::max();

// Besides the uses: "files" once a load for resolving included file lists.
inline constexpr const char* FILE_LISTS_WORD = "files";

struct LoadRecord {
    std::set<std::string> uses;  // the uses whose loading succeeded
    std::string release;         // the release version the loads used
    std::int64_t valid_until = NEVER;
    std::vector<std::string> watched;
    std::string state;  // describe(watched) when written
    // The metadata_digest of the repositories when the package set depended
    // on a path only file lists answer; empty when it did not.
    std::string file_lists_needed_for;
};

std::string load_record_path();

// The record kept in the cache; null when there is none or it cannot be read.
std::optional<LoadRecord> read_load_record();

// The record's text, and the record a text holds (null unless it is one
// written by this build).
std::string load_record_text(const LoadRecord& record);
std::optional<LoadRecord> parse_load_record(std::istream& in);

// A digest of the enabled repositories' ids and repomd.xml files as cached:
// it changes with any of their metadata. Empty when a repository has none.
std::string metadata_digest(DnfContext* dnf);

// One line per file: a watched file, or each entry of a watched directory.
// Null when a directory cannot be listed.
std::optional<std::string> describe(const std::vector<std::string>& watched);

// Whether the record still describes everything a load for `use` would read.
bool load_record_covers(const std::optional<LoadRecord>& record,
                        const std::optional<std::string>& state, BaseUse use);

// Whether `now` differs from `then` (two describe() texts) only in lines of
// files inside `dir`.
bool changed_only_inside(const std::string& then, const std::string& now, const std::string& dir);

// As a run that loaded on `record`'s proof ends: its loading and resolving
// may have written the repositories' solv caches anew (with file lists, a
// path asked for the first time) from the metadata the record proves. The
// record takes their new state, so that the next run does not take the
// child for this run's own writing; a change anywhere else (a repository's
// definition, its metadata) leaves the record as it is.
void refresh_load_record(const LoadRecord& record, const std::string& solv_dir);

// Records what this run loaded after its child succeeded. `enabled`: the
// repositories enabled before loading. `earlier`: the record found before the
// child, whose uses still hold if nothing but the solv caches has changed
// since. Returns the record written, none when nothing was.
std::optional<LoadRecord> write_load_record(RepoContextState& ctx, BaseUse use, bool file_lists,
                                            const std::set<std::string>& enabled,
                                            const std::optional<LoadRecord>& earlier);

}  // namespace sorvik
