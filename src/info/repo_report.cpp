#include "info/repo_report.h"

#include "info/package_report.h"

namespace sorvik {

void get_multi_rpm_info(std::ostream& out, const std::vector<std::string>& pkg_list) {
    // Until the repository context exists, the header-based report stands in.
    get_rpm_info_via_rpm(out, pkg_list);
}

}  // namespace sorvik
