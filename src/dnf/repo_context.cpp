// The repository context: its end, adding local package files, and reading
// package facts. Loading it is repositories.cpp's.
#include "dnf/repo_context.h"

#include <memory>
#include <utility>

#include "common/utf8.h"
#include "dnf/dnf_log.h"
#include "dnf/load_record.h"
#include "dnf/local_package.h"
#include "dnf/repo_context_state.h"
#include "dnf/system_config.h"

namespace sorvik {

void release_repo_context(RepoContextState* state) {
    // Resolving may have written the solv caches anew (a path asked for the
    // first time): the next run need not take the child for that.
    if (state->load_record && state->context)
        refresh_load_record(*state->load_record,
                            text_or_empty(dnf_context_get_solv_dir(state->context.get())));
    state->packages.clear();  // before the package set that owns them
    delete state;
}

namespace {

// The library gives no reason when it cannot load a file, only a log record
// naming the path it was given: that record, with the user's path in it.
std::string load_failure_reason(const std::string& library_path, const std::string& path,
                                const std::vector<std::string>& records) {
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const auto at = it->find(library_path);
        if (at == std::string::npos) continue;
        std::string reason = *it;
        reason.replace(at, library_path.size(), path);
        const std::string skipping = ", skipping";
        if (reason.size() > skipping.size() &&
            reason.compare(reason.size() - skipping.size(), skipping.size(), skipping) == 0)
            reason.resize(reason.size() - skipping.size());
        return reason;
    }
    return "not a readable package file";
}

std::vector<std::string> reldep_texts(DnfReldepList* raw) {
    ReldepListPtr list(raw);
    std::vector<std::string> texts;
    if (!list) return texts;
    const int count = dnf_reldep_list_count(list.get());
    for (int i = 0; i < count; ++i) {
        ReldepPtr dep(dnf_reldep_list_index(list.get(), i));
        texts.push_back(text_or_empty(dnf_reldep_to_string(dep.get())));
    }
    return texts;
}

}  // namespace

const std::vector<SkippedRepository>& skipped_repositories(RepoContextState& ctx) {
    return ctx.skipped_repositories;
}

std::vector<PackageId> add_local_packages(RepoContextState& ctx,
                                          const std::vector<std::string>& paths) {
    DnfSack* sack = ctx.sack.get();
    std::vector<PackageId> ids;
    for (const auto& path : paths) {
        // Each path is opened once, by sorvik, and refused unless it is a
        // regular package file; the library only ever reads that file.
        // The library takes only names ending in ".rpm": the link it is
        // given has one, so the user's path is judged here, as it would.
        if (path.size() <= 4 || path.compare(path.size() - 4, 4, ".rpm") != 0)
            throw LoadRefusal(
                path, {RefusalKind::Unreadable, "not a readable RPM file: " + one_line(path)});
        auto& held = ctx.held_files[path];
        // Only a context that installs needs the private copy.
        if (!held)
            held = std::make_unique<HeldPackageFile>(
                path, ctx.goal ? CACHE_DIR : "",
                ctx.link_dir.empty() ? LOCAL_LINK_DIR : ctx.link_dir);
        if (!held->held()) throw LoadRefusal(path, held->refusal());
        LogCapture capture;
        DnfPackage* pkg = dnf_sack_add_cmdline_package(sack, held->library_path().c_str());
        if (!pkg)
            throw LoadRefusal(
                path,
                {RefusalKind::Unreadable,
                 one_line(load_failure_reason(held->library_path(), path, capture.messages))});
        ctx.packages.emplace_back(pkg);
        ids.push_back(ctx.packages.size() - 1);
    }
    // What is to be installed obeys [main]'s excludepkgs and includepkgs,
    // as dnf applies them to the files it is given.
    if (ctx.goal) filter_local_packages(sack);
    return ids;
}

std::string held_file_path(RepoContextState& ctx, const std::string& path) {
    const auto held = ctx.held_files.find(path);
    if (held == ctx.held_files.end() || !held->second->held()) return {};
    return held->second->library_path();
}

std::string with_user_paths(RepoContextState& ctx, std::string text) {
    for (const auto& [path, held] : ctx.held_files) {
        if (!held->held()) continue;
        const std::string& link = held->library_path();
        for (auto at = text.find(link); at != std::string::npos;
             at = text.find(link, at + path.size()))
            text.replace(at, link.size(), path);
    }
    return ctx.local_repositories.with_user_paths(std::move(text));
}

PackageFacts package_facts(RepoContextState& ctx, PackageId id) {
    DnfPackage* pkg = package_of(ctx, id);
    PackageFacts f;
    f.name = text_or_empty(dnf_package_get_name(pkg));
    f.arch = text_or_empty(dnf_package_get_arch(pkg));
    f.summary = text_or_empty(dnf_package_get_summary(pkg));
    f.version = text_or_empty(dnf_package_get_version(pkg));
    f.release = text_or_empty(dnf_package_get_release(pkg));
    f.epoch = static_cast<unsigned long>(dnf_package_get_epoch(pkg));
    f.license = text_or_empty(dnf_package_get_license(pkg));
    f.description = text_or_empty(dnf_package_get_description(pkg));
    f.provides = reldep_texts(dnf_package_get_provides(pkg));
    f.requires_ = reldep_texts(dnf_package_get_requires(pkg));
    return f;
}

std::vector<InstalledPackage> query_installed(RepoContextState& ctx) {
    DnfSack* sack = ctx.sack.get();
    Pool* pool = dnf_sack_get_pool(sack);
    // Local packages' summary, license and description can be read only once
    // their repository is internalized. The library would do that in its next
    // query, together with building the provides index, which no report needs.
    for (const auto& pkg : ctx.packages)
        repo_internalize(pool_id2solvable(pool, dnf_package_get_id(pkg.get()))->repo);
    // Read straight from the installed repository, in id order, as a query
    // for it would list them: installed packages are never excluded.
    std::vector<InstalledPackage> installed;
    if (!pool->installed) return installed;
    Id id;
    Solvable* solvable;
    FOR_REPO_SOLVABLES(pool->installed, id, solvable) {
        GObjectPtr<DnfPackage> pkg(dnf_package_new(sack, id));
        installed.push_back({text_or_empty(dnf_package_get_name(pkg.get())),
                             text_or_empty(dnf_package_get_version(pkg.get())),
                             text_or_empty(dnf_package_get_release(pkg.get()))});
    }
    return installed;
}

}  // namespace sorvik
