// Mode "uninstallPkg": an installed package removed by the rpm program, the
// verdict from the database.
#include "modes/remove/uninstall_pkg.h"

#include <optional>
#include <vector>

#include "common/standard_streams.h"
#include "common/utf8.h"
#include "rpm/protected_packages.h"
#include "rpm/rpm_header.h"
#include "rpm/rpm_tool.h"

namespace sorvik {
namespace {

// How many installed packages `operand` names; absent when the database
// cannot be read.
std::optional<std::size_t> installed_count(const std::string& operand) {
    TransactionSet ts = new_transaction_set();
    const auto named = installed_named_by(operand, ts.get());
    if (!named) return std::nullopt;
    return named->size();
}

// What `operand` names and whether the system protects any of it.
struct RemovalTarget {
    std::size_t count = 0;
    std::vector<Problem> refusals;  // the protection's, one line each
};

// Absent when the database cannot be read.
std::optional<RemovalTarget> removal_target(const std::string& operand) {
    TransactionSet ts = new_transaction_set();
    const auto named = installed_named_by(operand, ts.get());
    if (!named) return std::nullopt;
    RemovalTarget target;
    target.count = named->size();
    if (!named->empty())
        target.refusals = protection_problems(operand, removal_protection(*named, ts.get()));
    return target;
}

// rpm's removal of `name`, and why the database says it did not happen
// (empty: it did).
std::string removed_or_why_not(Reporter& report, const std::string& name) {
    report.phase("transaction");
    run_rpm_tool(standard_output(), {"-ev", "--", name}, report.rpm_output());
    const std::optional<std::size_t> after = installed_count(name);
    if (!after) return "cannot read the rpm database";
    if (*after > 0)
        return "afterwards the rpm database still names " + std::to_string(*after) +
               " installed package(s) by it";
    return "";
}

}  // namespace

Verdict uninstall_pkg(Run& run) {
    // Held from here until the verdict is out: stopped meanwhile, sorvik
    // still says what the database holds, then ends by the signal.
    run.hold_signals();
    const std::string& name = run.operand();
    run.report.line("uninstalling " + one_line(name));
    // rpm -e takes a name, and when no package has exactly that name it reads
    // the operand as a label (N-V, N-V-R, N-V-R.A, N.A, with or without an
    // epoch). sorvik decides from the database what the operand names, by
    // exact comparison, and runs rpm only when it names something: rpm never
    // gets an operand that would name nothing here yet something to rpm.
    const std::optional<RemovalTarget> before = removal_target(name);
    if (!before) {
        run.report.line("cannot read the rpm database");
        return {Result::Failed, "uninstall failed", "cannot read the rpm database"};
    }
    if (!before->refusals.empty()) {
        // What the system protects is refused before rpm runs, as dnf
        // refuses it (rpm -e would remove it).
        std::string why_not;
        for (const Problem& refusal : before->refusals) {
            run.report.line(one_line(refusal.text));
            why_not += (why_not.empty() ? "" : "; ") + refusal.text;
        }
        return {Result::Refused, "uninstall failed", why_not};
    }
    // Nothing installed by that name or label: nothing to remove.
    const std::string why_not = before->count > 0 ? removed_or_why_not(run.report, name) : "";
    if (!why_not.empty()) return {Result::Failed, "uninstall failed", why_not};
    return {Result::Success, "uninstall success", ""};
}

}  // namespace sorvik
