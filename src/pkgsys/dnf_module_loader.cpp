// The repository modes as the sorvik executable sees them: they load the
// libdnf module on first use and run its entry points.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

#include "changes/direct_install.h"
#include "changes/repo_install.h"
#include "info/package_report.h"
#include "info/repo_report.h"
#include "pkgsys/dnf_module.h"
#include "pkgsys/log_line.h"
#include "utf8.h"

namespace sorvik {
namespace {

// Why the module could not be loaded; empty once it is.
std::string& module_failure() {
    static std::string failure;
    return failure;
}

// The module is looked for only beside the executable's own file (the build
// tree) and in its installed place relative to it, never through the
// environment or the working directory: sorvik runs as root.
void* module_handle() {
    static void* const handle = []() -> void* {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) {
            module_failure() = "cannot find sorvik's own file: " + ec.message();
            return nullptr;
        }
        const auto dir = exe.parent_path();
        const auto installed = dir / SORVIK_MODULE_RELDIR / "sorvik-dnf.so";
        module_failure() = "sorvik-dnf.so is neither beside " + exe.string() + " nor at " +
                           installed.lexically_normal().string();
        for (const auto& candidate : {dir / "sorvik-dnf.so", installed}) {
            if (!std::filesystem::exists(candidate, ec)) continue;
            // Never closed: libdnf and GLib register types and exit handlers
            // that must outlive every use.
            if (void* h = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
                module_failure().clear();
                return h;
            }
            const char* why = dlerror();
            module_failure() = "cannot load " + candidate.lexically_normal().string() + ": " +
                               (why ? why : "unknown error");
        }
        return nullptr;
    }();
    return handle;
}

template <typename Fn>
Fn entry_point(const char* name) {
    void* handle = module_handle();
    if (!handle) return nullptr;
    auto fn = reinterpret_cast<Fn>(dlsym(handle, name));
    if (!fn) module_failure() = std::string("sorvik-dnf.so lacks ") + name;
    return fn;
}

// Without the module the repositories are out of reach, as when they cannot
// be loaded: the caller falls back the same way, and says why here.
void warn_module_missing(const char* fallback) {
    const std::string why = one_line(module_failure());
    std::cerr << "sorvik: warning: " << why << "; " << fallback << "\n";
    std::cerr.flush();
}

}  // namespace

void get_multi_rpm_info(std::ostream& out, const std::vector<std::string>& pkg_list) {
    auto run = entry_point<decltype(&sorvik_module_get_multi_rpm_info)>(
        "sorvik_module_get_multi_rpm_info");
    if (!run) {
        warn_module_missing("reading the package headers alone");
        get_rpm_info_via_rpm(out, pkg_list);
        return;
    }
    run(&out, &pkg_list);
}

void install_package(std::ostream& out, const std::string& path,
                     const std::optional<std::string>& isrepoerr) {
    // The direct installation needs no module: take it without loading one.
    if (isrepoerr && *isrepoerr == "true") {
        install_package_via_rpm(out, path);
        return;
    }
    auto run =
        entry_point<decltype(&sorvik_module_install_package)>("sorvik_module_install_package");
    if (!run) {
        warn_module_missing("installing with rpm directly");
        // The line a log record of the module would have been.
        out << format_log_line(
                   std::chrono::system_clock::now(),
                   "repositories unusable (" + module_failure() + "): installing with rpm directly")
            << "\n";
        install_package_via_rpm(out, path);
        return;
    }
    run(&out, &path, &isrepoerr);
}

}  // namespace sorvik
