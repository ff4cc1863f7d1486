// Installation of one package file through the rpm program.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace sorvik {

// Mode "rpminstallrpm": installs the package file at `path` with the rpm
// program and gives the verdict from the installed-package database.
void run_direct_install(std::ostream& out, const std::string& path);

// install's answer when the repositories cannot be used, `why`: the log
// record saying so, handed to `log` (which writes it as a log line), then the
// direct installation.
void fall_back_to_direct_install(std::ostream& out, const std::string& path, std::string_view why,
                                 const std::function<void(std::string_view)>& log);

}  // namespace sorvik
