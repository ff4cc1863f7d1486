// The repositories' signing keys: fetched and read by sorvik, and routed
// past the library (see repo_keys.h).
#include "dnf/repo_keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "common/utf8.h"
#include "dnf/dnf_log.h"
#include "dnf/download_guard.h"
#include "rpm/package_file.h"
#include "rpm/package_file_check.h"

namespace sorvik {
namespace {

using LrText = CHandle<char, lr_free>;

// A file:// address's path ("file:///p", "file://localhost/p"), %XX decoded
// as the download library decodes it; nothing for any other address.
std::optional<std::string> file_url_path(const std::string& url) {
    std::string rest;
    if (url.starts_with("file:///")) {
        rest = url.substr(7);
    } else if (url.starts_with("file://localhost/")) {
        rest = url.substr(16);
    } else {
        return std::nullopt;
    }
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() &&
            std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
            path += static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return path;
}

// The text of the key file at `path`, or why it is refused.
struct KeyText {
    std::string text;
    std::string refusal;
};

KeyText read_key_file(const std::string& path) {
    // Only a regular file is opened at all (a FIFO would block, a device
    // give without end), and read no further than a key file may reach.
    const PathHandle looked = look_up_path(path);
    if (!looked.handle || looked.error) return {"", std::strerror(looked.error)};
    if (!looked.regular()) return {"", "not a regular file"};
    UniqueFd file = reopen_for_reading(looked.handle.get());
    if (!file) return {"", std::strerror(errno)};
    struct statfs fs {};
    if (fstatfs(file.get(), &fs) == 0 &&
        kernel_interface_filesystem(static_cast<std::uint64_t>(fs.f_type)))
        return {"", "a kernel interface file, not a key file"};
    if (static_cast<std::uint64_t>(looked.st.st_size) > KEY_FILE_LIMIT)
        return {"",
                "larger than the " + std::to_string(KEY_FILE_LIMIT) + " bytes a key file may hold"};
    KeyText read;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {"", std::strerror(errno)};
        if (n == 0) break;
        read.text.append(buffer, static_cast<std::size_t>(n));
        if (read.text.size() > KEY_FILE_LIMIT)
            return {"", "larger than the " + std::to_string(KEY_FILE_LIMIT) +
                            " bytes a key file may hold"};
    }
    return read;
}

// Fetches an http:// or https:// address through the repository's handle
// (its proxy, certificates and timeouts) into a file below `temp_dir`.
KeyText download_key(DnfRepo* repo, const std::string& url, const std::string& temp_dir) {
    LrHandle* handle = dnf_repo_get_lr_handle(repo);
    if (!handle) return {"", "the repository has no download settings"};
    std::string path = temp_dir + "/key-XXXXXX";
    UniqueFd fd(mkostemp(path.data(), O_CLOEXEC));
    if (!fd) return {"", std::string("cannot make a file for it: ") + std::strerror(errno)};
    struct Removed {
        std::string path;
        ~Removed() { unlink(path.c_str()); }
    } removed{path};
    GError* raw_error = nullptr;
    bool fetched = false;
    std::optional<SizeLimit> exceeded;
    {
        ClearedInterrupt cleared;  // destroyed after the guard has stopped looking
        DownloadGuard guard(
            [&path] {
                return std::vector<SizeLimit>{{path, KEY_FILE_LIMIT}};
            },
            [] { lr_interrupt = 1; }, CACHE_DIR);
        fetched = lr_download_url(handle, url.c_str(), fd.get(), &raw_error);
        exceeded = guard.exceeded();
    }
    const std::string error = raw_error && raw_error->message ? raw_error->message : "";
    if (raw_error) g_error_free(raw_error);
    if (exceeded && exceeded->free_space)
        return {"", "less than " + std::to_string(exceeded->max_bytes) +
                        " bytes would be left free on the filesystem of " + exceeded->path};
    if (exceeded)
        return {"", "the server sent more than the " + std::to_string(KEY_FILE_LIMIT) +
                        " bytes a key file may hold"};
    if (!fetched) return {"", error.empty() ? "it could not be fetched" : error};
    return read_key_file(path);
}

// A list option's items, split as the library splits them: at commas, line
// feeds and spaces, a space before a comma or line feed not making an empty
// item.
std::vector<std::string> split_list(const std::string& value) {
    std::vector<std::string> items;
    std::string item;
    for (char c : value) {
        if (c == ' ' || c == ',' || c == '\n') {
            if (!item.empty()) items.push_back(std::move(item));
            item.clear();
        } else {
            item += c;
        }
    }
    if (!item.empty()) items.push_back(std::move(item));
    return items;
}

// The name under which the library would copy the address into a
// repository's cache directory.
std::string basename_of(const std::string& url) {
    const auto slash = url.find_last_of('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

// The library's option for one repository, given at run time, over what
// its definition says. Later settings of the same option win.
void set_repository_option(const char* id, const char* option, const std::string& value) {
    // The id is matched as a pattern: its pattern characters are escaped.
    std::string key;
    for (const char* c = id; *c; ++c) {
        if (std::strchr("*?[]\\", *c)) key += '\\';
        key += *c;
    }
    key += std::string(".") + option;
    ErrorSlot error;
    if (!dnf_conf_add_setopt(key.c_str(), DNF_CONF_RUNTIME, value.c_str(), error.out()))
        error.raise("cannot set a repository's option");
}

}  // namespace

std::vector<std::string> configured_key_urls(DnfRepo* repo) {
    // Read as the library reads the option: the definition's list (`;` or
    // `,` between items), variables substituted, split into addresses.
    const char* filename = dnf_repo_get_filename(repo);
    if (!filename) return {};
    g_autoptr(GKeyFile) file = g_key_file_new();
    if (!g_key_file_load_from_file(file, filename, G_KEY_FILE_NONE, nullptr)) return {};
    g_auto(GStrv) items =
        g_key_file_get_string_list(file, dnf_repo_get_id(repo), "gpgkey", nullptr, nullptr);
    if (!items) return {};
    g_autofree gchar* list = g_strjoinv(",", items);
    LrUrlVars* vars = nullptr;
    if (LrHandle* handle = dnf_repo_get_lr_handle(repo))
        lr_handle_getinfo(handle, nullptr, LRI_VARSUB, &vars);
    LrText substituted(lr_url_substitute(list, vars));
    return split_list(substituted ? substituted.get() : list);
}

OfferedKey fetch_offered_key(DnfRepo* repo, const std::string& url, const std::string& temp_dir) {
    OfferedKey offered;
    offered.repository = text_or_empty(dnf_repo_get_id(repo));
    offered.url = url;
    KeyText read;
    if (const auto path = file_url_path(url)) {
        read = read_key_file(*path);
    } else if (url.starts_with("http://") || url.starts_with("https://")) {
        if (url.starts_with("http://"))
            log_record("retrieving repo key for " + offered.repository + " unencrypted from " +
                       one_line(url));
        read = download_key(repo, url, temp_dir);
    } else {
        read.refusal = "not a file://, http:// or https:// address";
    }
    if (read.refusal.empty()) {
        offered.keys = parse_public_keys(read.text);
        if (offered.keys.empty()) read.refusal = "it holds no public key";
    }
    offered.refusal = read.refusal;
    if (!offered.refusal.empty())
        log_record("the key at " + one_line(url) + " of repository " + offered.repository +
                   " cannot be used: " + offered.refusal);
    return offered;
}

const std::vector<OfferedKey>& offered_keys(RepoContextState& ctx, DnfRepo* repo) {
    auto [at, fresh] = ctx.offered_keys.try_emplace(text_or_empty(dnf_repo_get_id(repo)));
    if (fresh)
        for (const std::string& url : configured_key_urls(repo))
            at->second.push_back(fetch_offered_key(repo, url, ctx.temp_dir.path));
    return at->second;
}

std::vector<std::string> route_repository_keys(DnfContext* dnf, bool fetch,
                                               const std::string& temp_dir) {
    std::vector<std::string> unusable;
    GPtrArray* repos = dnf_context_get_repos(dnf);
    const std::string key_dir = temp_dir + "/keys";
    for (guint i = 0; repos && i < repos->len; ++i) {
        auto* repo = static_cast<DnfRepo*>(g_ptr_array_index(repos, i));
        if (dnf_repo_get_enabled(repo) == DNF_REPO_ENABLED_NONE) continue;
        const std::vector<std::string> urls = configured_key_urls(repo);
        if (urls.empty()) continue;
        const char* id = dnf_repo_get_id(repo);
        if (!dnf_repo_get_gpgcheck_md(repo)) {
            set_repository_option(id, "gpgkey", "");
            continue;
        }
        // The library needs a key address whenever metadata signatures are
        // checked, and reads it only when it refreshes the repository.
        std::vector<std::string> copies, refusals;
        mkdir(key_dir.c_str(), 0700);
        for (const std::string& url : urls) {
            if (!fetch) break;
            const OfferedKey offered = fetch_offered_key(repo, url, temp_dir);
            if (!offered.refusal.empty()) refusals.push_back(url + ": " + offered.refusal);
            for (const SigningKey& key : offered.keys) {
                const std::string copy =
                    key_dir + "/" + id + "-" + std::to_string(copies.size()) + ".asc";
                std::ofstream out(copy);
                if (!(out << armoured(key)).flush()) continue;
                chmod(copy.c_str(), 0644);
                copies.push_back("file://" + copy);
            }
        }
        if (!fetch) copies.push_back("file://" + key_dir + "/" + id + "-unfetched.asc");
        if (copies.empty())
            unusable.push_back("repository " + std::string(id) +
                               " checks its metadata's signature (repo_gpgcheck), and none of "
                               "its keys can be used (" +
                               joined(refusals, "; ") + ")");
        set_repository_option(id, "gpgkey", joined(copies, " "));
    }
    return unusable;
}

void drop_library_key_copies(DnfContext* dnf) {
    // What the library itself keeps in a repository's directory, whatever
    // an address is called.
    static const char* const OWN[] = {"repodata", "packages", "gpgdir", "mirrorlist",
                                      "metalink.xml"};
    GPtrArray* repos = dnf_context_get_repos(dnf);
    for (guint i = 0; repos && i < repos->len; ++i) {
        auto* repo = static_cast<DnfRepo*>(g_ptr_array_index(repos, i));
        const char* location = dnf_repo_get_location(repo);
        if (!location || dnf_repo_is_local(repo)) continue;
        const std::string id = text_or_empty(dnf_repo_get_id(repo));
        std::vector<std::string> names;
        for (const std::string& url : configured_key_urls(repo)) names.push_back(basename_of(url));
        // sorvik's own copies, as route_repository_keys names them.
        const std::string prefix = id + "-";
        std::error_code ec;
        for (std::filesystem::directory_iterator entry(location, ec), end; !ec && entry != end;
             entry.increment(ec)) {
            const std::string name = entry->path().filename().string();
            if (name.starts_with(prefix) && name.ends_with(".asc")) names.push_back(name);
        }
        for (const std::string& name : names) {
            if (name.empty() || name == "." || name == ".." ||
                std::find(std::begin(OWN), std::end(OWN), name) != std::end(OWN))
                continue;
            const std::string path = std::string(location) + "/" + name;
            struct stat st {};
            if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
        }
    }
}

}  // namespace sorvik
