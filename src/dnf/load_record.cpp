// The load record: what the last load that a bounded child proved safe
// depended on (see load_record.h).
#include "dnf/load_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <utility>

#include "dnf/package_set_loading.h"
#include "dnf/system_config.h"

namespace sorvik {

namespace {

const char* const LOAD_RECORD_FORMAT =
    "sorvik " SORVIK_VERSION " libdnf " LIBDNF_VERSION " load record 4";
// The library checks the metadata's age a moment after the decision: a
// repository that expires within this margin counts as expired.
constexpr std::int64_t EXPIRY_MARGIN_SECONDS = 60;

const char* use_word(BaseUse use) { return use == BaseUse::Reading ? "reading" : "resolving"; }

void describe_file(std::string& out, const std::string& path) {
    struct stat st {};
    out += path;
    if (stat(path.c_str(), &st) != 0) {
        out += " absent\n";
        return;
    }
    char line[200];
    std::snprintf(line, sizeof line, " %llu %llu %o %lld %lld.%09ld %lld.%09ld\n",
                  static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino), static_cast<unsigned>(st.st_mode),
                  static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                  st.st_mtim.tv_nsec, static_cast<long long>(st.st_ctim.tv_sec),
                  st.st_ctim.tv_nsec);
    out += line;
}

// Writes the record in place of the one kept, whole or not at all.
void store_load_record(const LoadRecord& record) {
    const std::string path = load_record_path();
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << load_record_text(record);
        out.flush();
        if (!out) {
            unlink(temporary.c_str());
            return;
        }
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) unlink(temporary.c_str());
}

}  // namespace

std::string load_record_path() { return std::string(CACHE_DIR) + "/load-record"; }

// One line per file: a watched file, or each entry of a watched directory
// (not the directory itself, whose times change as files come and go
// beside the database). The change time cannot be set back by anyone: a
// file rewritten and given its old modification time still differs. Null
// when a directory cannot be listed.
std::optional<std::string> describe(const std::vector<std::string>& watched) {
    namespace fs = std::filesystem;
    std::string out;
    for (const auto& path : watched) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            describe_file(out, path);
            continue;
        }
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator entry(path, ec), end; !ec && entry != end;
             entry.increment(ec)) {
            std::string name = entry->path().filename().string();
            // The library's cache of the installed packages (in the solv
            // directory) follows rpm's database, which is not watched.
            if (!name.starts_with("@System")) names.push_back(name);
        }
        if (ec) return std::nullopt;
        std::sort(names.begin(), names.end());
        out += path + " directory\n";
        for (const auto& name : names) describe_file(out, path + "/" + name);
    }
    return out;
}

std::optional<LoadRecord> read_load_record() {
    std::ifstream in(load_record_path());
    return parse_load_record(in);
}

std::string load_record_text(const LoadRecord& record) {
    std::string text = std::string(LOAD_RECORD_FORMAT) + "\nuses";
    for (const auto& word : record.uses) text += " " + word;
    text += "\nrelease " + record.release;
    text += "\nvalid-until " + std::to_string(record.valid_until);
    text += "\nfile-lists-needed-for " +
            (record.file_lists_needed_for.empty() ? "none" : record.file_lists_needed_for) + "\n";
    for (const auto& path : record.watched) text += "watch " + path + "\n";
    return text + "state\n" + record.state;
}

std::optional<LoadRecord> parse_load_record(std::istream& in) {
    std::string line;
    if (!std::getline(in, line) || line != LOAD_RECORD_FORMAT) return std::nullopt;
    LoadRecord record;
    if (!std::getline(in, line) || !line.starts_with("uses")) return std::nullopt;
    std::istringstream words(line.substr(4));
    for (std::string word; words >> word;) record.uses.insert(word);
    if (!std::getline(in, line) || !line.starts_with("release ")) return std::nullopt;
    record.release = line.substr(8);
    if (!std::getline(in, line) || !line.starts_with("valid-until ")) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    record.valid_until = std::strtoll(line.c_str() + 12, &end, 10);
    if (errno != 0 || *end != '\0' || end == line.c_str() + 12) return std::nullopt;
    const std::string needed = "file-lists-needed-for ";
    if (!std::getline(in, line) || !line.starts_with(needed) || line.size() == needed.size())
        return std::nullopt;
    if (line != needed + "none") record.file_lists_needed_for = line.substr(needed.size());
    while (std::getline(in, line) && line != "state") {
        if (!line.starts_with("watch ")) return std::nullopt;
        record.watched.push_back(line.substr(6));
    }
    if (line != "state") return std::nullopt;
    record.state.assign(std::istreambuf_iterator<char>(in), {});
    return record;
}

// Each repository's id and repomd.xml, in the order of the ids, each part
// preceded by its length so that no two lists digest alike.
std::string metadata_digest(DnfContext* dnf) {
    std::vector<std::pair<std::string, std::string>> repomds;
    GPtrArray* repos = dnf_context_get_repos(dnf);
    for (guint i = 0; repos && i < repos->len; ++i) {
        auto* repo = static_cast<DnfRepo*>(g_ptr_array_index(repos, i));
        if (dnf_repo_get_enabled(repo) == DNF_REPO_ENABLED_NONE) continue;
        const char* location = dnf_repo_get_location(repo);
        if (!location) return {};
        std::ifstream in(std::string(location) + "/repodata/repomd.xml", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        if (text.empty()) return {};
        repomds.emplace_back(dnf_repo_get_id(repo), std::move(text));
    }
    std::sort(repomds.begin(), repomds.end());
    CHandle<GChecksum, g_checksum_free> checksum(g_checksum_new(G_CHECKSUM_SHA256));
    for (const auto& [id, text] : repomds)
        for (const std::string* part : {&id, &text}) {
            const std::string length = std::to_string(part->size()) + ":";
            g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(length.data()),
                              static_cast<gssize>(length.size()));
            g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(part->data()),
                              static_cast<gssize>(part->size()));
        }
    return g_checksum_get_string(checksum.get());
}

