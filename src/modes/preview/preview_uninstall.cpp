// Mode "previewUninstall".
#include "modes/preview/preview_uninstall.h"

#include "formats/preview.h"
#include "rpm/rpm_preview.h"

namespace sorvik {

Verdict preview_uninstall(Run& run) {
    const RemovalCheck check = check_removal(run.operand());
    run.report.answer("preview", format_removal_preview(run.operand(), check));
    // The preview is answered even when the check failed; only check.error makes the verdict
    // Failed, and its text becomes the reason.
    return {check.error ? Result::Failed : Result::Success, "", check.error.value_or("")};
}

}  // namespace sorvik
