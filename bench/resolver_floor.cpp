// The resolver's floor: libsolv alone doing the work that any preview built
// on it must do, with nothing of libdnf's or sorvik's around it. It reads
// the installed packages from the rpm database and every repository's solv
// cache in SOLV_DIR (with its file-list extension where there is one), adds
// the package FILE, builds the provides index and resolves installing FILE
// with the solver flags libdnf sets. Prints each step of the transaction.
//
//     resolver_floor SOLV_DIR FILE
//
// Built and run by bench/scale.py (c++ -O2 ... -lsolvext -lsolv); not part
// of sorvik.
// libsolv's Solvable has a member named `requires`, a C++20 keyword; this
// switch gives the members a prefix.
#define LIBSOLV_SOLVABLE_PREPEND_DEP 1
#include <solv/pool.h>
#include <solv/poolarch.h>
#include <solv/repo.h>
extern "C" {  // libsolvext's header has no C++ guard
#include <solv/repo_rpmdb.h>
}
#include <solv/repo_solv.h>
#include <solv/solver.h>
#include <solv/transaction.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Adds the solv file at `path` to `repo`; false if it cannot be read.
bool add_solv(Repo* repo, const std::filesystem::path& path, int flags) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
    return file && repo_add_solv(repo, file.get(), flags) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc != 3) {
        std::fprintf(stderr, "usage: resolver_floor SOLV_DIR FILE\n");
        return 2;
    }
    std::unique_ptr<Pool, void (*)(Pool*)> owner(pool_create(), &pool_free);
    Pool* pool = owner.get();
    // The pool as libdnf's package set sets it up.
    pool_set_flag(pool, POOL_FLAG_WHATPROVIDESWITHDISABLED, 1);
    pool_setdisttype(pool, DISTTYPE_RPM);
    pool_set_flag(pool, POOL_FLAG_IMPLICITOBSOLETEUSESCOLORS, 1);
    pool_setarch(pool, "x86_64");

    Repo* installed = repo_create(pool, "@System");
    if (repo_add_rpmdb(installed, nullptr, 0) != 0) {
        std::fprintf(stderr, "rpm database: %s\n", pool_errstr(pool));
        return 1;
    }
    pool_set_installed(pool, installed);
    for (const auto& entry : fs::directory_iterator(argv[1])) {
        const fs::path& path = entry.path();
        if (path.extension() != ".solv" || path.stem().string().starts_with("@")) continue;
        Repo* repo = repo_create(pool, path.stem().c_str());
        if (!add_solv(repo, path, 0)) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), pool_errstr(pool));
            return 1;
        }
        const fs::path file_lists =
            path.parent_path() / (path.stem().string() + "-filenames.solvx");
        if (fs::exists(file_lists) &&
            !add_solv(repo, file_lists, REPO_EXTEND_SOLVABLES | REPO_LOCALPOOL)) {
            std::fprintf(stderr, "%s: %s\n", file_lists.c_str(), pool_errstr(pool));
            return 1;
        }
    }
    Repo* commandline = repo_create(pool, "@commandline");
    const Id file = repo_add_rpm(commandline, argv[2], REPO_NO_INTERNALIZE);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", argv[2], pool_errstr(pool));
        return 1;
    }
    repo_internalize(commandline);
    pool_addfileprovides(pool);
    pool_createwhatprovides(pool);

    std::unique_ptr<Solver, void (*)(Solver*)> solver(solver_create(pool), &solver_free);
    for (int flag :
         {SOLVER_FLAG_ALLOW_VENDORCHANGE, SOLVER_FLAG_DUP_ALLOW_VENDORCHANGE,
          SOLVER_FLAG_KEEP_ORPHANS, SOLVER_FLAG_BEST_OBEY_POLICY, SOLVER_FLAG_YUM_OBSOLETES})
        solver_set_flag(solver.get(), flag, 1);
    Queue job;
    queue_init(&job);
    queue_push2(&job, SOLVER_INSTALL | SOLVER_SOLVABLE, file);
    const int problems = solver_solve(solver.get(), &job);
    queue_free(&job);
    if (problems) {
        std::printf("%d problems\n", problems);
        return 1;
    }
    std::unique_ptr<Transaction, void (*)(Transaction*)> transaction(
        solver_create_transaction(solver.get()), &transaction_free);
    for (int i = 0; i < transaction->steps.count; ++i) {
        const Id p = transaction->steps.elements[i];
        std::printf("%s %s\n", pool->solvables[p].repo == installed ? "out" : "in",
                    pool_solvid2str(pool, p));
    }
    return 0;
}