// Whether the record still describes everything a load for `use` would read.
bool load_record_covers(const std::optional<LoadRecord>& record,
                        const std::optional<std::string>& state, BaseUse use) {
    if (!record || !state || *state != record->state || !record->uses.count(use_word(use)))
        return false;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    return record->valid_until == NEVER || now + EXPIRY_MARGIN_SECONDS <= record->valid_until;
}

std::optional<LoadRecord> write_load_record(RepoContextState& ctx, BaseUse use, bool file_lists,
                                            const std::set<std::string>& enabled,
                                            const std::optional<LoadRecord>& earlier) {
    DnfContext* dnf = ctx.context.get();
    LoadRecord record;
    record.release = text_or_empty(dnf_context_get_release_ver(dnf));
    for (const gchar* const* dirs : {dnf_context_get_repos_dir(dnf), dnf_context_get_vars_dir(dnf)})
        for (auto dir = dirs; dir && *dir; ++dir) record.watched.emplace_back(*dir);
    // dnf's configuration (what is fetched, how, and what may be skipped),
    // where the release version comes from when no package gives it, and
    // rpm's configuration.
    for (const char* path : {DNF_CONFIG_FILE, "/etc/os-release", "/usr/lib/os-release", "/etc/rpm"})
        record.watched.emplace_back(path);
    record.watched.emplace_back(dnf_context_get_solv_dir(dnf));

    std::set<std::string> loaded;
    Pool* pool = dnf_sack_get_pool(ctx.sack.get());
    for (int i = 1; i < pool->nrepos; ++i)
        if (pool->repos[i] && pool->repos[i]->name) loaded.insert(pool->repos[i]->name);
    const guint cache_age = dnf_context_get_cache_age(dnf);
    GPtrArray* repos = dnf_context_get_repos(dnf);
    for (guint i = 0; repos && i < repos->len; ++i) {
        auto* repo = static_cast<DnfRepo*>(g_ptr_array_index(repos, i));
        const std::string directory = ctx.local_repositories.directory_of(repo);
        const char* location = directory.empty() ? nullptr : directory.c_str();
        const char* id = dnf_repo_get_id(repo);
        const bool was_enabled = enabled.count(id) != 0;
        if (!location) {
            if (was_enabled) return std::nullopt;
            continue;
        }
        // Disabled repositories too: one found unavailable is disabled by
        // loading, and would be loaded once its metadata is there.
        const std::string metadata = std::string(location) + "/repodata";
        record.watched.push_back(metadata);
        if (!was_enabled) continue;
        // One that could not be loaded would be fetched again by the next run.
        if (!loaded.count(id)) return std::nullopt;
        if (dnf_repo_get_kind(repo) == DNF_REPO_KIND_LOCAL || cache_age == G_MAXUINT) continue;
        struct stat repomd {};
        if (stat((metadata + "/repomd.xml").c_str(), &repomd) != 0) return std::nullopt;
        // The library's own rule: fetched anew once older than the smaller of
        // the two.
        const std::int64_t valid = std::min(dnf_repo_get_metadata_expire(repo), cache_age);
        record.valid_until = std::min(record.valid_until, repomd.st_mtim.tv_sec + valid);
    }
    for (const auto& path : record.watched)
        if (path.find('\n') != std::string::npos) return std::nullopt;
    if (record.release.find('\n') != std::string::npos) return std::nullopt;
    const auto state = describe(record.watched);
    if (!state) return std::nullopt;
    record.state = *state;
    record.uses.insert(use_word(use));
    if (file_lists) record.uses.insert(FILE_LISTS_WORD);
    // The uses an earlier record proved still hold when nothing but the solv
    // caches changed since: this run wrote them, from the same metadata (a
    // load for resolving writes them otherwise than one for reading).
    if (earlier && earlier->watched == record.watched && earlier->release == record.release &&
        changed_only_inside(earlier->state, record.state, dnf_context_get_solv_dir(dnf)))
        record.uses.insert(earlier->uses.begin(), earlier->uses.end());
    // Judged on the package set as loaded, the local files not yet added:
    // whatever made this load take the file lists, the next one takes them
    // only if it still needs them.
    if (pool_needs_file_lists(pool)) record.file_lists_needed_for = metadata_digest(dnf);

    store_load_record(record);
    return record;
}

bool changed_only_inside(const std::string& then, const std::string& now, const std::string& dir) {
    const auto lines = [](const std::string& text) {
        std::multiset<std::string_view> out;
        std::string_view rest = text;
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            out.insert(rest.substr(0, end));
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
        return out;
    };
    const auto before = lines(then), after = lines(now);
    std::vector<std::string_view> changed;
    std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(),
                                  std::back_inserter(changed));
    const std::string inside = dir + "/";
    return std::all_of(changed.begin(), changed.end(),
                       [&](std::string_view line) { return line.starts_with(inside); });
}

void refresh_load_record(const LoadRecord& record, const std::string& solv_dir) {
    const auto now = describe(record.watched);
    if (!now || *now == record.state || !changed_only_inside(record.state, *now, solv_dir)) return;
    LoadRecord refreshed = record;
    refreshed.state = *now;
    store_load_record(refreshed);
}

}  // namespace sorvik
