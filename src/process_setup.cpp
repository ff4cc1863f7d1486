// The process set-up at start: the cleaned environment, HOME, umask.
#include "process_setup.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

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

}  // namespace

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

std::optional<std::string> home_in_passwd_file(const std::string& passwd_file, unsigned uid) {
    std::unique_ptr<FILE, decltype(&fclose)> file(fopen(passwd_file.c_str(), "re"), &fclose);
    if (!file) return std::nullopt;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(4096);
    for (;;) {
        const int error = fgetpwent_r(file.get(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);  // a line longer than the buffer: read it again
            continue;
        }
        if (error != 0 || !found) return std::nullopt;
        const char first = found->pw_name ? found->pw_name[0] : '\0';
        if (first == '+' || first == '-' || found->pw_uid != uid) continue;
        return found->pw_dir && *found->pw_dir ? found->pw_dir : "/";
    }
}

void set_up_process() {
    umask(022);
    std::vector<std::string> caller;
    for (char** item = environ; item && *item; ++item) caller.emplace_back(*item);
    // /etc/passwd first, as the C library's lookup reads it with the usual
    // configuration: that lookup's own machinery (its configuration, its
    // modules) costs a run about a quarter MiB of memory, for an answer that
    // /etc/passwd holds on every system for root. A user it lacks is looked
    // up the library's way.
    std::string home;
    if (auto listed = home_in_passwd_file("/etc/passwd", geteuid())) {
        home = *listed;
    } else {
        const passwd* user = getpwuid(geteuid());
        home = user && user->pw_dir && *user->pw_dir ? user->pw_dir : "/";
    }
    clearenv();
    for (const auto& list : {kept_environment(caller), own_environment(home)}) {
        for (const std::string& item : list) {
            const auto equals = item.find('=');
            setenv(item.substr(0, equals).c_str(), item.c_str() + equals + 1, 1);
        }
    }
}

}  // namespace sorvik
