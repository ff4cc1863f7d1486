// The files of file:// repositories, checked and held (see local_repositories.h).
#include "dnf/local_repositories.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "common/utf8.h"
#include "dnf/download_guard.h"
#include "dnf/repo_context_state.h"
#include "rpm/package_file.h"
#include "rpm/package_file_check.h"

namespace sorvik {

namespace {

const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISDIR(mode)) return "a directory";
    return "not a regular file";
}

// What `path` names, looked up without opening it, when it may be read as a
// repository's file of at most `limit` bytes. Empty when it names nothing
// (the library then says what is missing); throws for anything else.
UniqueFd checked_file(const std::string& repo_id, const std::string& path, std::uint64_t limit) {
    PathHandle looked = look_up_path(path);
    if (!looked.handle && (looked.error == ENOENT || looked.error == ENOTDIR)) return {};
    const auto refuse = [&](const std::string& why) {
        throw LibraryError("repository '" + repo_id + "': " + one_line(path) + " " + why);
    };
    if (!looked.regular())
        refuse(looked.error ? std::string("cannot be read: ") + std::strerror(looked.error)
                            : std::string("is ") + kind_of(looked.st.st_mode) +
                                  ", not a regular file: it is not read");
    struct statfs fs {};
    if (fstatfs(looked.handle.get(), &fs) == 0 &&
        kernel_interface_filesystem(static_cast<std::uint64_t>(fs.f_type)))
        refuse("is a kernel interface file (below /proc, /sys or the like): it is not read");
    if (static_cast<std::uint64_t>(looked.st.st_size) > limit)
        refuse("is larger than the " + std::to_string(limit) +
               " bytes a repository's file may be: it is not read");
    return std::move(looked.handle);
}

// At most `limit` bytes of the regular file `handle` (an O_PATH descriptor)
// names.
std::string read_through(int handle, std::uint64_t limit) {
    UniqueFd file = reopen_for_reading(handle);
    std::string text;
    if (!file) return text;
    char buffer[65536];
    while (text.size() < limit) {
        const ssize_t n = read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (text.size() > limit) text.resize(limit);
    return text;
}

// A link at `links`/`relative` to the held descriptor `fd`.
void link_to(const std::string& links, const std::string& relative, int fd) {
    const std::filesystem::path link = std::filesystem::path(links) / relative;
    std::error_code ec;
    std::filesystem::create_directories(link.parent_path(), ec);
    if (symlink(descriptor_path(fd).c_str(), link.c_str()) != 0 && errno != EEXIST)
        throw LibraryError("cannot link " + link.string() + ": " + std::strerror(errno));
}

// The path a mirror list's or metalink's address names on this machine
// (file:///PATH, file:/PATH or /PATH), variables substituted as the
// download library substitutes them; empty for any other address.
std::string local_path_of(LrHandle* handle, LrHandleInfoOption option) {
    char* url = nullptr;
    if (!lr_handle_getinfo(handle, nullptr, option, &url) || !url) return {};
    LrUrlVars* vars = nullptr;
    lr_handle_getinfo(handle, nullptr, LRI_VARSUB, &vars);
    CHandle<char, lr_free> substituted(lr_url_substitute(url, vars));
    std::string text = substituted ? substituted.get() : url;
    for (const char* scheme : {"file://", "file:"})
        if (text.starts_with(scheme)) return text.substr(std::string_view(scheme).size());
    return text.starts_with('/') ? text : std::string();
}

// A file:// mirror list or metalink is fetched by path, and read by the
// download library: what is checked is copied into `temp_dir`, and the
// repository's option, set anew for the run, names the copy.
void hold_mirror_lists(DnfRepo* repo, const std::string& temp_dir) {
    LrHandle* handle = dnf_repo_get_lr_handle(repo);
    if (!handle) return;
    const std::string id = dnf_repo_get_id(repo);
    const struct {
        LrHandleInfoOption info;
        const char* option;
        const char* copy_name;  // "metalink" in the name keeps it one to the library
    } kinds[] = {{LRI_MIRRORLISTURL, "mirrorlist", "mirrorlist"},
                 {LRI_METALINKURL, "metalink", "metalink.xml"}};
    for (const auto& kind : kinds) {
        const std::string path = local_path_of(handle, kind.info);
        if (path.empty()) continue;
        UniqueFd file = checked_file(id, path, SMALL_METADATA_LIMIT);
        if (!file || temp_dir.empty()) continue;
        const std::string copy = temp_dir + "/" + std::to_string(getpid()) + "-" +
                                 std::to_string(std::hash<std::string>{}(id)) + "-" +
                                 kind.copy_name;
        {
            std::ofstream out(copy, std::ios::binary | std::ios::trunc);
            out << read_through(file.get(), SMALL_METADATA_LIMIT);
            if (!out.flush()) throw LibraryError("cannot copy " + one_line(path));
        }
        // The repository's id as a pattern that matches itself alone.
        std::string pattern;
        for (char c : id) {
            if (std::string_view("*?[]\\").find(c) != std::string_view::npos) pattern += '\\';
            pattern += c;
        }
        ErrorSlot error;
        if (!dnf_conf_add_setopt((pattern + "." + kind.option).c_str(), DNF_CONF_RUNTIME,
                                 ("file://" + copy).c_str(), error.out()))
            error.raise("cannot name the copy of a repository's mirror list");
    }
}

bool is_local(DnfRepo* repo) {
    const DnfRepoKind kind = dnf_repo_get_kind(repo);
    return kind == DNF_REPO_KIND_LOCAL || kind == DNF_REPO_KIND_MEDIA;
}

}  // namespace

