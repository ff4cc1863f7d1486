// rpm's own checks of a transaction, run without changing anything: the
// dependency check, the order rpm would run the packages in, and the test
// run of rpm's transaction (what `rpm -i --test` does): each package file's
// digests and signatures, its architecture, a newer or the same package
// installed, file conflicts with installed packages and among the packages,
// disk space. What a preview promises is what rpm then finds.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/problem.h"
#include "rpm/rpm_header.h"

namespace sorvik {

// One element of the transaction as rpm orders it.
struct OrderedElement {
    bool incoming = true;  // installed by the transaction; else removed
    // name-version-release.arch with "E:" before the version where the
    // epoch is not 0, as the package-management library writes it.
    std::string nevra;
};

class TestTransaction {
  public:
    // A transaction for the system root with rpm's configured verification
    // (as every transaction of install and of the rpm program has it).
    TestTransaction();
    ~TestTransaction();
    // The verification level of the test run's file checks (RPMSIG_* bits)
    // in place of the configured one.
    void set_verify_level(int level);
    // The test run as a transaction run with these settings would go:
    // without the packages' documentation files, without the disk space
    // check (both as install's transaction is told by the system's dnf
    // configuration).
    void set_run_settings(bool without_docs, bool check_disk_space);
    TestTransaction(const TestTransaction&) = delete;
    TestTransaction& operator=(const TestTransaction&) = delete;

    // Adds the package of an open file, its header read as the
    // package-management library reads it for its transaction; `upgrade`:
    // it takes the place of the installed versions of its name. Absent on
    // success, else why it cannot be added, in the library's words with
    // `shown` naming the file. The file is read again for the test run.
    std::optional<Problem> add_file(const UniqueFd& file, const std::string& shown, bool upgrade);
    // Adds a package known only by its header: ordered and dependency-checked,
    // never part of the test run (it has no file). False when rpm refuses it.
    bool add_header(Header h, bool upgrade);
    // Adds the removal of an installed package (by its database record);
    // false when the database has no such record.
    bool add_removal(unsigned int db_instance);
    // The same for the test run alone: the removal of an old version whose
    // new one is known only by its header (rpm adds it with the upgrade).
    bool add_run_removal(unsigned int db_instance);

    // rpm's dependency check: its problems, one per problem, each of the
    // kind rpm's own type of it says.
    std::vector<Problem> dependency_problems();
    // rpm's order of the elements (added ones, removals, and the removals
    // rpm adds itself for upgrades).
    std::vector<OrderedElement> order();
    // The test run of the elements added from files (and the removals):
    // rpm's problems, as dependency_problems gives them.
    std::vector<Problem> run_problems();
    // After run_problems: whether the n-th file added verified its digests
    // and its signature (RPMSIG_DIGEST_TYPE, RPMSIG_SIGNATURE_TYPE bits).
    int verified(std::size_t n) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace sorvik
