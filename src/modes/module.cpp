// The libdnf module's side of the boundary: its exported entry points, each
// running one repository mode on the module's own standard streams.
#include "modes/module.h"

#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "common/events.h"
#include "common/standard_streams.h"
#include "modes/preview/preview_install.h"
#include "modes/install/install.h"
#include "modes/report/get_multi_info.h"

#define SORVIK_EXPORT __attribute__((visibility("default")))

namespace {

// Runs a mode on standard output, buffered as the executable buffers its own
// (a runtime shared with the executable has been set so already), and hands
// both streams back flushed.
template <typename Mode>
void on_standard_streams(Mode mode) {
    std::ios::sync_with_stdio(false);
    // The code shared with the executable writes to it too.
    sorvik::use_standard_streams(std::cout);
    mode(std::cout);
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
    on_standard_streams([&](std::ostream& out) { sorvik::report_from_repositories(out, files); });
}

extern "C" SORVIK_EXPORT void sorvik_module_repo_install(const char* path,
                                                         const char* const* import_keys,
                                                         std::size_t key_count) noexcept {
    const std::set<std::string> keys(import_keys, import_keys + key_count);
    on_standard_streams(
        [&](std::ostream& out) { sorvik::install_from_repositories(out, path, keys); });
}

extern "C" SORVIK_EXPORT void sorvik_module_repo_preview(const char* path,
                                                         const char* const* import_keys,
                                                         std::size_t key_count) noexcept {
    const std::set<std::string> keys(import_keys, import_keys + key_count);
    on_standard_streams(
        [&](std::ostream& out) { sorvik::preview_from_repositories(out, path, keys); });
}
