// Mode "rpminstallrpm": one package file installed by the rpm program alone,
// the verdict taken from the database. Also install's answer where the
// repositories cannot be used.
#include "modes/install/rpminstallrpm.h"

#include <optional>

#include "common/standard_streams.h"
#include "common/utf8.h"
#include "rpm/file_refusal.h"
#include "rpm/package_file.h"
#include "rpm/rpm_header.h"
#include "rpm/rpm_tool.h"

namespace sorvik {
namespace {

// The package the file holds: what the verdict is about.
struct Target {
    PackageLabel label;
    std::string nvra;
};

// Reads the file's header into `target`; the verdict, its line said, where
// the file is no package to install or the system's configuration refuses
// it. The header's transaction set is closed before rpm runs.
std::optional<Verdict> refusal(Run& run, const UniqueFd& file, Target& target) {
    const std::string& path = run.operand();
    TransactionSet ts = new_transaction_set();
    HeaderPtr header = read_rpm_header(file, path, ts.get());
    if (!header) {
        run.report.line("unknown error occor");
        return Verdict{Result::LoadError, "install failed",
                       "the file's package header cannot be read"};
    }
    target = {package_label(header.get()), format_nvra(header.get())};
    // rpm would unpack the sources into a build tree and record nothing.
    if (is_source_package(header.get())) {
        run.report.line(concat({"cannot install ", one_line(path), ": ", SOURCE_PACKAGE_REFUSAL}));
        return Verdict{Result::Refused, "install failed", SOURCE_PACKAGE_REFUSAL};
    }
    const auto refused =
        run.config_refusal ? run.config_refusal(descriptor_path(file.get()), path) : std::nullopt;
    if (!refused) return std::nullopt;
    run.report.line(concat({"cannot install ", one_line(path), ": ", one_line(refused->text)}));
    return Verdict{Result::Refused, "install failed", refused->text};
}

// What the database holds of the file's package now.
Verdict installed_verdict(Reporter& report, const Target& target) {
    const auto copies = installed_records(target.label);
    if (copies && !copies->empty()) {
        report.line("installed " + one_line(target.nvra));
        return {Result::Success, "install success", ""};
    }
    if (copies)
        return {Result::Failed, "install failed",
                "afterwards the rpm database holds no " + target.nvra};
    // Unread, the database cannot show the file installed: the line says
    // why, as uninstallPkg's does.
    report.line("cannot read the rpm database");
    return {Result::Failed, "install failed", "cannot read the rpm database"};
}

}  // namespace

Verdict rpminstallrpm(Run& run) {
    // Held until the verdict is out: stopped meanwhile, rpm is told too, and
    // sorvik still says what the database holds before it ends by the signal.
    run.hold_signals();
    // The file stays open until rpm is done, and rpm reads it through that
    // descriptor: a path replaced meanwhile cannot get another package
    // installed under a verdict about this one.
    UniqueFd file = open_package_file(run.operand());
    Target target;
    if (auto refused = refusal(run, file, target)) return *refused;
    const std::string shown = one_line(run.operand());
    run.report.line("installing " + shown);
    // Only this descriptor is left open across the exec; its /proc name holds
    // no character that rpm would split or expand.
    if (const auto fd_path = hand_over(file)) {
        run.report.phase("transaction");
        run.report.about(target.nvra);
        // rpm's exit status is not looked at: the database tells what happened.
        run_rpm_tool(standard_output(), {"-ivp", "--", *fd_path}, run.report.rpm_output(),
                     PathShown{*fd_path, shown});
    } else {
        run.report.line("cannot pass this file to rpm");
    }
    return installed_verdict(run.report, target);
}

}  // namespace sorvik
