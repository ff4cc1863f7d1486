// Installation of one package file through the rpm program.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/problem.h"

namespace sorvik {

class Reporter;

// Why the system refuses to have a package file installed, if it does:
// `opened` reads the very file that would be installed, `shown` is the
// user's path for the message.
using ConfigRefusal =
    std::function<std::optional<Problem>(const std::string& opened, const std::string& shown)>;

// Mode "rpminstallrpm": installs the package file at `path` with the rpm
// program and gives the verdict from the installed-package database. A file
// that `refuse` refuses is not handed to rpm: `cannot install PATH: TEXT`,
// then `install failed`.
void run_direct_install(Reporter& report, const std::string& path,
                        const ConfigRefusal& refuse = {});

// install's answer when the repositories cannot be used, `why`: the log
// record saying so, then the direct installation, which `refuse` may refuse.
void fall_back_to_direct_install(Reporter& report, const std::string& path, std::string_view why,
                                 const ConfigRefusal& refuse = {});

}  // namespace sorvik
