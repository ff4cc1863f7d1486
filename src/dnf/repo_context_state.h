// The repository context's state and the RAII types for libdnf's objects,
// shared by the module's units that work on a context (repo_context and the
// loading units it calls, repo_transaction, repo_preview). Internal: included
// only by dnf/'s own units; everyone else sees the plain C++ of
// repo_context.h. It brings in
// every libdnf, libsolv and librpm header those units use, after the switch
// below, which must come first.
#pragma once

// libsolv's Solvable has a member named `requires`, a C++20 keyword; this
// switch gives the members a prefix. Must come before any libdnf header.
#define LIBSOLV_SOLVABLE_PREPEND_DEP 1
#include <libdnf/libdnf.h>
#include <librepo/downloader.h>
#include <rpm/rpmmacro.h>
#include <rpm/rpmsq.h>
#include <solv/repo.h>
#include <solv/transaction.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/c_handle.h"
#include "dnf/local_package.h"
#include "dnf/local_repositories.h"
#include "dnf/offered_key.h"
#include "dnf/repo_context_types.h"

namespace sorvik {

struct LoadRecord;

template <typename T>
using GObjectPtr = CHandle<T, g_object_unref>;

using GoalPtr = CHandle<libdnf::Goal, hy_goal_free>;
using ReldepListPtr = CHandle<DnfReldepList, dnf_reldep_list_free>;
using ReldepPtr = CHandle<DnfReldep, dnf_reldep_free>;

// Collects a GError set by one library call and turns it into LibraryError.
class ErrorSlot {
  public:
    GError** out() { return &raw_; }
    const char* message() const { return raw_ ? raw_->message : nullptr; }
    // Whether the error is the library's of this code.
    bool is(int dnf_error_code) const {
        return raw_ && raw_->domain == DNF_ERROR && raw_->code == dnf_error_code;
    }
    ~ErrorSlot() {
        if (raw_) g_error_free(raw_);
    }
    [[noreturn]] void raise(const char* fallback) {
        std::string text = raw_ && raw_->message ? raw_->message : fallback;
        throw LibraryError(text);
    }

  private:
    GError* raw_ = nullptr;
};

inline std::string text_or_empty(const char* s) { return s ? s : ""; }

// The cancellable that the state passes on to the library's steps (they check
// it at every progress report of a download), made if the state has none.
inline GCancellable* cancellable_of(DnfState* state) {
    if (!dnf_state_get_cancellable(state)) {
        GObjectPtr<GCancellable> made(g_cancellable_new());
        dnf_state_set_cancellable(state, made.get());  // takes its own reference
    }
    return dnf_state_get_cancellable(state);
}

// Stops the downloads running under `state`, from another thread. Package and
// metadata transfers check the state's cancellable as they progress;
// repomd.xml's transfer reports no progress, so librepo's interrupt flag
// (which its transfer loop checks, as if Ctrl-C had been pressed) stops it.
inline std::function<void()> stopper_for(DnfState* state) {
    GCancellable* cancel = cancellable_of(state);
    return [cancel] {
        g_cancellable_cancel(cancel);
        lr_interrupt = 1;
    };
}

// Clears librepo's interrupt flag once a guarded step is over, so that later
// downloads are not stopped by it.
struct ClearedInterrupt {
    ~ClearedInterrupt() { lr_interrupt = 0; }
};

using PtrArrayPtr = CHandle<GPtrArray, g_ptr_array_unref>;

// The run's directory of temporary files, removed with the context.
struct RunTempDir {
    std::string path;
    RunTempDir() = default;
    RunTempDir(const RunTempDir&) = delete;
    RunTempDir& operator=(const RunTempDir&) = delete;
    ~RunTempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

struct RepoContextState {
    // The local package files the library was given, by the user's path;
    // first here, so they outlive the library's objects that read them.
    std::map<std::string, std::unique_ptr<HeldPackageFile>> held_files;
    // The files of file:// repositories the library reads, checked and held.
    LocalRepositories local_repositories;
    // First, so it goes last: the library's objects may use it to the end.
    RunTempDir temp_dir;
    // The run's package set and, when it is loaded for resolving, the goal
    // on it: the run's own, not the context's (see load_package_set), and
    // released after the context, whose transaction may hold its packages.
    GObjectPtr<DnfSack> sack;
    GoalPtr goal;
    GObjectPtr<DnfContext> context;
    // Where the links to local package files go (see local_package.h);
    // empty: LOCAL_LINK_DIR.
    std::string link_dir;
    // Package objects handed out, owned here so they live as long as the context.
    std::vector<GObjectPtr<DnfPackage>> packages;
    // The repositories left out of the package set (skip_if_unavailable).
    std::vector<SkippedRepository> skipped_repositories;
    // The load record this run's load stands on: as the run ends, it takes
    // in what the run itself wrote in the solv caches (refresh_load_record).
    std::shared_ptr<const LoadRecord> load_record;
    // What each repository's gpgkey= addresses gave, fetched once a run, by
    // repository id (repo_keys.h).
    std::map<std::string, std::vector<OfferedKey>> offered_keys;
};

inline DnfPackage* package_of(RepoContextState& ctx, PackageId pkg) {
    return ctx.packages.at(pkg).get();
}

}  // namespace sorvik
