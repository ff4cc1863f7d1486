// previewInstall without the repositories: what the direct installation
// would do.
#include <optional>

#include "formats/preview.h"
#include "modes/preview/preview_install.h"
#include "rpm/file_refusal.h"
#include "rpm/rpm_preview.h"

namespace sorvik {

Verdict preview_install_direct(Run& run) {
    const std::string& path = run.operand();
    DirectInstallCheck direct = check_direct_install(path);
    // A refused file ends here with the error form of the answer, before any field of the preview
    // is filled.
    if (const auto& refused = direct.refusal) {
        run.report.answer("preview", format_install_preview_error(path, refused->reason));
        return {result_of(*refused), "", refused->reason};
    }
    InstallPreview p;
    p.file = path;
    p.package = direct.nevra;
    // A signature check that gives no result is shown as Bad, not left out.
    p.signature = check_signature(path).value_or(SignatureCheck{SignatureState::Bad, ""});
    PlannedAction a;
    a.action = "install";
    a.nevra = direct.nevra;
    a.from = "@commandline";
    a.install_size = direct.install_size;
    p.actions.push_back(a);
    p.install_size = static_cast<std::int64_t>(direct.install_size);
    p.problems = std::move(direct.problems);
    // Replaces rpm's dependency problems instead of joining them: rpminstallrpm turns such a file
    // away before rpm runs, so those problems would never come up.
    if (auto refused = run.config_refusal ? run.config_refusal(path, path) : std::nullopt)
        p.problems = {*refused};
    p.repo_error = true;
    p.repo_error_reason = run.unusable;
    run.report.answer("preview", format_install_preview(p));
    // Success means that the preview was given; problems found are told only in its JSON.
    return {Result::Success, "", run.unusable};
}

}  // namespace sorvik
