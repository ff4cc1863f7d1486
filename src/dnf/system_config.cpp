// The system's dnf configuration: what sorvik applies beyond what libdnf
// applies by itself (see system_config.h).
#include "dnf/system_config.h"

#include <librepo/librepo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "dnf/dnf_log.h"
#include "rpm/rpm_preview.h"

namespace sorvik {

namespace {

using QueryPtr = CHandle<std::remove_pointer_t<HyQuery>, hy_query_free>;
using PackageSetPtr = CHandle<DnfPackageSet, dnf_packageset_free>;

// The packages that a [main] pattern names, as dnf reads the pattern: any
// of a package's NEVRA forms, globs allowed, no provides or files.
PackageSetPtr matches(DnfSack* sack, const std::string& pattern) {
    CHandle<char, hy_subject_free> subject(hy_subject_create(pattern.c_str()));
    HyNevra nevra = nullptr;
    QueryPtr query(hy_subject_get_best_solution(subject.get(), sack, nullptr, &nevra, FALSE, TRUE,
                                                FALSE, FALSE, TRUE));
    if (nevra) hy_nevra_free(nevra);
    return PackageSetPtr(hy_query_run_set(query.get()));
}

bool contains(const std::vector<std::string>& items, std::string_view item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// Whether the repository's own section of its definition file sets `key`.
bool section_sets(DnfRepo* repo, const char* key) {
    const char* path = dnf_repo_get_filename(repo);
    if (!path) return false;
    g_autoptr(GKeyFile) file = g_key_file_new();
    if (!g_key_file_load_from_file(file, path, G_KEY_FILE_NONE, nullptr)) return false;
    return g_key_file_has_key(file, dnf_repo_get_id(repo), key, nullptr);
}

// Makes every later fetch of the repository use `value` for `key`: the
// library reads a repository's settings again before each fetch, with the
// run's own settings ("ID.key") over them.
void set_for_repository(DnfRepo* repo, const char* key, long value) {
    const std::string setting = std::string(dnf_repo_get_id(repo)) + "." + key;
    ErrorSlot error;
    if (!dnf_conf_add_setopt(setting.c_str(), DNF_CONF_RUNTIME, std::to_string(value).c_str(),
                             error.out()))
        error.raise("cannot bound a repository's fetching");
}

// The held settings' records of this run, each once.
std::vector<std::string>& noted_settings() {
    static std::vector<std::string> noted;
    return noted;
}

}  // namespace

MainOption main_option(const char* name) {
    DnfConfPriority priority = DNF_CONF_EMPTY;
    GError* error = nullptr;
    g_autofree gchar* value = dnf_conf_main_get_option(name, &priority, &error);
    if (error) {
        g_error_free(error);
        return {};
    }
    return {value ? value : "", priority > DNF_CONF_DEFAULT};
}

std::vector<std::string> option_items(std::string_view value) {
    std::vector<std::string> items;
    std::size_t at = 0;
    while (at < value.size()) {
        const auto start = value.find_first_not_of(", \t\n", at);
        if (start == std::string_view::npos) break;
        auto end = value.find_first_of(", \t\n", start);
        if (end == std::string_view::npos) end = value.size();
        items.emplace_back(value.substr(start, end - start));
        at = end;
    }
    return items;
}

DnfGoalActions resolve_flags() {
    int flags = DNF_INSTALL;
    if (dnf_context_get_best()) flags |= DNF_FORCE_BEST;
    if (!dnf_context_get_install_weak_deps()) flags |= DNF_IGNORE_WEAK_DEPS;
    return static_cast<DnfGoalActions>(flags);
}

void filter_local_packages(DnfSack* sack) {
    // dnf's own step, [main]'s part of it: over the whole package set, the
    // repositories' packages again (their filters hold as they were) and the
    // local files for the first time.
    const auto disabled = option_items(main_option("disable_excludes").value);
    if (contains(disabled, "all") || contains(disabled, "main")) return;
    const auto includes = option_items(main_option("includepkgs").value);
    for (const auto& pattern : option_items(main_option("excludepkgs").value)) {
        const PackageSetPtr found = matches(sack, pattern);
        if (dnf_packageset_count(found.get()) > 0) dnf_sack_add_excludes(sack, found.get());
    }
    if (includes.empty()) return;
    // With includepkgs set, only what it names is considered, even when it
    // names nothing there is (each set adds to what is included).
    for (const auto& pattern : includes) dnf_sack_add_includes(sack, matches(sack, pattern).get());
    dnf_sack_set_use_includes(sack, nullptr, TRUE);
}

namespace {

// localpkg_gpgcheck's refusal of the file `held` reads, in dnf's words.
std::optional<Problem> local_signature_refusal(const std::string& held, const std::string& shown) {
    if (main_option("localpkg_gpgcheck").value != "1") return std::nullopt;
    // librpm's own warning would name the file by the library's path.
    const RpmRecordsDropped quiet;
    const auto check = check_signature(held);
    const SignatureState state = check ? check->state : SignatureState::Bad;
    const std::string because = " (localpkg_gpgcheck is set): GPG check FAILED";
    switch (state) {
        case SignatureState::Trusted:
            return std::nullopt;
        case SignatureState::UnknownKey:
            return Problem{ProblemKind::KeyNotImported,
                           "Public key for " + shown + " is not installed" + because};
        case SignatureState::Unsigned:
            return Problem{ProblemKind::Unsigned, "Package " + shown + " is not signed" + because};
        case SignatureState::Bad:
            break;
    }
    return Problem{
        ProblemKind::BadSignature,
        "Package " + shown + " does not verify: a digest or its signature is bad" + because};
}

// Whether [main]'s filters leave out the package of the file `opened`
// reads: judged by the library on a package set of that file alone (the
// library takes it by a name ending in ".rpm": a link of the run's own in
// the cache). The text is the resolver's for such a file.
std::optional<Problem> excluded_file(const std::string& opened) {
    RunTempDir dir;
    mkdir((std::string(CACHE_DIR) + "/tmp").c_str(), 0700);
    std::string made = std::string(CACHE_DIR) + "/tmp/filter-XXXXXX";
    if (!mkdtemp(made.data())) return std::nullopt;
    dir.path = made;
    const std::string link = dir.path + "/file.rpm";
    if (symlink(opened.c_str(), link.c_str()) != 0) return std::nullopt;
    GObjectPtr<DnfSack> sack(dnf_sack_new());
    GObjectPtr<DnfPackage> pkg(dnf_sack_add_cmdline_package_nochecksum(sack.get(), link.c_str()));
    if (!pkg) return std::nullopt;  // no package to judge: rpm refuses it
    filter_local_packages(sack.get());
    QueryPtr query(hy_query_create(sack.get()));
    hy_query_filter(query.get(), HY_PKG_REPONAME, HY_EQ, HY_CMDLINE_REPO_NAME);
    if (!hy_query_is_empty(query.get())) return std::nullopt;
    return Problem{ProblemKind::Excluded, "package " +
                                              text_or_empty(dnf_package_get_nevra(pkg.get())) +
                                              " is filtered out by exclude filtering"};
}

}  // namespace

std::optional<Problem> refusal_before_download(const std::string& held, const std::string& shown) {
    if (contains(option_items(main_option("tsflags").value), "test"))
        return Problem{ProblemKind::Other,
                       "tsflags=test is set in dnf's configuration: the transaction would only "
                       "be tested, and nothing installed"};
    return local_signature_refusal(held, shown);
}

std::optional<Problem> refusal_of_direct_install(const std::string& opened,
                                                 const std::string& shown) {
    if (auto excluded = excluded_file(opened)) return excluded;
    return local_signature_refusal(opened, shown);
}

namespace {

struct TransactionSettings {
    bool without_docs = false, check_disk_space = true;
    std::vector<std::string> not_applied;  // tsflags words the library cannot take
};

TransactionSettings transaction_settings() {
    TransactionSettings settings;
    for (const auto& word : option_items(main_option("tsflags").value)) {
        if (word == "nodocs")
            settings.without_docs = true;
        else if (word != "test")  // refused before the download
            settings.not_applied.push_back(word);
    }
    settings.check_disk_space = main_option("diskspacecheck").value != "0";
    return settings;
}

}  // namespace

void apply_transaction_settings(DnfContext* dnf, DnfTransaction* transaction) {
    const TransactionSettings settings = transaction_settings();
    guint64 flags = dnf_transaction_get_flags(transaction);
    if (settings.without_docs) flags |= DNF_TRANSACTION_FLAG_NODOCS;
    dnf_transaction_set_flags(transaction, flags);
    dnf_context_set_check_disk_space(dnf, settings.check_disk_space);
    for (const auto& word : settings.not_applied)
        log_record("tsflags=" + word +
                   " is not applied: the package-management library's transaction takes only "
                   "nodocs");
}

void apply_test_settings(TestTransaction& rpm) {
    const TransactionSettings settings = transaction_settings();
    rpm.set_run_settings(settings.without_docs, settings.check_disk_space);
}

std::optional<HeldSetting> held_timeout(const std::string& repo, long configured, bool brief,
                                        bool from_configuration) {
    const long most = brief ? BRIEF_WAIT_SECONDS : INSTALL_WAIT_CEILING_SECONDS;
    if (configured <= most) return std::nullopt;
    HeldSetting held{most, {}};
    if (from_configuration)
        held.record = "timeout=" + std::to_string(configured) + " for repository " + repo +
                      " is more than " + (brief ? "a preview or a report" : "install") +
                      " waits for a server that does not answer: " + std::to_string(most) +
                      " s used";
    return held;
}

std::optional<HeldSetting> held_minrate(const std::string& repo, long configured) {
    if (configured >= LEAST_MINRATE) return std::nullopt;
    return HeldSetting{LEAST_MINRATE, "minrate=" + std::to_string(configured) + " for repository " +
                                          repo +
                                          " would let a stalled server hold the run for ever: " +
                                          std::to_string(LEAST_MINRATE) + " B/s used"};
}

std::optional<HeldSetting> held_parallel_downloads(const std::string& repo, long configured,
                                                   long least, long most) {
    const long used = std::clamp(configured, least, most);
    if (used == configured) return std::nullopt;
    return HeldSetting{
        used, "max_parallel_downloads=" + std::to_string(configured) + " for repository " + repo +
                  " is outside the download library's range (" + std::to_string(least) + " to " +
                  std::to_string(most) + "): " + std::to_string(used) + " used"};
}

void hold_fetching_to_bounds(DnfContext* dnf, bool brief) {
    const bool main_timeout = main_option("timeout").configured;
    GPtrArray* repos = dnf_context_get_repos(dnf);
    for (guint i = 0; repos && i < repos->len; ++i) {
        auto* repo = static_cast<DnfRepo*>(g_ptr_array_index(repos, i));
        LrHandle* handle = dnf_repo_get_lr_handle(repo);
        if (!handle) continue;
        const std::string id = dnf_repo_get_id(repo);
        // The library has set the handle from the repository's settings.
        long timeout = LRO_LOWSPEEDTIME_DEFAULT, minrate = LRO_LOWSPEEDLIMIT_DEFAULT;
        lr_handle_getinfo(handle, nullptr, LRI_LOWSPEEDTIME, &timeout);
        lr_handle_getinfo(handle, nullptr, LRI_LOWSPEEDLIMIT, &minrate);
        const bool configured = main_timeout || section_sets(repo, "timeout");
        if (const auto held = held_timeout(id, timeout, brief, configured)) {
            set_for_repository(repo, "timeout", held->used);
            lr_handle_setopt(handle, nullptr, LRO_CONNECTTIMEOUT, held->used);
            lr_handle_setopt(handle, nullptr, LRO_LOWSPEEDTIME, held->used);
            if (!held->record.empty()) note_held_setting(held->record);
        }
        if (const auto held = held_minrate(id, minrate)) {
            set_for_repository(repo, "minrate", held->used);
            lr_handle_setopt(handle, nullptr, LRO_LOWSPEEDLIMIT, held->used);
            note_held_setting(held->record);
        }
    }
}

void note_held_setting(const std::string& record) {
    auto& noted = noted_settings();
    if (std::find(noted.begin(), noted.end(), record) != noted.end()) return;
    noted.push_back(record);
    log_record(record);
}

const std::vector<std::string>& held_settings() { return noted_settings(); }

}  // namespace sorvik
