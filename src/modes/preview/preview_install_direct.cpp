// previewInstall without the repositories.
#include "modes/preview/preview_install_direct.h"

#include "formats/preview.h"
#include "report/reporter.h"
#include "rpm/file_refusal.h"
#include "rpm/rpm_preview.h"

namespace sorvik {

void run_direct_preview(Reporter& report, const std::string& path,
                        const std::string& repo_error_reason, const ConfigRefusal& refuse) {
    std::optional<DirectInstallCheck> direct = check_direct_install(path);
    if (!direct || direct->refusal) {
        const FileRefusal refused = direct ? *direct->refusal : file_failure(path);
        report.answer("preview", format_install_preview_error(path, refused.reason));
        report.verdict({result_of(refused), "", refused.reason});
        return;
    }
    InstallPreview p;
    p.file = path;
    p.package = direct->nevra;
    p.signature = check_signature(path).value_or(SignatureCheck{SignatureState::Bad, ""});
    PlannedAction a;
    a.action = "install";
    a.nevra = direct->nevra;
    a.from = "@commandline";
    a.install_size = direct->install_size;
    p.actions.push_back(a);
    p.install_size = static_cast<std::int64_t>(direct->install_size);
    p.problems = std::move(direct->problems);
    if (auto refused = refuse ? refuse(path, path) : std::nullopt) p.problems = {*refused};
    p.repo_error = true;
    p.repo_error_reason = repo_error_reason;
    report.answer("preview", format_install_preview(p));
    report.verdict({Result::Success, "", repo_error_reason});
}

}  // namespace sorvik
