// What a resolved transaction would do, read from libdnf's goal and ordered
// by rpm, and what install's transaction would find wrong with it, checked
// by the library's trust rules and rpm's test of the transaction (see
// repo_preview.h).
#include "dnf/repo_preview.h"

#include <algorithm>
#include <map>
#include <set>

#include "dnf/key_review.h"
#include "dnf/metadata_header.h"
#include "dnf/repo_context_state.h"
#include "dnf/repo_transaction.h"
#include "dnf/system_config.h"
#include "rpm/package_file.h"
#include "rpm/rpm_preview.h"
#include "rpm/rpm_test_transaction.h"

namespace sorvik {
namespace {

using PackageList = PtrArrayPtr;

std::vector<DnfPackage*> packages_in(GPtrArray* list) {
    std::vector<DnfPackage*> pkgs;
    for (guint i = 0; list && i < list->len; ++i)
        pkgs.push_back(static_cast<DnfPackage*>(g_ptr_array_index(list, i)));
    return pkgs;
}

// The packages of the resolved transaction as install's commit takes them
// from the goal, each with the action it runs (the order rpm is given them
// in, which its ordering keeps among equals).
struct GoalPackages {
    PackageList incoming, outgoing;
};

GoalPackages goal_packages(RepoContextState& ctx) {
    HyGoal goal = ctx.goal.get();
    return {PackageList(
                dnf_goal_get_packages(goal, DNF_PACKAGE_INFO_INSTALL, DNF_PACKAGE_INFO_REINSTALL,
                                      DNF_PACKAGE_INFO_DOWNGRADE, DNF_PACKAGE_INFO_UPDATE, -1)),
            PackageList(dnf_goal_get_packages(goal, DNF_PACKAGE_INFO_OBSOLETE,
                                              DNF_PACKAGE_INFO_REMOVE, -1))};
}

// An upgrade or downgrade takes the place of the installed versions.
bool replaces_installed(DnfPackage* pkg) {
    const DnfStateAction action = dnf_package_get_action(pkg);
    return action == DNF_STATE_ACTION_UPDATE || action == DNF_STATE_ACTION_DOWNGRADE;
}

// The packages the download step would fetch: neither local nor cached.
std::set<Id> remote_ids(RepoContextState& ctx) {
    std::set<Id> remote;
    GPtrArray* pkgs =
        dnf_transaction_get_remote_pkgs(dnf_context_get_transaction(ctx.context.get()));
    for (DnfPackage* pkg : packages_in(pkgs)) remote.insert(dnf_package_get_id(pkg));
    return remote;
}

// rpm's transaction as install's commit gives it to rpm: each incoming
// package (from its file where the file is at hand and not `untrusted`,
// else from its metadata), then the removals. `refused` gets why a file at
// hand cannot be added, `remote` the incoming packages the download would
// fetch. False when rpm took a package's metadata header: its
// dependencies are then not all there to check.
bool build_rpm_transaction(RepoContextState& ctx, const GoalPackages& goal, TestTransaction& rpm,
                           std::vector<Problem>& refused, std::vector<DnfPackage*>& remote,
                           const std::set<Id>& untrusted = {}) {
    bool whole = true;
    DnfTransaction* transaction = dnf_context_get_transaction(ctx.context.get());
    HyGoal hy_goal = ctx.goal.get();
    const std::set<Id> to_download = remote_ids(ctx);
    for (DnfPackage* pkg : packages_in(goal.incoming.get())) {
        const bool upgrade = replaces_installed(pkg);
        const bool fetched = to_download.count(dnf_package_get_id(pkg)) != 0;
        // A file the trust rules refuse is never read by rpm: install stops
        // before it would. Its metadata stands in, as for one yet to fetch.
        if (fetched || untrusted.count(dnf_package_get_id(pkg))) {
            if (fetched) remote.push_back(pkg);
            HeaderPtr h = metadata_header(ctx, pkg);
            whole = rpm.add_header(h.get(), upgrade) && whole;
            // rpm removes the old versions with the upgrade itself; the test
            // run, which leaves the upgrade out, needs them named.
            if (upgrade) {
                PackageList old(hy_goal_list_obsoleted_by_package(hy_goal, pkg));
                for (DnfPackage* installed : packages_in(old.get()))
                    rpm.add_run_removal(
                        static_cast<unsigned int>(dnf_package_get_rpmdbid(installed)));
            }
            continue;
        }
        // Sets where the library reads the file from (the local file's link).
        ErrorSlot located;
        const std::string filename = dnf_transaction_ensure_repo(transaction, pkg, located.out())
                                         ? text_or_empty(dnf_package_get_filename(pkg))
                                         : "";
        UniqueFd file = open_package_file(filename);
        const std::optional<Problem> problem =
            file ? rpm.add_file(file, filename, upgrade)
                 : Problem{ProblemKind::Other, "failed to open(generic error): " + filename};
        if (problem) refused.push_back(*problem);
    }
    for (DnfPackage* pkg : packages_in(goal.outgoing.get()))
        rpm.add_removal(static_cast<unsigned int>(dnf_package_get_rpmdbid(pkg)));
    return whole;
}

}  // namespace

std::string package_nevra(RepoContextState& ctx, PackageId pkg) {
    return text_or_empty(dnf_package_get_nevra(package_of(ctx, pkg)));
}

TransactionPlan plan_transaction(RepoContextState& ctx) {
    resolve(ctx);
    return resolved_plan(ctx);
}

TransactionPlan resolved_plan(RepoContextState& ctx) {
    HyGoal goal = ctx.goal.get();
    const std::set<Id> remote = remote_ids(ctx);

    struct Kind {
        const char* action;
        GPtrArray* (*list)(HyGoal, GError**);
        bool incoming;
    };
    const Kind kinds[] = {
        {"install", hy_goal_list_installs, true},     {"upgrade", hy_goal_list_upgrades, true},
        {"downgrade", hy_goal_list_downgrades, true}, {"reinstall", hy_goal_list_reinstalls, true},
        {"remove", hy_goal_list_erasures, false},     {"obsoleted", hy_goal_list_obsoleted, false},
    };
    TransactionPlan plan;
    std::set<Id> leaving;  // installed packages that go, each counted once
    std::vector<bool> incoming;
    for (const Kind& kind : kinds) {
        GError* error = nullptr;
        PackageList list(kind.list(goal, &error));
        if (error) g_error_free(error);  // an empty kind
        for (DnfPackage* pkg : packages_in(list.get())) {
            PlannedAction a;
            a.action = kind.action;
            a.nevra = text_or_empty(dnf_package_get_nevra(pkg));
            a.from = text_or_empty(dnf_package_get_reponame(pkg));
            a.install_size = dnf_package_get_installsize(pkg);
            const Id id = dnf_package_get_id(pkg);
            if (remote.count(id)) a.download_size = dnf_package_get_downloadsize(pkg);
            if (kind.incoming) {
                plan.install_size += static_cast<std::int64_t>(a.install_size);
                PackageList replaced(hy_goal_list_obsoleted_by_package(goal, pkg));
                for (DnfPackage* old : packages_in(replaced.get())) {
                    a.replaces.push_back(text_or_empty(dnf_package_get_nevra(old)));
                    if (leaving.insert(dnf_package_get_id(old)).second)
                        plan.install_size -=
                            static_cast<std::int64_t>(dnf_package_get_installsize(old));
                }
            } else if (leaving.insert(id).second) {
                plan.install_size -= static_cast<std::int64_t>(a.install_size);
            }
            incoming.push_back(kind.incoming);
            plan.actions.push_back(std::move(a));
        }
    }

    // rpm's order, which the transaction announces its packages in.
    TestTransaction rpm;
    std::vector<Problem> refused;
    std::vector<DnfPackage*> unused;
    build_rpm_transaction(ctx, goal_packages(ctx), rpm, refused, unused);
    std::map<std::pair<bool, std::string>, std::size_t> positions;
    for (const OrderedElement& e : rpm.order())
        positions.emplace(std::make_pair(e.incoming, e.nevra), positions.size());
    // Packages the order does not list keep their place after those it does.
    std::vector<std::size_t> order(plan.actions.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto rank = [&](std::size_t i) {
        auto it = positions.find({incoming[i], plan.actions[i].nevra});
        return it == positions.end() ? positions.size() : it->second;
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });
    std::vector<PlannedAction> ordered;
    for (std::size_t i : order) ordered.push_back(std::move(plan.actions[i]));
    plan.actions = std::move(ordered);
    return plan;
}

PlanCheck check_plan(RepoContextState& ctx, const std::set<std::string>& named_keys) {
    PlanCheck check;
    DnfContext* dnf = ctx.context.get();
    const GoalPackages goal = goal_packages(ctx);
    // The trust rules install applies first: each package of a gpgcheck
    // repository against the keys the rpm database holds, and the keys its
    // repository offers that install would have to import.
    KeyReview keys = review_transaction_keys(ctx, named_keys);
    for (auto& problem : keys.problems) check.problems.push_back(std::move(problem));
    check.keys_to_import = std::move(keys.keys);
    TestTransaction rpm;
    apply_test_settings(rpm);
    std::vector<DnfPackage*> remote;
    std::vector<Problem> refused;
    const bool whole = build_rpm_transaction(ctx, goal, rpm, refused, remote, keys.refused);
    // Then rpm: the files it cannot take, its dependency check (where the
    // library runs it), and its test of the transaction.
    for (auto& problem : refused) check.problems.push_back(std::move(problem));
    if (whole && dnf_context_get_check_transaction(dnf))
        for (auto& problem : rpm.dependency_problems())
            check.problems.push_back(std::move(problem));
    for (auto& problem : rpm.run_problems()) check.problems.push_back(std::move(problem));
    for (auto& problem : check.problems)
        problem.text = with_user_paths(ctx, std::move(problem.text));

    for (DnfPackage* pkg : remote)
        check.checked_after_download.push_back(text_or_empty(dnf_package_get_nevra(pkg)));
    return check;
}

void keep_preview_in_cache(RepoContextState& ctx) {
    // The transaction object opens the history database when it is made.
    dnf_context_set_write_history(ctx.context.get(), FALSE);
    ctx.link_dir = ctx.temp_dir.path;
}

}  // namespace sorvik
