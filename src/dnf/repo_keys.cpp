// The repositories' signing keys: fetched and read by sorvik, routed past
// the library, and the transaction's packages judged against the rpm
// database's keys (see repo_keys.h).
#include "dnf/repo_keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "common/utf8.h"
#include "dnf/dnf_log.h"
#include "dnf/download_guard.h"
#include "dnf/rpmdb_locks.h"
#include "rpm/package_file.h"
#include "rpm/package_file_check.h"
#include "rpm/rpm_preview.h"

namespace sorvik {
namespace {

using LrText = CHandle<char, lr_free>;

// The repository of that id among the context's.
DnfRepo* repository_named(DnfContext* dnf, const char* id) {
    GPtrArray* repos = dnf_context_get_repos(dnf);
    for (guint i = 0; id && repos && i < repos->len; ++i) {
        auto* repo = static_cast<DnfRepo*>(g_ptr_array_index(repos, i));
        if (std::strcmp(dnf_repo_get_id(repo), id) == 0) return repo;
    }
    return nullptr;
}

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

std::string joined(const std::vector<std::string>& items, const char* separator = ", ") {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : separator) + item;
    return text;
}

// "GPG key 0xA5F8C89A ("Name <name@example.org>", fingerprint CD46 ... C89A)
// from URL of repository ID": the key as dnf asks about it.
std::string key_description(const KeyToImport& k) {
    return "GPG key " + short_key_id(k.key.key_id) + " (\"" + k.key.user_id + "\", fingerprint " +
           spaced_fingerprint(k.key.fingerprint) + ") from " + k.from + " of repository " +
           k.repository;
}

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

    RepoContextState& ctx;
    std::vector<KeyToImport> keys;
    std::vector<Problem> problems;
    std::set<Id> refused;
    std::map<std::string, bool> imported_keys;  // by fingerprint, asked once
    PackageTrust trust;

    bool imported(const SigningKey& key) {
        auto [at, fresh] = imported_keys.try_emplace(key.fingerprint, false);
        if (fresh) at->second = key_imported(key);
        return at->second;
    }

    KeyToImport& key_to_import(const OfferedKey& offered, const SigningKey& key) {
        for (KeyToImport& k : keys)
            if (k.key.fingerprint == key.fingerprint) return k;
        keys.push_back({key, offered.url, offered.repository, {}, {}});
        return keys.back();
    }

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
        for (const OfferedKey& offered : offered_keys(ctx, repo)) {
            if (!offered.refusal.empty())
                refusals.push_back("its key at " + offered.url +
                                   " cannot be used: " + offered.refusal);
            for (const SigningKey& key : offered.keys) {
                if (!key.has_id(signer)) {
                    others.push_back(short_key_id(key.key_id));
                    continue;
                }
                if (imported(key)) {
                    // The key is there, yet rpm does not take the signature.
                    refuse(pkg, repo, ProblemKind::BadSignature,
                           signed_with + ", which is imported but does not verify it");
                    return;
                }
                key_to_import(offered, key).signed_packages.push_back(nevra);
                return;
            }
        }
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
        for (const OfferedKey& offered : offered_keys(ctx, repo))
            for (const SigningKey& key : offered.keys)
                if (!imported(key)) key_to_import(offered, key).maybe_packages.push_back(nevra);
    }
};

// The package's repository, when it has gpgcheck.
DnfRepo* checked_repository(DnfPackage* pkg) {
    DnfRepo* repo = dnf_package_get_repo(pkg);
    return repo && dnf_repo_get_gpgcheck(repo) ? repo : nullptr;
}

std::vector<DnfPackage*> packages_in(GPtrArray* list) {
    std::vector<DnfPackage*> pkgs;
    for (guint i = 0; list && i < list->len; ++i)
        pkgs.push_back(static_cast<DnfPackage*>(g_ptr_array_index(list, i)));
    return pkgs;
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

KeyReview review_keys(RepoContextState& ctx, const std::vector<DnfPackage*>& at_hand,
                      const std::vector<DnfPackage*>& to_download,
                      const std::set<std::string>& named) {
    Review review{ctx};
    for (DnfPackage* pkg : at_hand)
        if (DnfRepo* repo = checked_repository(pkg)) review.package_at_hand(pkg, repo);
    for (DnfPackage* pkg : to_download)
        if (DnfRepo* repo = checked_repository(pkg)) review.package_to_download(pkg, repo);
    KeyReview result;
    for (const KeyToImport& k : review.keys)
        if (!named.count(k.key.fingerprint))
            result.problems.push_back({ProblemKind::KeyNotImported, not_imported_text(k)});
    for (Problem& problem : review.problems) result.problems.push_back(std::move(problem));
    result.keys = std::move(review.keys);
    result.refused = std::move(review.refused);
    return result;
}

KeyReview review_transaction_keys(RepoContextState& ctx, const std::set<std::string>& named,
                                  bool downloaded) {
    DnfTransaction* transaction = dnf_context_get_transaction(ctx.context.get());
    PtrArrayPtr incoming(
        dnf_goal_get_packages(ctx.goal.get(), DNF_PACKAGE_INFO_INSTALL, DNF_PACKAGE_INFO_REINSTALL,
                              DNF_PACKAGE_INFO_DOWNGRADE, DNF_PACKAGE_INFO_UPDATE, -1));
    // The transaction's list of what the download fetches stays as it was.
    std::set<Id> fetched;
    for (DnfPackage* pkg : packages_in(dnf_transaction_get_remote_pkgs(transaction)))
        fetched.insert(dnf_package_get_id(pkg));
    // The goal's package objects are new ones: each is told its repository,
    // and so its file, as the transaction tells its own.
    std::vector<DnfPackage*> at_hand, to_download;
    for (DnfPackage* pkg : packages_in(incoming.get())) {
        if (!dnf_transaction_ensure_repo(transaction, pkg, nullptr)) continue;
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
    if (named.empty()) return;
    PtrArrayPtr incoming(
        dnf_goal_get_packages(ctx.goal.get(), DNF_PACKAGE_INFO_INSTALL, DNF_PACKAGE_INFO_REINSTALL,
                              DNF_PACKAGE_INFO_DOWNGRADE, DNF_PACKAGE_INFO_UPDATE, -1));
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
                if (!named.count(key.fingerprint) || key_imported(key)) continue;
                KeyToImport k{key, offered.url, offered.repository, {}, {}};
                announce("Importing " + key_description(k));
                // rpm would wait for another package manager without end.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (rpm_lock_held_elsewhere()) {
                    if (std::chrono::steady_clock::now() >= deadline)
                        throw LibraryError(std::string("the rpm database is locked by another "
                                                       "process (") +
                                           rpm_lock_path() +
                                           "); another package manager is running");
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
                if (const auto error = import_key(key)) throw LibraryError(*error);
                announce("Imported GPG key " + short_key_id(key.key_id));
            }
        }
    }
}

}  // namespace sorvik
