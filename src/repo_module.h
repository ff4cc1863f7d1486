// The entry points of the libdnf module (sorvik-dnf.so), one per repository
// mode, and the version it was built as. The repository modes live in a
// separately loaded module so that the modes needing only librpm start
// without loading libdnf and its dozens of libraries.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

extern "C" {
// SORVIK_VERSION of the module's build: the executable uses only a module of
// its own version, since the entry points' arguments are C++ types.
extern const char sorvik_module_version[];

void sorvik_module_get_multi_rpm_info(std::ostream* out, const std::vector<std::string>* pkg_list);
void sorvik_module_install_package(std::ostream* out, const std::string* path,
                                   const std::optional<std::string>* isrepoerr);
void sorvik_module_preview_install(std::ostream* out, const std::string* path,
                                   const std::optional<std::string>* isrepoerr);
}
