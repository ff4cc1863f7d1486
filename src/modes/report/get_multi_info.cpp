// Mode "getMultiInfo" in the libdnf module: the package report as the
// repositories see the files.
#include "modes/report/get_multi_info.h"

#include <exception>
#include <utility>

#include "dnf/repositories.h"
#include "formats/package_report.h"
#include "report/reporter.h"

namespace sorvik {
namespace {

// The report as the library sees the files, each entry also its event;
// throws on library failures.
std::string repo_based_report(Reporter& report, RepoContextState& ctx,
                              const std::vector<std::string>& pkg_list) {
    std::vector<std::string> rpms, load_failed_rpms;
    for (const auto& path : pkg_list) {
        try {
            add_local_packages(ctx, {path});
            rpms.push_back(path);
        } catch (const LoadRefusal&) {
            load_failed_rpms.push_back(path);
        }
    }
    // The objects of this second, joint addition are the ones reported.
    std::vector<PackageId> pkgs = add_local_packages(ctx, rpms);
    std::vector<InstalledPackage> installed = query_installed(ctx);

    std::vector<ReportEntry> parsed;
    for (std::size_t i = 0; i < rpms.size(); ++i) {
        PackageFacts f = package_facts(ctx, pkgs[i]);
        ReportEntry e{.dir = rpms[i],
                      .name = f.name,
                      .arch = f.arch,
                      .summary = f.summary,
                      .version = f.version,
                      .release = f.release,
                      .license = f.license,
                      .description = f.description,
                      .provide_items = f.provides,
                      .require_items = f.requires_,
                      .installed_version_release = std::nullopt};
        for (const auto& inst : installed) {
            if (inst.name == f.name) {
                e.installed_version_release = inst.version + "-" + inst.release;
                break;  // the first in the library's order
            }
        }
        parsed.push_back(std::move(e));
    }
    // Parsed entries first, then failed ones, each in the order given.
    std::string text = "[", entry;
    const auto add = [&] {
        if (text.size() > 1) text += ',';
        text += entry;
        report.entry(entry);
    };
    for (const ReportEntry& e : parsed) {
        entry.clear();
        append_parsed_entry(entry, e, ReportVariant::RepoBased);
        add();
    }
    for (const std::string& path : load_failed_rpms) {
        entry.clear();
        append_failed_entry(entry, path);
        add();
    }
    return text + ']';
}

}  // namespace

RepoOutcome get_multi_info(Run& run, Repositories& repositories) {
    run.report.phase("loading");
    RepoContextState* ctx = repositories.load(BaseUse::Reading, Wait::Briefly);
    if (!ctx) return RepoOutcome::repositories_unusable(repositories.why_unusable());
    std::string text;
    try {
        text = repo_based_report(run.report, *ctx, run.operands);
    } catch (const std::exception& e) {
        return RepoOutcome::repositories_unusable(e.what());
    }
    // The context goes before the report is written: what the library logs
    // as it is taken down comes before the answer too.
    repositories.close();
    run.report.line(text);
    return Verdict{Result::Success, "", ""};
}

}  // namespace sorvik
