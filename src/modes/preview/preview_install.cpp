// previewInstall through the repositories (in the libdnf module).
#include "modes/preview/preview_install.h"

#include <exception>

#include "dnf/repo_preview.h"
#include "dnf/repo_transaction.h"
#include "dnf/repositories.h"
#include "dnf/resolver_problems.h"
#include "dnf/system_config.h"
#include "formats/preview.h"
#include "rpm/file_refusal.h"

namespace sorvik {
namespace {

// What install would do with the resolved request, and what it would find
// wrong, in order: the resolver's problems, the system's configuration's
// refusal before the download, then what its transaction would find before
// and after the download. `held`: the very file the library was given.
void plan_and_problems(Run& run, RepoContextState& ctx, const std::vector<PackageId>& pkgs,
                       const std::string& held, InstallPreview& p) {
    try {
        run.report.phase("resolving");
        for (PackageId pkg : pkgs) mark_for_installation(ctx, pkg);
        TransactionPlan plan = plan_transaction(ctx);
        p.actions = std::move(plan.actions);
        p.install_size = plan.install_size;
        if (auto problem = refusal_before_download(held, run.operand()))
            p.problems.push_back(std::move(*problem));
    } catch (const std::exception& e) {
        p.problems = resolver_problems(e.what());
    }
    if (!p.problems.empty()) return;
    PlanCheck check = check_plan(ctx, run.import_keys);
    p.problems = std::move(check.problems);
    p.checked_after_download = std::move(check.checked_after_download);
    p.keys_to_import = std::move(check.keys_to_import);
}

}  // namespace

RepoOutcome preview_install(Run& run, Repositories& repositories) {
    const std::string& path = run.operand();
    run.report.phase("loading");
    // The same rule as install's: repositories that cannot be set up or
    // loaded leave the direct installation.
    RepoContextState* ctx = repositories.load(BaseUse::Resolving, Wait::Briefly, {path});
    if (!ctx) return RepoOutcome::repositories_unusable(repositories.why_unusable());
    keep_preview_in_cache(*ctx);
    std::vector<PackageId> pkgs;
    try {
        pkgs = add_packages_to_install(*ctx, run.operands);
    } catch (const LoadRefusal& e) {
        // What install's load error says after "Failed to load PATH: ".
        run.report.answer("preview", format_install_preview_error(path, e.refusal.reason));
        return Verdict{result_of(e.refusal), "", e.refusal.reason};
    }
    InstallPreview p;
    p.file = path;
    p.package = package_nevra(*ctx, pkgs.front());
    p.skipped_repositories = skipped_repositories(*ctx);
    const std::string held = held_file_path(*ctx, path);
    p.signature = check_signature(held.empty() ? path : held)
                      .value_or(SignatureCheck{SignatureState::Bad, ""});
    plan_and_problems(run, *ctx, pkgs, held.empty() ? path : held, p);
    run.report.answer("preview", format_install_preview(p));
    return Verdict{Result::Success, "", ""};
}

}  // namespace sorvik
