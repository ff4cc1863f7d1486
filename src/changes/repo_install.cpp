#include "changes/repo_install.h"

#include <unistd.h>

#include <exception>
#include <iostream>
#include <ostream>

#include "changes/direct_install.h"
#include "changes/download_progress.h"
#include "pkgsys/dnf_log.h"
#include "pkgsys/repo_context.h"
#include "pkgsys/rpm_header.h"
#include "pkgsys/termination.h"
#include "utf8.h"

namespace sorvik {
namespace {

const char* RULE = "===================================";  // 35 '='

// The error block: the library's message framed, then the verdict. A failed
// transaction's block carries its label after the message; the transaction
// gives no result value when it fails, so nothing follows the label.
void print_exceptions(std::ostream& out, const std::string& message, const char* label = nullptr) {
    out << "\n"
        << "===== Error: exceptions occur =====\n"
        << one_line(message) << "\n";
    if (label) out << label << "\n";
    out << "\n"
        << RULE << "\n"
        << "\n"
        << "failed\n";
    out.flush();
}

// Whether the database now holds the package that was installed from the
// file: the transaction's word alone is not the verdict.
bool installed_now(const PackageFacts& f) {
    TransactionSet ts = new_transaction_set();
    for (const HeaderPtr& h : match_installed(f.name, ts.get()).headers) {
        const PackageLabel label = package_label(h.get());
        if (label.epoch.value_or(0) == f.epoch && label.version == f.version &&
            label.release == f.release && label.arch == f.arch)
            return true;
    }
    return false;
}

// The live display only where a person watches: never into the front end's pipe.
bool at_terminal(const std::ostream& out) { return &out == &std::cout && isatty(STDOUT_FILENO); }

}  // namespace

void install_package(std::ostream& out, const std::string& path,
                     const std::optional<std::string>& isrepoerr) {
    if (isrepoerr && *isrepoerr == "true") {
        install_package_via_rpm(out, path);
        return;
    }
    attach_log_sink(out);

    // Failing to set up the context at all leaves the repositories as
    // unusable as failing to load them: the direct installation still works.
    RepoContext ctx;
    std::string why_unusable;
    try {
        ctx = init_base(BaseUse::Resolving, &why_unusable);
    } catch (const std::exception& e) {
        ctx.reset();
        why_unusable = e.what();
    }
    if (!ctx) {
        log_record("repositories unusable (" + why_unusable + "): installing with rpm directly");
        install_package_via_rpm(out, path);
        return;
    }

    std::vector<PackageId> pkgs;
    try {
        pkgs = add_local_packages(*ctx, {path});
    } catch (const IoError& e) {
        out << one_line(e.what()) << "\n"
            << "load error\n";
        out.flush();
        return;
    }

    try {
        for (PackageId pkg : pkgs) mark_for_installation(*ctx, pkg);
        resolve(*ctx);
        out << "===== deal dependency =====" << std::endl;
        DownloadDisplay display = make_download_display(out, at_terminal(out));
        download_install_set(*ctx, download_events(display));
    } catch (const std::exception& e) {  // the library's own exceptions too
        print_exceptions(out, e.what());
        return;
    }

    TransactionEvents events;
    events.package = [&out](const std::string& action, const std::string& nevra) {
        out << action << " " << one_line(nevra) << std::endl;
    };
    events.notice = [&out](const std::string& text) { out << one_line(text) << std::endl; };
    // Held from the transaction's start until its verdict is out.
    DeferredTermination termination;
    try {
        run_transaction(*ctx, events);
        for (PackageId pkg : pkgs) {
            const PackageFacts f = package_facts(*ctx, pkg);
            if (!installed_now(f))
                throw LibraryError("the transaction ended, yet the rpm database holds no " +
                                   f.name + "-" + f.version + "-" + f.release + "." + f.arch);
        }
        out << "success\n";
    } catch (const std::exception& e) {
        print_exceptions(out, e.what(), "do_transaction ret val:");
    }
    out.flush();
    // A termination signal during the transaction was held until its verdict.
    end_if_termination_requested(out);
}

}  // namespace sorvik
