#include "changes/repo_install.h"

namespace sorvik {

void install_package(std::ostream&, const std::string&, const std::optional<std::string>&) {}

}  // namespace sorvik
