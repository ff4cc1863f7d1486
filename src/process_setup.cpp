// The process set-up at start: the cleaned environment, HOME, umask.
#include "process_setup.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "pkgsys/unique_fd.h"

extern char** environ;

namespace sorvik {
namespace {

constexpr std::array<std::string_view, 15> LOCALE_NAMES = {
    "LANG",    "LANGUAGE",   "LC_ALL",       "LC_CTYPE",       "LC_NUMERIC",
    "LC_TIME", "LC_COLLATE", "LC_MONETARY",  "LC_MESSAGES",    "LC_PAPER",
    "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};
constexpr std::array<std::string_view, 9> PROXY_NAMES = {"http_proxy", "https_proxy", "ftp_proxy",
                                                         "all_proxy",  "no_proxy",    "HTTPS_PROXY",
                                                         "FTP_PROXY",  "ALL_PROXY",   "NO_PROXY"};

constexpr const char* SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin";

template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool kept(std::string_view name, std::string_view value) {
    const bool no_slash = value.find('/') == std::string_view::npos;
    if (one_of(name, LOCALE_NAMES) || name == "TERM") return no_slash;
    if (name == "COLUMNS")
        return !value.empty() &&
               std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    return one_of(name, PROXY_NAMES);
}

// Field `index` (from 0) of a colon-separated line; nothing past its end.
std::optional<std::string_view> field(std::string_view line, std::size_t index) {
    for (; index > 0; --index) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        line.remove_prefix(colon + 1);
    }
    return line.substr(0, line.find(':'));
}

// The whole of a small system file, or nothing when it cannot be read.
std::optional<std::string> small_file(const char* path) {
    constexpr std::size_t kLimit = 4 << 20;  // a passwd file is far smaller
    const UniqueFd file(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file) return std::nullopt;
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(file.get(), buffer, sizeof buffer);
        if (n == 0) return text;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || text.size() + static_cast<std::size_t>(n) > kLimit) return std::nullopt;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// Root's home (or the effective user's). /etc/passwd is read first, as the
// C library's lookup would find it there with any usual configuration, but
// without that lookup's machinery (its configuration, its name service
// code and, for a thread's end, its clean-up), which would cost every run
// about a tenth of a MiB of memory. A user it lacks is looked up the
// library's way.
std::string home_directory() {
    const uid_t uid = geteuid();
    if (const auto passwd = small_file("/etc/passwd"))
        if (auto home = home_in_passwd(*passwd, uid)) return *home;
    const passwd* user = getpwuid(uid);
    return user && user->pw_dir && *user->pw_dir ? user->pw_dir : "/";
}

}  // namespace

std::optional<std::string> home_in_passwd(std::string_view passwd, unsigned uid) {
    while (!passwd.empty()) {
        const auto end = passwd.find('\n');
        const std::string_view line = passwd.substr(0, end);
        passwd.remove_prefix(end == std::string_view::npos ? passwd.size() : end + 1);
        if (line.empty() || line.front() == '+' || line.front() == '-') continue;
        const auto uid_field = field(line, 2);
        const auto home = field(line, 5);
        if (!uid_field || !home || uid_field->empty()) continue;
        unsigned value = 0;
        const char* last = uid_field->data() + uid_field->size();
        const auto [stop, error] = std::from_chars(uid_field->data(), last, value);
        if (error != std::errc{} || stop != last || value != uid) continue;
        return home->empty() ? std::string("/") : std::string(*home);
    }
    return std::nullopt;
}

std::vector<std::string> kept_environment(const std::vector<std::string>& environment) {
    std::vector<std::string> result;
    std::vector<std::string_view> seen;
    for (const std::string& item : environment) {
        const auto equals = item.find('=');
        if (equals == std::string::npos) continue;
        const std::string_view name = std::string_view(item).substr(0, equals);
        // A name given twice counts once, as getenv reads it: the first.
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
        seen.push_back(name);
        if (kept(name, std::string_view(item).substr(equals + 1))) result.push_back(item);
    }
    return result;
}

std::vector<std::string> own_environment(const std::string& home) {
    return {"HOME=" + home, std::string("PATH=") + SYSTEM_PATH};
}

void set_up_process() {
    umask(022);
    std::vector<std::string> caller;
    for (char** item = environ; item && *item; ++item) caller.emplace_back(*item);
    const std::string home = home_directory();
    clearenv();
    for (const auto& list : {kept_environment(caller), own_environment(home)}) {
        for (const std::string& item : list) {
            const auto equals = item.find('=');
            setenv(item.substr(0, equals).c_str(), item.c_str() + equals + 1, 1);
        }
    }
}

}  // namespace sorvik
