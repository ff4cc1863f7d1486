// What a resolved transaction would do, read from libdnf's goal and
// libsolv's ordering (see repo_preview.h).
#include "pkgsys/repo_preview.h"

#include <algorithm>
#include <map>
#include <set>

#include "pkgsys/repo_context_state.h"
#include "pkgsys/repo_transaction.h"

namespace sorvik {
namespace {

using PackageList = PtrArrayPtr;

// Turns a resolved goal into an ordered, sized list of actions, reading libdnf for what changes
// and libsolv for when. The goal is listed kind by kind; each listed package becomes one action,
// and its id goes into a parallel list and into the incoming or outgoing set. Those two sets are
// given to libsolv, whose step order then sorts the actions. The goal must already be resolved
// when the listing starts, which the planning entry point sees to by resolving first.
struct SolvTransactionFree {
    void operator()(Transaction* t) const { transaction_free(t); }
};

// Not copyable because two copies would hold the same element buffer and free it twice.
struct OwnedQueue {
    Queue q;
    OwnedQueue() { queue_init(&q); }
    ~OwnedQueue() { queue_free(&q); }
    OwnedQueue(const OwnedQueue&) = delete;
    OwnedQueue& operator=(const OwnedQueue&) = delete;
};

// A null list gives an empty result, so callers can pass on what libdnf returned for a kind with
// no packages. The pointers are borrowed: the array is neither copied nor freed here.
std::vector<DnfPackage*> packages_in(GPtrArray* list) {
    std::vector<DnfPackage*> pkgs;
    for (guint i = 0; list && i < list->len; ++i)
        pkgs.push_back(static_cast<DnfPackage*>(g_ptr_array_index(list, i)));
    return pkgs;
}

// The position of each package id in the order rpm would run the
// transaction: libsolv's ordering of the same set of installs and erasures,
// which follows rpm's rules (what a package needs comes before it).
std::map<Id, std::size_t> transaction_positions(Pool* pool, const std::vector<Id>& incoming,
                                                const std::vector<Id>& outgoing) {
    OwnedQueue decisions;
    for (Id id : incoming) queue_push(&decisions.q, id);
    // The sign carries the decision in libsolv's queue: installing 120 and erasing 45 is queued as
    // 120, -45.
    for (Id id : outgoing) queue_push(&decisions.q, -id);
    std::unique_ptr<Transaction, SolvTransactionFree> trans(
        transaction_create_decisionq(pool, &decisions.q, nullptr));
    std::map<Id, std::size_t> positions;
    if (!trans) return positions;
    // Steps are in running order only after this call, so it has to come before the positions are
    // read.
    transaction_order(trans.get(), 0);
    for (int i = 0; i < trans->steps.count; ++i) positions.emplace(trans->steps.elements[i], i);
    return positions;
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
    DnfContext* dnf = ctx.context.get();
    HyGoal goal = dnf_context_get_goal(dnf);

    // What the download step would fetch: neither local nor cached.
    std::set<Id> remote;
    // Held as a raw pointer because the transaction keeps ownership of this array.
    GPtrArray* remote_pkgs = dnf_transaction_get_remote_pkgs(dnf_context_get_transaction(dnf));
    for (DnfPackage* pkg : packages_in(remote_pkgs)) remote.insert(dnf_package_get_id(pkg));

    // The incoming kinds must stay ahead of the outgoing ones: they record what they replace in
    // `leaving`, so a package listed again as obsoleted is not subtracted a second time.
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
    std::vector<Id> ids, incoming, outgoing;
    std::set<Id> leaving;  // installed packages that go, each counted once
    std::vector<PackageList> lists;
    for (const Kind& kind : kinds) {
        GError* error = nullptr;
        lists.emplace_back(kind.list(goal, &error));
        if (error) g_error_free(error);  // an empty kind
        for (DnfPackage* pkg : packages_in(lists.back().get())) {
            PlannedAction a;
            a.action = kind.action;
            a.nevra = text_or_empty(dnf_package_get_nevra(pkg));
            a.from = text_or_empty(dnf_package_get_reponame(pkg));
            a.install_size = dnf_package_get_installsize(pkg);
            const Id id = dnf_package_get_id(pkg);
            // Left at 0 for a package that is not to be fetched, even though its metadata states a
            // size.
            if (remote.count(id)) a.download_size = dnf_package_get_downloadsize(pkg);
            if (kind.incoming) {
                plan.install_size += static_cast<std::int64_t>(a.install_size);
                incoming.push_back(id);
                PackageList replaced(hy_goal_list_obsoleted_by_package(goal, pkg));
                for (DnfPackage* old : packages_in(replaced.get())) {
                    a.replaces.push_back(text_or_empty(dnf_package_get_nevra(old)));
                    // Subtracts only on the first sighting. If a 50-byte package replaces a
                    // 30-byte one, the net is +20, and the later "obsoleted" entry for the old
                    // package leaves it at +20.
                    if (leaving.insert(dnf_package_get_id(old)).second)
                        plan.install_size -=
                            static_cast<std::int64_t>(dnf_package_get_installsize(old));
                }
            } else if (leaving.insert(id).second) {
                plan.install_size -= static_cast<std::int64_t>(a.install_size);
            }
            // Pushed together with the action so that ids[i] belongs to plan.actions[i]; the
            // ranking below relies on that pairing.
            ids.push_back(id);
            plan.actions.push_back(std::move(a));
        }
    }
    outgoing.assign(leaving.begin(), leaving.end());
    const auto positions =
        transaction_positions(dnf_sack_get_pool(sack_of(ctx)), incoming, outgoing);
    // Packages the ordering does not list keep their place after those it does.
    std::vector<std::size_t> order(plan.actions.size());
    // Indices are sorted rather than the actions themselves, since an action does not hold its id
    // and moving it would break the pairing with `ids`.
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto rank = [&](std::size_t i) {
        auto it = positions.find(ids[i]);
        // One past the last listed position: with two steps at 0 and 1, an unlisted package ranks
        // 2. If libsolv gave no transaction, all rank 0 and the stable sort keeps the listing
        // order.
        return it == positions.end() ? positions.size() : it->second;
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });
    std::vector<PlannedAction> ordered;
    for (std::size_t i : order) ordered.push_back(std::move(plan.actions[i]));
    plan.actions = std::move(ordered);
    return plan;
}

}  // namespace sorvik
