// The repository modes as the sorvik executable sees them: they load the
// libdnf module on first use and run its entry points.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>

#include "changes/direct_install.h"
#include "changes/repo_install.h"
#include "info/package_report.h"
#include "info/repo_report.h"
#include "pkgsys/dnf_module.h"

namespace sorvik {
namespace {

// The module is looked for only beside the executable's own file (the build
// tree) and in its installed place relative to it, never through the
// environment or the working directory: sorvik runs as root.
void* module_handle() {
    static void* const handle = []() -> void* {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return nullptr;
        const auto dir = exe.parent_path();
        for (const auto& candidate :
             {dir / "sorvik-dnf.so", dir / SORVIK_MODULE_RELDIR / "sorvik-dnf.so"}) {
            if (!std::filesystem::exists(candidate, ec)) continue;
            // Never closed: libdnf and GLib register types and exit handlers
            // that must outlive every use.
            if (void* h = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
        }
        return nullptr;
    }();
    return handle;
}

template <typename Fn>
Fn entry_point(const char* name) {
    void* handle = module_handle();
    return handle ? reinterpret_cast<Fn>(dlsym(handle, name)) : nullptr;
}

}  // namespace

void get_multi_rpm_info(std::ostream& out, const std::vector<std::string>& pkg_list) {
    auto run = entry_point<decltype(&sorvik_module_get_multi_rpm_info)>(
        "sorvik_module_get_multi_rpm_info");
    if (!run) {
        // Without the module the repositories are out of reach, as when they
        // cannot be loaded.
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
        install_package_via_rpm(out, path);
        return;
    }
    run(&out, &path, &isrepoerr);
}

}  // namespace sorvik
