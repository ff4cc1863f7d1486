// Mode "rpminstallrpm": one package file installed by the rpm program alone,
// the verdict taken from the database.
#include "modes/install/rpminstallrpm.h"

#include "common/standard_streams.h"
#include "common/termination.h"
#include "common/utf8.h"
#include "report/reporter.h"
#include "rpm/file_refusal.h"
#include "rpm/package_file.h"
#include "rpm/rpm_header.h"
#include "rpm/rpm_tool.h"

namespace sorvik {

void run_direct_install(Reporter& report, const std::string& path, const ConfigRefusal& refuse) {
    // Held until the verdict is out: stopped meanwhile, rpm is told too, and
    // sorvik still says what the database holds before it ends by the signal.
    DeferredTermination termination;
    // The file stays open until rpm is done, and rpm reads it through that
    // descriptor: a path replaced meanwhile cannot get another package
    // installed under a verdict about this one.
    UniqueFd file = open_package_file(path);
    PackageLabel label;
    std::string nvra;
    {
        TransactionSet ts = new_transaction_set();
        HeaderPtr header = read_rpm_header(file, path, ts.get());
        if (!header) {
            report.line("unknown error occor");
            report.verdict(
                {Result::LoadError, "install failed", "the file's package header cannot be read"});
            end_if_termination_requested();
            return;
        }
        label = package_label(header.get());
        nvra = format_nvra(header.get());
        // rpm would unpack the sources into a build tree and record nothing.
        if (is_source_package(header.get())) {
            report.line(concat({"cannot install ", one_line(path), ": ", SOURCE_PACKAGE_REFUSAL}));
            report.verdict({Result::Refused, "install failed", SOURCE_PACKAGE_REFUSAL});
            end_if_termination_requested();
            return;
        }
        const auto refused =
            refuse ? refuse("/proc/self/fd/" + std::to_string(file.get()), path) : std::nullopt;
        if (refused) {
            report.line(concat({"cannot install ", one_line(path), ": ", one_line(refused->text)}));
            report.verdict({Result::Refused, "install failed", refused->text});
            end_if_termination_requested();
            return;
        }
    }  // the header's transaction set is closed before rpm runs

    const std::string shown = one_line(path);
    report.line("installing " + shown);
    // Only this descriptor is left open across the exec; its /proc name holds
    // no character that rpm would split or expand.
    if (const auto fd_path = hand_over(file)) {
        report.phase("transaction");
        report.about(nvra);
        // rpm's exit status is not looked at: the database tells what happened.
        run_rpm_tool(standard_output(), {"-ivp", "--", *fd_path}, report.rpm_output(),
                     PathShown{*fd_path, shown});
    } else {
        report.line("cannot pass this file to rpm");
    }

    const auto copies = installed_records(label);
    if (copies && !copies->empty()) {
        report.line("installed " + one_line(nvra));
        report.verdict({Result::Success, "install success", ""});
    } else if (!copies) {
        // Unread, the database cannot show the file installed: the line says
        // why, as uninstallPkg's does.
        report.line("cannot read the rpm database");
        report.verdict({Result::Failed, "install failed", "cannot read the rpm database"});
    } else {
        report.verdict(
            {Result::Failed, "install failed", "afterwards the rpm database holds no " + nvra});
    }
    end_if_termination_requested();
}

void fall_back_to_direct_install(Reporter& report, const std::string& path, std::string_view why,
                                 const ConfigRefusal& refuse) {
    report.log(concat({"repositories unusable (", why, "): installing with rpm directly"}));
    run_direct_install(report, path, refuse);
}

}  // namespace sorvik
