// The libdnf module's side of the boundary: its exported entry points, each
// running one repository mode on the module's own standard streams.
#include "modes/module.h"

#include <unistd.h>

#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/events.h"
#include "common/standard_streams.h"
#include "dnf/display/live_text.h"
#include "dnf/dnf_log.h"
#include "modes/install/install.h"
#include "modes/preview/preview_install.h"
#include "modes/report/get_multi_info.h"
#include "report/plain_text.h"
#include "report/reporter.h"

#define SORVIK_EXPORT __attribute__((visibility("default")))

namespace {

// Runs a mode on standard output, buffered as the executable buffers its own
// (a runtime shared with the executable has been set so already), with its
// reporter, and hands both streams back flushed. `live`: at a terminal the
// mode shows install's live display; `log_lines`: its text carries the log
// records.
template <typename Mode>
void on_standard_streams(bool live, bool log_lines, Mode mode) {
    std::ios::sync_with_stdio(false);
    // The code shared with the executable writes to it too.
    sorvik::use_standard_streams(std::cout);
    const bool at_terminal = isatty(STDOUT_FILENO);
    std::optional<sorvik::LiveText> live_text;
    std::optional<sorvik::PlainText> plain_text;
    sorvik::TextSink& text = live && at_terminal
                                 ? static_cast<sorvik::TextSink&>(live_text.emplace(log_lines))
                                 : plain_text.emplace(log_lines, at_terminal);
    sorvik::Reporter report(text);
    sorvik::attach_log([&report](const sorvik::LogRecord& record) { report.log(record); });
    mode(report);
    sorvik::detach_log();
    std::cout.flush();
    std::cerr.flush();
    sorvik::flush_standard_streams();
}

}  // namespace

extern "C" SORVIK_EXPORT const char sorvik_module_version[] = SORVIK_VERSION;

extern "C" SORVIK_EXPORT void sorvik_module_use_events(void* channel) noexcept {
    sorvik::use_event_channel(static_cast<sorvik::EventChannel*>(channel));
}

extern "C" SORVIK_EXPORT void sorvik_module_repo_report(const char* const* pkg_list,
                                                        std::size_t count) noexcept {
    const std::vector<std::string> files(pkg_list, pkg_list + count);
    on_standard_streams(false, false, [&](sorvik::Reporter& report) {
        sorvik::report_from_repositories(report, files);
    });
}

extern "C" SORVIK_EXPORT void sorvik_module_repo_install(const char* path,
                                                         const char* const* import_keys,
                                                         std::size_t key_count) noexcept {
    const std::set<std::string> keys(import_keys, import_keys + key_count);
    on_standard_streams(true, true, [&](sorvik::Reporter& report) {
        sorvik::install_from_repositories(report, path, keys);
    });
}

extern "C" SORVIK_EXPORT void sorvik_module_repo_preview(const char* path,
                                                         const char* const* import_keys,
                                                         std::size_t key_count) noexcept {
    const std::set<std::string> keys(import_keys, import_keys + key_count);
    on_standard_streams(false, false, [&](sorvik::Reporter& report) {
        sorvik::preview_from_repositories(report, path, keys);
    });
}
