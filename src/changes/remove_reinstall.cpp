#include "changes/remove_reinstall.h"

namespace sorvik {

void remove_pkg(std::ostream&, const std::string&) {}

void reinstallPkg(std::ostream&, const std::string&) {}

}  // namespace sorvik