bool stays_inside(std::string_view href) {
    if (href.empty() || href.front() == '/') return false;
    for (std::size_t start = 0; start <= href.size();) {
        const auto end = std::min(href.find('/', start), href.size());
        if (href.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

void LocalRepositories::hold_metadata(DnfContext* dnf, const std::string& temp_dir) {
    repositories_.clear();
    files_.clear();
    GPtrArray* repos = dnf_context_get_repos(dnf);
    for (guint i = 0; repos && i < repos->len; ++i) {
        auto* repo = static_cast<DnfRepo*>(g_ptr_array_index(repos, i));
        if (dnf_repo_get_enabled(repo) == DNF_REPO_ENABLED_NONE) continue;
        hold_mirror_lists(repo, temp_dir);
        if (!is_local(repo)) continue;
        const std::string id = dnf_repo_get_id(repo);
        const std::string directory = text_or_empty(dnf_repo_get_location(repo));
        struct stat st {};
        if (directory.empty() || stat(directory.c_str(), &st) != 0) continue;
        UniqueFd repomd =
            checked_file(id, directory + "/repodata/repomd.xml", SMALL_METADATA_LIMIT);
        if (!repomd) continue;
        // The links go where the library will look; each link names the
        // descriptor of the file checked above, held until the run ends.
        std::vector<std::pair<std::string, UniqueFd>> files;
        const std::string text = read_through(repomd.get(), SMALL_METADATA_LIMIT);
        files.emplace_back("repodata/repomd.xml", std::move(repomd));
        UniqueFd signature =
            checked_file(id, directory + "/repodata/repomd.xml.asc", SMALL_METADATA_LIMIT);
        if (signature) files.emplace_back("repodata/repomd.xml.asc", std::move(signature));
        for (const std::string& href : metadata_locations(text)) {
            if (!stays_inside(href))
                throw LibraryError("repository '" + id + "': its repomd.xml names " +
                                   one_line(href) +
                                   ", a metadata file outside the repository: it is not read");
            if (UniqueFd file = checked_file(id, directory + "/" + href, METADATA_FILE_LIMIT))
                files.emplace_back(href, std::move(file));
        }
        if (temp_dir.empty()) continue;  // checked, though read where it lies
        const std::string links = temp_dir + "/local-" + std::to_string(getpid()) + "-" +
                                  std::to_string(repositories_.size()) + ".d";
        for (auto& [relative, file] : files) {
            link_to(links, relative, file.get());
            files_.push_back(std::move(file));
        }
        repositories_[id] = {directory, links};
        dnf_repo_set_location(repo, links.c_str());
    }
}

void LocalRepositories::hold_packages(HyGoal goal) {
    PtrArrayPtr installs(
        dnf_goal_get_packages(goal, DNF_PACKAGE_INFO_INSTALL, DNF_PACKAGE_INFO_REINSTALL,
                              DNF_PACKAGE_INFO_DOWNGRADE, DNF_PACKAGE_INFO_UPDATE, -1));
    for (guint i = 0; installs && i < installs->len; ++i) {
        auto* pkg = static_cast<DnfPackage*>(g_ptr_array_index(installs.get(), i));
        const auto held = repositories_.find(text_or_empty(dnf_package_get_reponame(pkg)));
        // A package with a base of its own (xml:base) lies elsewhere: the
        // library does not read it from the repository's directory.
        if (held == repositories_.end() || dnf_package_get_baseurl(pkg)) continue;
        const std::string href = text_or_empty(dnf_package_get_location(pkg));
        const std::string path = held->second.directory + "/" + href;
        if (!stays_inside(href))
            throw LibraryError(
                one_line(path) + ": the package " + text_or_empty(dnf_package_get_nevra(pkg)) +
                " lies outside its repository '" + held->first + "': it is not read");
        const PathHandle looked = look_up_path(path);
        if (!looked.handle && (looked.error == ENOENT || looked.error == ENOTDIR)) continue;
        UniqueFd file = open_package_file(path);
        if (!file)
            throw LibraryError(one_line(path) + " is " +
                               (looked.regular() ? std::string("no package file to read")
                                                 : std::string(kind_of(looked.st.st_mode)) +
                                                       ", not a package file") +
                               ": the package " + text_or_empty(dnf_package_get_nevra(pkg)) +
                               " of repository '" + held->first + "' is not read");
        link_to(held->second.links, href, file.get());
        files_.push_back(std::move(file));
    }
}

std::string LocalRepositories::directory_of(DnfRepo* repo) const {
    const auto held = repositories_.find(text_or_empty(dnf_repo_get_id(repo)));
    return held != repositories_.end() ? held->second.directory
                                       : text_or_empty(dnf_repo_get_location(repo));
}

std::string LocalRepositories::with_user_paths(std::string text) const {
    for (const auto& [id, held] : repositories_)
        for (auto at = text.find(held.links); at != std::string::npos;
             at = text.find(held.links, at + held.directory.size()))
            text.replace(at, held.links.size(), held.directory);
    return text;
}

}  // namespace sorvik
