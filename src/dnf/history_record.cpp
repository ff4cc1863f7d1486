// Completing the package-management library's history record of install's
// transaction (see history_record.h). The database is dnf's: its tables and
// their numbers (actions, reasons, states) are the library's schema, which
// dnf reads.
#include "dnf/history_record.h"

#include <sqlite3.h>
#include <unistd.h>

#include <charconv>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "dnf/dnf_log.h"
#include "dnf/repo_context_state.h"
#include "rpm/rpm_header.h"

namespace sorvik {
namespace {

// The history database, below the installation root.
constexpr const char* HISTORY_PATH = "var/lib/dnf/history.sqlite";
// How long a write waits for another writer, as the library's own.
constexpr int BUSY_TIMEOUT_MS = 10000;

// The history's numbers (the library's TransactionItemAction,
// TransactionItemState, TransactionState).
constexpr int ACTION_INSTALL = 1, ACTION_OBSOLETED = 5, ACTION_REMOVE = 8;
constexpr int STATE_UNKNOWN = 0, STATE_ERROR = 2;

struct HistoryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using Database = CHandle<sqlite3, sqlite3_close>;
using Statement = CHandle<sqlite3_stmt, sqlite3_finalize>;

Database open_history(const std::string& path, int flags) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    Database db(raw);
    if (rc != SQLITE_OK) throw HistoryError(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    sqlite3_busy_timeout(raw, BUSY_TIMEOUT_MS);
    return db;
}

// One statement, its values bound in order.
class Query {
  public:
    Query(sqlite3* db, const char* sql) : db_(db) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) fail();
        statement_.reset(raw);
    }
    Query& bind(std::string_view text) {
        check(sqlite3_bind_text(statement_.get(), ++bound_, text.data(),
                                static_cast<int>(text.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Query& bind(std::int64_t value) {
        check(sqlite3_bind_int64(statement_.get(), ++bound_, value));
        return *this;
    }
    // Runs it to its next row; false once done.
    bool row() {
        const int rc = sqlite3_step(statement_.get());
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) fail();
        return false;
    }
    std::int64_t integer(int column) { return sqlite3_column_int64(statement_.get(), column); }

  private:
    void check(int rc) {
        if (rc != SQLITE_OK) fail();
    }
    [[noreturn]] void fail() { throw HistoryError(sqlite3_errmsg(db_)); }

    sqlite3* db_;
    Statement statement_;
    int bound_ = 0;
};

void run(sqlite3* db, const char* sql) {
    Query query(db, sql);
    while (query.row()) {
    }
}

// The newest transaction of the history, 0 for none.
std::int64_t last_transaction(sqlite3* db) {
    Query query(db, "SELECT COALESCE(MAX(id), 0) FROM trans");
    return query.row() ? query.integer(0) : 0;
}

// The reason the history gives a package of this name and arch before
// transaction `before`, as the library resolves it for dnf: that of the
// latest finished transaction that installed or kept it, none after one
// that removed it.
InstallReason recorded_reason(sqlite3* db, const std::string& name, const std::string& arch,
                              std::int64_t before) {
    Query query(db,
                "SELECT ti.action, ti.reason FROM trans_item ti"
                " JOIN trans t ON ti.trans_id = t.id JOIN rpm i USING (item_id)"
                " WHERE t.state = 1 AND ti.action NOT IN (3, 5, 7, 10)"
                " AND i.name = ? AND i.arch = ? AND ti.trans_id < ?"
                " ORDER BY ti.trans_id DESC LIMIT 1");
    query.bind(name).bind(arch).bind(before);
    if (!query.row() || query.integer(0) == ACTION_REMOVE) return InstallReason::Unknown;
    return static_cast<InstallReason>(query.integer(1));
}

// The reason dnf would record for the item (see HistoryItem).
InstallReason reason_for(sqlite3* db, const HistoryItem& item, std::int64_t transaction) {
    InstallReason reason =
        item.own_history ? recorded_reason(db, item.name, item.arch, transaction) : item.reason;
    for (const auto& [name, arch] : item.inherits_from) {
        const InstallReason theirs = recorded_reason(db, name, arch, transaction);
        if (weaker_reason(reason, theirs)) reason = theirs;
    }
    return reason;
}

// Whether the transaction's record holds each of `packages`.
bool holds_all(sqlite3* db, std::int64_t transaction, const std::vector<HistoryItem>& packages) {
    for (const HistoryItem& pkg : packages) {
        Query query(db,
                    "SELECT 1 FROM trans_item ti JOIN rpm r USING (item_id) WHERE ti.trans_id = ?"
                    " AND r.name = ? AND r.epoch = ? AND r.version = ? AND r.release = ?"
                    " AND r.arch = ? LIMIT 1");
        query.bind(transaction)
            .bind(pkg.name)
            .bind(static_cast<std::int64_t>(pkg.epoch))
            .bind(pkg.version)
            .bind(pkg.release)
            .bind(pkg.arch);
        if (!query.row()) return false;
    }
    return true;
}

// The transaction the library wrote after `last_before`: the one new record
// without a command line (dnf always records one) that holds every package
// the transaction brings. None when there is not exactly one such: then
// whose record is which cannot be told.
std::optional<std::int64_t> library_transaction(sqlite3* db, std::int64_t last_before,
                                                const std::vector<HistoryItem>& incoming) {
    std::vector<std::int64_t> candidates;
    {
        Query query(db,
                    "SELECT id FROM trans WHERE id > ? AND (cmdline IS NULL OR cmdline = '')"
                    " ORDER BY id");
        query.bind(last_before);
        while (query.row()) candidates.push_back(query.integer(0));
    }
    std::vector<std::int64_t> found;
    for (std::int64_t id : candidates)
        if (holds_all(db, id, incoming)) found.push_back(id);
    if (found.size() != 1) return std::nullopt;
    return found.front();
}

void remove_transaction(sqlite3* db, std::int64_t transaction) {
    const char* statements[] = {
        "DELETE FROM item_replaced_by WHERE trans_item_id IN"
        " (SELECT id FROM trans_item WHERE trans_id = ?1) OR by_trans_item_id IN"
        " (SELECT id FROM trans_item WHERE trans_id = ?1)",
        "DELETE FROM trans_item WHERE trans_id = ?1",
        "DELETE FROM trans_with WHERE trans_id = ?1",
        "DELETE FROM console_output WHERE trans_id = ?1",
        "DELETE FROM trans WHERE id = ?1",
    };
    for (const char* sql : statements) {
        Query query(db, sql);
        query.bind(transaction);
        while (query.row()) {
        }
    }
}

// Rolls back what an ended write began, unless it was committed.
struct WriteTransaction {
    explicit WriteTransaction(sqlite3* db) : db_(db) { run(db, "BEGIN IMMEDIATE"); }
    ~WriteTransaction() {
        if (!committed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        run(db_, "COMMIT");
        committed_ = true;
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

  private:
    sqlite3* db_;
    bool committed_ = false;
};

// Whether the package provides one of the installonly names.
bool provides_one_of(DnfPackage* pkg, const std::set<std::string>& names) {
    ReldepListPtr provides(dnf_package_get_provides(pkg));
    const int count = provides ? dnf_reldep_list_count(provides.get()) : 0;
    for (int i = 0; i < count; ++i) {
        ReldepPtr dep(dnf_reldep_list_index(provides.get(), i));
        const std::string text = text_or_empty(dnf_reldep_to_string(dep.get()));
        if (names.count(text.substr(0, text.find(' ')))) return true;
    }
    return false;
}

bool installed_with_name(DnfSack* sack, const char* name) {
    Pool* pool = dnf_sack_get_pool(sack);
    const Id wanted = name ? pool_str2id(pool, name, 0) : 0;
    if (!pool->installed || !wanted) return false;
    Id id;
    Solvable* solvable;
    FOR_REPO_SOLVABLES(pool->installed, id, solvable) {
        if (solvable->name == wanted) return true;
    }
    return false;
}

std::vector<DnfPackage*> packages_in(GPtrArray* list) {
    std::vector<DnfPackage*> pkgs;
    for (guint i = 0; list && i < list->len; ++i)
        pkgs.push_back(static_cast<DnfPackage*>(g_ptr_array_index(list, i)));
    return pkgs;
}

HistoryItem item_of(DnfPackage* pkg, int action, int reason) {
    HistoryItem item;
    item.name = text_or_empty(dnf_package_get_name(pkg));
    item.epoch = dnf_package_get_epoch(pkg);
    item.version = text_or_empty(dnf_package_get_version(pkg));
    item.release = text_or_empty(dnf_package_get_release(pkg));
    item.arch = text_or_empty(dnf_package_get_arch(pkg));
    item.action = action;
    item.reason = static_cast<InstallReason>(reason);
    return item;
}

// The packages whose reason dnf records from the resolver: those installed
// new (and what they inherit) and those removed; and those obsoleted, whose
// action the library records otherwise. The others (upgrades, downgrades,
// reinstalls, the versions they replace) keep the reason the history has,
// as the library records it. `incoming` gets every package the transaction
// brings.
std::vector<HistoryItem> resolver_items(RepoContextState& ctx, std::vector<HistoryItem>& incoming) {
    HyGoal goal = ctx.goal.get();
    std::set<std::string> installonly;
    for (const gchar** name = dnf_context_get_installonly_pkgs(ctx.context.get()); name && *name;
         ++name)
        installonly.insert(*name);
    auto list = [goal](GPtrArray* (*kind)(HyGoal, GError**)) {
        GError* error = nullptr;
        PtrArrayPtr pkgs(kind(goal, &error));
        if (error) g_error_free(error);  // an empty kind
        return pkgs;
    };
    const PtrArrayPtr installs = list(hy_goal_list_installs);
    const PtrArrayPtr erasures = list(hy_goal_list_erasures);
    const PtrArrayPtr obsoleted = list(hy_goal_list_obsoleted);
    std::set<Id> all_obsoleted;
    for (DnfPackage* pkg : packages_in(obsoleted.get()))
        all_obsoleted.insert(dnf_package_get_id(pkg));

    std::vector<HistoryItem> items;
    for (DnfPackage* pkg : packages_in(installs.get())) {
        HistoryItem item = item_of(pkg, ACTION_INSTALL, hy_goal_get_reason(goal, pkg));
        item.own_history = provides_one_of(pkg, installonly) &&
                           installed_with_name(ctx.sack.get(), dnf_package_get_name(pkg));
        PtrArrayPtr replaced(hy_goal_list_obsoleted_by_package(goal, pkg));
        for (DnfPackage* old : packages_in(replaced.get())) {
            if (all_obsoleted.count(dnf_package_get_id(old)) ||
                item.name == text_or_empty(dnf_package_get_name(old)))
                item.inherits_from.emplace_back(text_or_empty(dnf_package_get_name(old)),
                                                text_or_empty(dnf_package_get_arch(old)));
        }
        items.push_back(std::move(item));
    }
    std::set<Id> erased;
    for (DnfPackage* pkg : packages_in(erasures.get())) {
        erased.insert(dnf_package_get_id(pkg));
        items.push_back(item_of(pkg, ACTION_REMOVE, hy_goal_get_reason(goal, pkg)));
    }
    // What an incoming package obsoletes, unless an upgrade of its name:
    // the library records it as removed (with the reason it had).
    std::set<std::string> incoming_names;
    const PtrArrayPtr upgrades = list(hy_goal_list_upgrades);
    const PtrArrayPtr downgrades = list(hy_goal_list_downgrades);
    const PtrArrayPtr reinstalls = list(hy_goal_list_reinstalls);
    for (GPtrArray* kind : {installs.get(), upgrades.get(), downgrades.get(), reinstalls.get()})
        for (DnfPackage* pkg : packages_in(kind)) {
            incoming.push_back(item_of(pkg, 0, 0));
            incoming_names.insert(incoming.back().name);
        }
    for (DnfPackage* pkg : packages_in(obsoleted.get()))
        if (!erased.count(dnf_package_get_id(pkg)) &&
            !incoming_names.count(text_or_empty(dnf_package_get_name(pkg))))
            items.push_back(item_of(pkg, ACTION_OBSOLETED, 0));
    return items;
}

}  // namespace

bool weaker_reason(InstallReason a, InstallReason b) {
    static constexpr InstallReason ORDER[] = {
        InstallReason::Clean,   InstallReason::WeakDependency, InstallReason::Dependency,
        InstallReason::Unknown, InstallReason::Group,          InstallReason::User,
    };
    auto rank = [](InstallReason r) {
        for (std::size_t i = 0; i < std::size(ORDER); ++i)
            if (ORDER[i] == r) return i;
        return std::size(ORDER);
    };
    return rank(a) < rank(b);
}

std::uint32_t history_user_id_from(std::string_view loginuid, std::uint32_t fallback) {
    while (!loginuid.empty() && (loginuid.back() == '\n' || loginuid.back() == ' '))
        loginuid.remove_suffix(1);
    std::uint32_t uid = 0;
    const auto [end, error] =
        std::from_chars(loginuid.data(), loginuid.data() + loginuid.size(), uid);
    if (loginuid.empty() || error != std::errc() || end != loginuid.data() + loginuid.size())
        return fallback;
    return uid;
}

std::uint32_t history_user_id() {
    std::ifstream file("/proc/self/loginuid");
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    return history_user_id_from(text, getuid());
}

HistoryCompletion::HistoryCompletion(RepoContextState& ctx, std::string command_line)
    : command_line_(std::move(command_line)) {
    DnfContext* dnf = ctx.context.get();
    if (!dnf_context_get_write_history(dnf)) return;
    dnf_transaction_set_uid(dnf_context_get_transaction(dnf), history_user_id());
    releasever_ = text_or_empty(dnf_context_get_release_ver(dnf));
    items_ = resolver_items(ctx, incoming_);
    const std::string path =
        (std::filesystem::path(text_or_empty(dnf_context_get_install_root(dnf))) / HISTORY_PATH)
            .string();
    try {
        // The library made the database when it made the transaction.
        Database db = open_history(path, SQLITE_OPEN_READONLY);
        last_before_ = last_transaction(db.get());
        path_ = path;
    } catch (const HistoryError& e) {
        log_record(std::string("the transaction history cannot be read (") + e.what() +
                   "): the library's record of this transaction stays as it writes it");
    }
}

void HistoryCompletion::complete(bool succeeded, bool reached_packages) const {
    if (!path_) return;
    try {
        Database db = open_history(*path_, SQLITE_OPEN_READWRITE);
        WriteTransaction write(db.get());
        const std::optional<std::int64_t> transaction =
            library_transaction(db.get(), last_before_, incoming_);
        if (!transaction) {
            // Nothing was recorded (the commit stopped before its history
            // began), or others wrote too: leave what is there alone.
            if (last_transaction(db.get()) != last_before_)
                log_record(
                    "the transaction history holds no one record of this transaction "
                    "alone: its reasons and command line are not recorded");
            return;
        }
        if (!succeeded && !reached_packages) {
            remove_transaction(db.get(), *transaction);
            write.commit();
            return;
        }
        Query(db.get(), "UPDATE trans SET cmdline = ?, releasever = ? WHERE id = ?")
            .bind(command_line_)
            .bind(releasever_)
            .bind(*transaction)
            .row();
        for (const HistoryItem& item : items_) {
            if (item.action == ACTION_OBSOLETED) {
                Query(db.get(),
                      "UPDATE trans_item SET action = ? WHERE trans_id = ? AND action = ? AND"
                      " item_id IN (SELECT item_id FROM rpm WHERE name = ? AND epoch = ? AND"
                      " version = ? AND release = ? AND arch = ?)")
                    .bind(std::int64_t{ACTION_OBSOLETED})
                    .bind(*transaction)
                    .bind(std::int64_t{ACTION_REMOVE})
                    .bind(item.name)
                    .bind(static_cast<std::int64_t>(item.epoch))
                    .bind(item.version)
                    .bind(item.release)
                    .bind(item.arch)
                    .row();
                continue;
            }
            const InstallReason reason = item.action == ACTION_INSTALL
                                             ? reason_for(db.get(), item, *transaction)
                                             : item.reason;
            Query(
                db.get(),
                "UPDATE trans_item SET reason = ? WHERE trans_id = ? AND action = ? AND item_id IN"
                " (SELECT item_id FROM rpm WHERE name = ? AND epoch = ? AND version = ?"
                " AND release = ? AND arch = ?)")
                .bind(static_cast<std::int64_t>(reason))
                .bind(*transaction)
                .bind(static_cast<std::int64_t>(item.action))
                .bind(item.name)
                .bind(static_cast<std::int64_t>(item.epoch))
                .bind(item.version)
                .bind(item.release)
                .bind(item.arch)
                .row();
        }
        if (!succeeded) {
            // Ended as dnf ends a failed transaction: its end, the database
            // as it now is, and each package rpm did not finish as failed.
            Query(db.get(),
                  "UPDATE trans SET dt_end = ?, rpmdb_version_end = ?, state = ? WHERE id = ?")
                .bind(static_cast<std::int64_t>(std::time(nullptr)))
                .bind(rpmdb_cookie().value_or(""))
                .bind(std::int64_t{STATE_ERROR})
                .bind(*transaction)
                .row();
            Query(db.get(), "UPDATE trans_item SET state = ? WHERE trans_id = ? AND state = ?")
                .bind(std::int64_t{STATE_ERROR})
                .bind(*transaction)
                .bind(std::int64_t{STATE_UNKNOWN})
                .row();
        }
        write.commit();
    } catch (const HistoryError& e) {
        log_record(std::string("the transaction history cannot be completed (") + e.what() +
                   "): the library's record of this transaction stays as it writes it");
    }
}

}  // namespace sorvik
