// Mode "previewUninstall": the installed packages a name names and those
// that need them, changing nothing.
#include "modes/preview/preview_uninstall.h"

#include "formats/preview.h"
#include "report/reporter.h"
#include "rpm/rpm_preview.h"

namespace sorvik {

void run_removal_preview(Reporter& report, const std::string& name) {
    const RemovalCheck check = check_removal(name);
    report.answer("preview", format_removal_preview(name, check));
    report.verdict({check.error ? Result::Failed : Result::Success, "", check.error.value_or("")});
}

}  // namespace sorvik
