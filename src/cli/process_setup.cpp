// The process set-up at start: the standard descriptors, the cleaned
// environment, HOME, umask.
#include "cli/process_setup.h"

#include <fcntl.h>
#include <pwd.h>
#include <rpm/rpmcrypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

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

// Root's home (or the effective user's), as the password database gives it.
std::string home_directory() {
    const passwd* user = getpwuid(geteuid());
    return home_from_password_entry(user ? user->pw_dir : nullptr);
}

// Descriptors 0, 1 and 2 open, on /dev/null where one was closed: started
// with one closed, the first file sorvik opened would take its number, and
// output meant for the caller would go into it, or a child would read its
// own output as its input.
void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: `fd` itself, as those below it are open.
        const int null = open("/dev/null", O_RDWR | O_NOCTTY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

}  // namespace

std::string home_from_password_entry(const char* home) {
    return home && home[0] == '/' ? home : "/";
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
    open_standard_descriptors();
    // The crypto library's first use reads /proc/sys/crypto/fips_enabled and
    // aborts the process when no descriptor is free to read it with (a
    // caller's `ulimit -n` may leave few): it comes now, while they are free.
    rpmInitCrypto();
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
