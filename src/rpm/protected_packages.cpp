// The system's protections against removal (see protected_packages.h).
#include "rpm/protected_packages.h"

#include <glob.h>
#include <rpm/rpmtag.h>
#include <rpm/rpmtd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/protected_list.h"
#include "rpm/package_file.h"
#include "rpm/package_file_check.h"

namespace sorvik {
namespace {

using GlobMatches = CHandle<glob_t, globfree>;

constexpr const char* SIGNING_KEY_NAME = "gpg-pubkey";

FileText unreadable(std::string why, bool missing = false) {
    FileText file;
    file.error = std::move(why);
    file.missing = missing;
    return file;
}

std::vector<std::string> glob_matches(const std::string& pattern) {
    // As libdnf expands it: directories marked with '/', no sorting (the
    // caller sorts), unreadable directories passed over.
    glob_t raw{};
    const int rc = glob(pattern.c_str(), GLOB_MARK | GLOB_NOSORT, nullptr, &raw);
    GlobMatches matches(&raw);
    std::vector<std::string> paths;
    if (rc == 0)
        for (std::size_t i = 0; i < raw.gl_pathc; ++i) paths.emplace_back(raw.gl_pathv[i]);
    return paths;
}

std::string get_text(Header h, rpmTagVal tag) {
    const char* s = headerGetString(h, tag);
    return s ? s : "";
}

std::string nevra_of(Header h) {
    char* raw = headerGetAsString(h, RPMTAG_NEVRA);
    std::string text = raw ? raw : "";
    free(raw);
    return text;
}

// Whether the package's file list holds exactly `path`, compared as text,
// as libsolv compares it (rpm's own lookup also matches through linked
// directories).
bool lists_path(Header h, const std::string& path) {
    rpmtd_s files{};
    if (!headerGet(h, RPMTAG_FILENAMES, &files, HEADERGET_EXT)) return false;
    bool listed = false;
    while (const char* file = rpmtdNextString(&files))
        if ((listed = path == file)) break;
    rpmtdFreeData(&files);
    return listed;
}

// The installed package libdnf takes for the one holding `path`: of those
// listing it, the first by name and then database record, the order in
// which libsolv lays out the installed packages. Signing keys own nothing.
std::optional<unsigned int> first_owner(const std::string& path, rpmts ts) {
    MatchIterator mi(rpmtsInitIterator(ts, RPMDBI_BASENAMES, path.c_str(), 0));
    if (!mi) return std::nullopt;
    std::optional<std::pair<std::string, unsigned int>> first;
    while (Header h = rpmdbNextIterator(mi.get())) {
        std::pair<std::string, unsigned int> owner{get_text(h, RPMTAG_NAME), headerGetInstance(h)};
        if (owner.first == SIGNING_KEY_NAME || !lists_path(h, path)) continue;
        if (!first || owner < *first) first = std::move(owner);
    }
    if (!first) return std::nullopt;
    return first->second;
}

// The running kernel's package as libdnf finds it: the owner of
// /boot/vmlinuz-RELEASE, else of /lib/modules/RELEASE, RELEASE being
// uname's. Absent when neither is owned.
struct RunningKernel {
    unsigned int record = 0;
    std::string release;
};

std::optional<RunningKernel> running_kernel(rpmts ts) {
    struct utsname un {};
    if (uname(&un) != 0) return std::nullopt;
    const std::string release = un.release;
    for (const std::string& path : {"/boot/vmlinuz-" + release, "/lib/modules/" + release})
        if (auto record = first_owner(path, ts)) return RunningKernel{*record, release};
    return std::nullopt;
}

std::string name_reason(const ProtectedName& entry) {
    switch (entry.by) {
        case ProtectedBy::Default:
            return "in protected_packages by default";
        case ProtectedBy::MainConfig:
            return std::string("protected_packages in ") + DNF_CONF_PATH;
        case ProtectedBy::File:
        default:
            return "listed in " + entry.file;
    }
}

}  // namespace

FileText read_config_file(const std::string& path) {
    // Typed before it is opened: opening a FIFO would wait for a writer,
    // and opening a device may act on it.
    const PathHandle looked = look_up_path(path);
    if (!looked.handle || looked.error != 0)
        return unreadable(std::strerror(looked.error), looked.error == ENOENT);
    const struct stat& st = looked.st;
    if (S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3)) {
        FileText empty;  // /dev/null
        empty.text.emplace();
        return empty;
    }
    if (S_ISDIR(st.st_mode)) return unreadable("is a directory");
    if (!S_ISREG(st.st_mode)) return unreadable("not a regular file");
    struct statfs fs {};
    if (fstatfs(looked.handle.get(), &fs) == 0 &&
        kernel_interface_filesystem(static_cast<std::uint64_t>(fs.f_type)))
        return unreadable("a kernel interface file (below /proc, /sys or the like)");
    const std::string too_large =
        "larger than " + std::to_string(CONFIG_FILE_LIMIT / (1024 * 1024)) + " MiB";
    if (static_cast<std::uint64_t>(st.st_size) > CONFIG_FILE_LIMIT) return unreadable(too_large);
    const UniqueFd file = reopen_for_reading(looked.handle.get());
    if (!file) return unreadable(std::strerror(errno));
    // Read to the end, which may lie past the size fstat gave (a file
    // growing meanwhile), but never past the limit.
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return unreadable(std::strerror(errno));
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > CONFIG_FILE_LIMIT) return unreadable(too_large);
    }
    FileText result;
    result.text = std::move(text);
    return result;
}

FileSource system_config_files() { return FileSource{glob_matches, read_config_file}; }

RemovalProtection removal_protection(const std::vector<HeaderPtr>& named, rpmts ts) {
    RemovalProtection protection;
    std::optional<ProtectedList> list;
    std::optional<std::optional<RunningKernel>> kernel;  // looked up once, when needed
    for (const HeaderPtr& h : named) {
        const std::string name = get_text(h.get(), RPMTAG_NAME);
        if (name == SIGNING_KEY_NAME) {
            protection.packages.push_back({nevra_of(h.get()), "an imported signing key"});
            continue;
        }
        if (!list && !protection.unknown) {
            auto read = read_protected_list(system_config_files());
            if (auto* error = std::get_if<ProtectedListError>(&read))
                protection.unknown = std::move(error->what);
            else
                list = std::move(std::get<ProtectedList>(read));
        }
        if (!list) continue;
        if (const ProtectedName* entry = list->find(name)) {
            protection.packages.push_back({nevra_of(h.get()), name_reason(*entry)});
            continue;
        }
        if (!list->protect_running_kernel) continue;
        if (!kernel) kernel = running_kernel(ts);
        if (*kernel && (*kernel)->record == headerGetInstance(h.get()))
            protection.packages.push_back(
                {nevra_of(h.get()), "the package of the running kernel " + (*kernel)->release});
    }
    return protection;
}

std::vector<Problem> protection_problems(const std::string& operand,
                                         const RemovalProtection& protection) {
    std::vector<Problem> problems;
    const std::string start = "cannot remove " + operand + ": ";
    for (const ProtectedPackage& p : protection.packages)
        problems.push_back(
            {ProblemKind::Protected, start + p.nevra + " is protected (" + p.reason + ")"});
    if (protection.unknown)
        problems.push_back(
            {ProblemKind::Protected,
             start + "cannot tell which packages are protected: " + *protection.unknown});
    return problems;
}

}  // namespace sorvik
