// What a run of sorvik starts from, whoever called it: sorvik runs as root
// for a caller whose environment it must not carry into what it runs
// (rpm's scriptlets, librpm's macros, the download library).
#pragma once

#include <string>
#include <vector>

namespace sorvik {

// The caller's variables that are kept ("NAME=value" items), in their
// order; every other one is dropped:
// - the locale: LANG, LANGUAGE and the LC_ categories, unless the value
//   holds a '/' (a path would have the C library load locale data from it);
// - TERM (without a '/') and COLUMNS (digits only), for the display;
// - the proxy settings the download library honours: http_proxy,
//   https_proxy, ftp_proxy, all_proxy, no_proxy, and HTTPS_PROXY,
//   FTP_PROXY, ALL_PROXY, NO_PROXY (upper-case HTTP_PROXY is not one: the
//   library ignores it, as a web server's CGI may set it from a request).
std::vector<std::string> kept_environment(const std::vector<std::string>& environment);

// The HOME sorvik sets from the home field of the password database's entry
// (null when there is none): the field when it is an absolute path, else
// "/". An empty or relative home would have librpm read a ~/.rpmmacros
// relative to the caller's working directory.
std::string home_from_password_entry(const char* home);

// The variables sorvik sets itself: HOME, root's own (`home`, from the
// password database) and a fixed PATH of the system's directories.
std::vector<std::string> own_environment(const std::string& home);

// Makes this process's start the same for every caller: descriptors 0, 1
// and 2 are open (on /dev/null where the caller closed one), the crypto
// library is set up while descriptors are free, the
// environment becomes the kept variables plus sorvik's own (so librpm reads
// the macro files of the system and of root's home, never the caller's
// ~/.rpmmacros or RPM_CONFIGDIR, and scriptlets see no LD_PRELOAD or
// BASH_ENV), and the umask becomes 022 (files written to the cache are never
// writable by others). Called first thing in main, before any file is opened
// or any library is set up.
void set_up_process();

}  // namespace sorvik
