// previewInstall through the repositories (part of the libdnf module).
#include "modes/preview/preview_install.h"

#include <exception>

#include "dnf/repo_preview.h"
#include "dnf/repo_transaction.h"
#include "dnf/resolver_problems.h"
#include "dnf/system_config.h"
#include "formats/preview.h"
#include "modes/preview/preview_install_direct.h"
#include "report/reporter.h"
#include "rpm/rpm_header.h"

namespace sorvik {

void preview_from_repositories(Reporter& report, const std::string& path,
                               const std::set<std::string>& import_keys) {
    report.phase("loading");

    // The same rule as install's: repositories that cannot be set up or
    // loaded leave the direct installation.
    RepoSetup setup = init_base(BaseUse::Resolving, Wait::Briefly, {path});
    if (!setup.context) {
        run_direct_preview(report, path, setup.why_unusable, refusal_of_direct_install);
        return;
    }
    RepoContext& ctx = setup.context;

    keep_preview_in_cache(*ctx);

    std::vector<PackageId> pkgs;
    try {
        pkgs = add_local_packages(*ctx, {path});
        for (PackageId pkg : pkgs) refuse_uninstallable(*ctx, pkg, path);
    } catch (const LoadRefusal& e) {
        // What install's load error says after "Failed to load PATH: ".
        const FileRefusal& refused = e.refusal;
        report.answer("preview", format_install_preview_error(path, refused.reason));
        report.verdict({result_of(refused), "", refused.reason});
        return;
    }

    InstallPreview p;
    p.file = path;
    p.package = package_nevra(*ctx, pkgs.front());
    p.skipped_repositories = skipped_repositories(*ctx);
    // The very file the library was given, not the path again.
    const std::string held = held_file_path(*ctx, path);
    p.signature = check_signature(held.empty() ? path : held)
                      .value_or(SignatureCheck{SignatureState::Bad, ""});
    try {
        report.phase("resolving");
        for (PackageId pkg : pkgs) mark_for_installation(*ctx, pkg);
        TransactionPlan plan = plan_transaction(*ctx);
        p.actions = std::move(plan.actions);
        p.install_size = plan.install_size;
        // What install refuses next, by the system's configuration.
        if (auto problem = refusal_before_download(held.empty() ? path : held, path))
            p.problems.push_back(std::move(*problem));
    } catch (const std::exception& e) {
        p.problems = resolver_problems(e.what());
    }
    // What install's transaction would find, before and after its download.
    if (p.problems.empty()) {
        PlanCheck check = check_plan(*ctx, import_keys);
        p.problems = std::move(check.problems);
        p.checked_after_download = std::move(check.checked_after_download);
        p.keys_to_import = std::move(check.keys_to_import);
    }
    report.answer("preview", format_install_preview(p));
    report.verdict({Result::Success, "", ""});
}

}  // namespace sorvik
