// The watched download of a transaction's packages (see package_download.h).
#include "dnf/package_download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "dnf/download_guard.h"
#include "dnf/repo_context_state.h"

namespace sorvik {
namespace {

// Download bookkeeping shared with the state's signal handlers.
struct DownloadWatch {
    const DownloadEvents* events;
    std::vector<DnfPackage*> pkgs;  // planned order
    std::vector<std::string> ids;   // the library's package ids, same order
    std::vector<bool> started, done;
    unsigned last_percent = 0;
    // What the download guard last measured of each file: the library
    // reports progress far more often than files grow, and measuring them
    // at each report would cost more than the download's own work.
    const DownloadGuard* guard = nullptr;
};

std::uint64_t bytes_on_disk(const DownloadWatch& w, DnfPackage* pkg) {
    const char* filename = dnf_package_get_filename(pkg);
    return filename && w.guard ? w.guard->size_seen(filename) : 0;
}

// The file is written in place; full size means the last byte has landed.
bool file_complete(const DownloadWatch& w, DnfPackage* pkg) {
    return bytes_on_disk(w, pkg) == dnf_package_get_downloadsize(pkg);
}

void check_completed(DownloadWatch& w) {
    for (std::size_t i = 0; i < w.pkgs.size(); ++i) {
        if (w.started[i] && !w.done[i] && file_complete(w, w.pkgs[i])) {
            w.done[i] = true;
            if (w.events->file_done) w.events->file_done(i);
        }
    }
}

// The library's own speed stays 0 for package downloads (only its rpm
// transaction sets one): the files' growth on disk is reported instead, and
// the display reckons the speed from it.
void report_progress(DownloadWatch& w) {
    if (!w.events->overall) return;
    std::vector<std::uint64_t> received(w.pkgs.size(), 0);
    // A file done is whole: only those still coming are looked at, else
    // each report would stat every file fetched so far, a cost that grows
    // with the square of the number of files.
    for (std::size_t i = 0; i < w.pkgs.size(); ++i)
        if (w.started[i])
            received[i] =
                w.done[i] ? dnf_package_get_downloadsize(w.pkgs[i]) : bytes_on_disk(w, w.pkgs[i]);
    w.events->overall(w.last_percent, received);
}

void on_download_action(DnfState*, DnfStateAction action, const gchar* hint, gpointer data) {
    auto& w = *static_cast<DownloadWatch*>(data);
    if (action == DNF_STATE_ACTION_DOWNLOAD_PACKAGES && hint) {
        for (std::size_t i = 0; i < w.ids.size(); ++i) {
            if (w.ids[i] == hint && !w.started[i]) {
                w.started[i] = true;
                if (w.events->file_started) w.events->file_started(i);
            }
        }
    }
    check_completed(w);
    report_progress(w);
}

void on_download_percentage(DnfState*, guint percent, gpointer data) {
    auto& w = *static_cast<DownloadWatch*>(data);
    check_completed(w);
    w.last_percent = percent;
    report_progress(w);
}

}  // namespace

void download_install_set(RepoContextState& ctx, const DownloadEvents& events) {
    DnfContext* dnf = ctx.context.get();
    DownloadWatch watch{&events, {}, {}, {}, {}, 0};
    std::vector<DownloadItem> planned;
    // The members of the install set (installs and upgrades alike) that the
    // transaction found neither local nor cached.
    DnfTransaction* transaction = dnf_context_get_transaction(dnf);
    GPtrArray* pkgs = dnf_transaction_get_remote_pkgs(transaction);
    for (guint i = 0; pkgs && i < pkgs->len; ++i) {
        auto* pkg = static_cast<DnfPackage*>(g_ptr_array_index(pkgs, i));
        watch.pkgs.push_back(pkg);
        watch.ids.push_back(text_or_empty(dnf_package_get_package_id(pkg)));
        planned.push_back(
            {text_or_empty(dnf_package_get_nevra(pkg)), dnf_package_get_downloadsize(pkg)});
    }
    watch.started.assign(planned.size(), false);
    watch.done.assign(planned.size(), false);
    if (events.planned) events.planned(planned);

    GObjectPtr<DnfState> state(dnf_state_new());
    g_signal_connect(state.get(), "action-changed", G_CALLBACK(on_download_action), &watch);
    g_signal_connect(state.get(), "percentage-changed", G_CALLBACK(on_download_percentage), &watch);
    std::vector<SizeLimit> limits;
    for (std::size_t i = 0; i < planned.size(); ++i) {
        const char* filename = dnf_package_get_filename(watch.pkgs[i]);
        if (!filename) continue;
        limits.push_back({filename, planned[i].size});
        // A file an interrupted run left larger than its promise can only be
        // wrong; the download would not start over without this.
        struct stat st {};
        if (stat(filename, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > planned[i].size)
            unlink(filename);
    }
    ErrorSlot error;
    bool downloaded;
    std::optional<SizeLimit> exceeded;
    {
        ClearedInterrupt cleared;
        DownloadGuard guard([&limits] { return limits; }, stopper_for(state.get()), CACHE_DIR);
        watch.guard = &guard;
        downloaded = dnf_transaction_download(transaction, state.get(), error.out());
        exceeded = guard.exceeded();
        watch.guard = nullptr;
    }
    if (exceeded && exceeded->free_space) {
        // The partial files are checked, not trusted, by the next run.
        throw LibraryError("Download stopped: less than " + std::to_string(exceeded->max_bytes) +
                           " bytes would be left free on the filesystem of " + exceeded->path);
    }
    if (exceeded) {
        // What the server sent beyond its promise is of no use to anyone.
        unlink(exceeded->path.c_str());
        std::string nevra = exceeded->path;
        for (std::size_t i = 0; i < planned.size(); ++i)
            if (text_or_empty(dnf_package_get_filename(watch.pkgs[i])) == exceeded->path)
                nevra = planned[i].nevra;
        throw LibraryError("Download of " + nevra + " stopped: the server sent more than the " +
                           std::to_string(exceeded->max_bytes) +
                           " bytes the repository's metadata gives as its size");
    }
    if (!downloaded) error.raise("cannot download the packages");
    // Whatever the signals missed is complete now.
    for (std::size_t i = 0; i < planned.size(); ++i) {
        if (!watch.started[i] && events.file_started) events.file_started(i);
        if (!watch.done[i] && events.file_done) events.file_done(i);
        watch.started[i] = watch.done[i] = true;
    }
    watch.last_percent = 100;
    report_progress(watch);
}

}  // namespace sorvik
