#include "changes/direct_install.h"

namespace sorvik {

void install_package_via_rpm(std::ostream&, const std::string&) {}

}  // namespace sorvik
