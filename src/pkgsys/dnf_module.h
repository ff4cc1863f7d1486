// The repository modes live in a separately loaded module, so the modes that
// need only librpm start without loading libdnf and its dozens of libraries.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

extern "C" {
// The module's entry points, one per repository mode.
void sorvik_module_get_multi_rpm_info(std::ostream* out, const std::vector<std::string>* pkg_list);
void sorvik_module_install_package(std::ostream* out, const std::string* path,
                                   const std::optional<std::string>* isrepoerr);
void sorvik_module_preview_install(std::ostream* out, const std::string* path,
                                   const std::optional<std::string>* isrepoerr);
}
