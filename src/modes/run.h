// What a mode's recipe is given, and what it ends with. A recipe does the
// mode's work and says what it finds through the run's Reporter; it ends
// with the Verdict, which the runner prints (the text line, then the event),
// and after which it ends the run by a termination signal it held. A recipe
// of the repositories (in sorvik-dnf.so) may end without one instead: the
// repositories cannot be used, and the runner falls back to the mode's
// recipe that needs librpm alone.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/problem.h"
#include "common/verdict.h"
#include "report/reporter.h"

namespace sorvik {

// Why the system's configuration refuses to have a package file installed,
// if it does: `opened` reads the very file that would be installed, `shown`
// is the user's path for the message.
using ConfigRefusal =
    std::function<std::optional<Problem>(const std::string& opened, const std::string& shown)>;

struct Run {
    Run(const std::vector<std::string>& files, const std::set<std::string>& keys,
        Reporter& reporter, std::function<void()> hold)
        : operands(files), import_keys(keys), report(reporter), hold_signals(std::move(hold)) {}

    // -pkgs' files, or -pkgname's one operand.
    const std::vector<std::string>& operands;
    // -importkey's fingerprints, as lower-case hex.
    const std::set<std::string>& import_keys;
    Reporter& report;
    // The runner's service to the recipes that change the system: from the
    // call on, termination signals are held (common/termination.h) until
    // the verdict is out, when the run ends by the one that came.
    std::function<void()> hold_signals;
    // Set where the runner falls back to the recipe because the
    // repositories cannot be used: why (empty where they were not tried),
    // and what the system's dnf configuration refuses of a file where
    // libdnf could read it (none: nothing).
    std::string unusable;
    ConfigRefusal config_refusal;

    const std::string& operand() const { return operands.front(); }
};

// What a recipe of the repositories ends with: the verdict, or why the
// repositories cannot be used.
struct RepoOutcome {
    RepoOutcome(Verdict given) : verdict(std::move(given)) {}
    static RepoOutcome repositories_unusable(std::string why) {
        RepoOutcome outcome;
        outcome.unusable = std::move(why);
        return outcome;
    }

    std::optional<Verdict> verdict;
    std::string unusable;

  private:
    RepoOutcome() = default;
};

// The repositories of a run (dnf/repositories.h), which the module's entry
// point keeps until the verdict is out.
class Repositories;

// A recipe that needs librpm alone, and one of the repositories.
using Recipe = Verdict (*)(Run& run);
using RepoRecipe = RepoOutcome (*)(Run& run, Repositories& repositories);

}  // namespace sorvik
