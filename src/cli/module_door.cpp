// The executable's side of the libdnf module: finding and loading
// sorvik-dnf.so, checking that it is this executable's own build, and the
// fallback (with its warning) when it cannot be used.
#include "cli/module_door.h"

#include <dlfcn.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "common/c_handle.h"
#include "common/events.h"
#include "common/log_line.h"
#include "common/standard_streams.h"
#include "common/utf8.h"
#include "modes/install/rpminstallrpm.h"
#include "modes/module.h"
#include "modes/preview/preview_install_direct.h"
#include "modes/report/rpmreadrpm.h"

namespace sorvik {
namespace {

// A loaded module, closed again unless it is accepted.
using ModuleHandle = CHandle<void, dlclose>;

// Why the module could not be used; empty once it is.
std::string& module_failure() {
    static std::string failure;
    return failure;
}

// A module built as another version may take other entry points or other
// arguments: it is refused like a missing one.
bool is_own_build(void* handle, const std::filesystem::path& file) {
    const auto* version = static_cast<const char*>(dlsym(handle, "sorvik_module_version"));
    if (!version) {
        module_failure() = file.string() + " states no version";
        return false;
    }
    if (std::strcmp(version, SORVIK_VERSION) != 0) {
        module_failure() = file.string() + " is version " + std::string(version) +
                           ", not sorvik's " + SORVIK_VERSION;
        return false;
    }
    return true;
}

// libdnf, GLib and libsolv end the process, with no verdict, when an
// allocation or a thread's stack finds no room (g_error, solv_oom): under a
// caller's address space limit (ulimit -v) of about 90 MiB they did, with
// the smallest repositories. Below this floor the module is not loaded.
constexpr rlim_t ADDRESS_SPACE_FLOOR = rlim_t{256} << 20;

// Why the address space limit leaves the module too little room, if it does.
std::string address_space_shortage() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= ADDRESS_SPACE_FLOOR)
        return "";
    return "the address space limit (ulimit -v) of " + std::to_string(limit.rlim_cur >> 20) +
           " MiB is below the " + std::to_string(ADDRESS_SPACE_FLOOR >> 20) +
           " MiB the repository modes need";
}

// The module is looked for only beside the executable's own file (the build
// tree) and in its installed place relative to it, never through the
// environment or the working directory: sorvik runs as root.
void* module_handle() {
    static void* const handle = []() -> void* {
        module_failure() = address_space_shortage();
        if (!module_failure().empty()) return nullptr;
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
            ModuleHandle h(dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL));
            if (!h) {
                const char* why = dlerror();
                module_failure() = "cannot load " + candidate.lexically_normal().string() + ": " +
                                   (why ? why : "unknown error");
                continue;
            }
            if (!is_own_build(h.get(), candidate.lexically_normal())) continue;
            module_failure().clear();
            // Never closed once accepted: libdnf and GLib register types and
            // exit handlers that must outlive every use.
            return h.release();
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

// A mode's entry point, with the event channel handed to the module first:
// the module's copy of the events code has no channel of its own.
template <typename Fn>
Fn mode_entry_point(const char* name) {
    auto use_events = entry_point<decltype(&sorvik_module_use_events)>("sorvik_module_use_events");
    if (!use_events) return nullptr;
    auto fn = entry_point<Fn>(name);
    if (fn) use_events(event_channel());
    return fn;
}

// Without the module the repositories are out of reach, as when they cannot
// be loaded: the caller falls back the same way, and says why here.
void warn_module_missing(const char* fallback) {
    const std::string why = one_line(module_failure());
    standard_error() << "sorvik: warning: " << why << "; " << fallback << "\n";
    standard_error().flush();
}

// The module writes to standard output through its own streams: what this
// side holds goes out first.
void hand_over_streams() { flush_standard_streams(); }

// The strings as the module's entry points take them, valid while `items` lives.
std::vector<const char*> c_strings(const std::vector<std::string>& items) {
    std::vector<const char*> pointers;
    pointers.reserve(items.size());
    for (const std::string& item : items) pointers.push_back(item.c_str());
    return pointers;
}

}  // namespace

void run_repo_report(Reporter& report, const std::vector<std::string>& pkg_list) {
    auto run = mode_entry_point<decltype(&sorvik_module_repo_report)>("sorvik_module_repo_report");
    if (!run) {
        warn_module_missing("reading the package headers alone");
        run_header_report(report, pkg_list, one_line(module_failure()));
        return;
    }
    const std::vector<const char*> files = c_strings(pkg_list);
    hand_over_streams();
    run(files.data(), files.size());
}

void run_repo_install(Reporter& report, const std::string& path, bool repo_error,
                      const std::vector<std::string>& import_keys) {
    // The direct installation needs no module: take it without loading one.
    if (repo_error) {
        run_direct_install(report, path);
        return;
    }
    auto run =
        mode_entry_point<decltype(&sorvik_module_repo_install)>("sorvik_module_repo_install");
    if (!run) {
        warn_module_missing("installing with rpm directly");
        fall_back_to_direct_install(report, path, module_failure());
        return;
    }
    const std::vector<const char*> keys = c_strings(import_keys);
    hand_over_streams();
    run(path.c_str(), keys.data(), keys.size());
}

void run_repo_preview(Reporter& report, const std::string& path, bool repo_error,
                      const std::vector<std::string>& import_keys) {
    // As install: the direct installation's preview needs no module.
    if (repo_error) {
        run_direct_preview(report, path);
        return;
    }
    auto run =
        mode_entry_point<decltype(&sorvik_module_repo_preview)>("sorvik_module_repo_preview");
    if (!run) {
        run_direct_preview(report, path, one_line(module_failure()));
        return;
    }
    const std::vector<const char*> keys = c_strings(import_keys);
    hand_over_streams();
    run(path.c_str(), keys.data(), keys.size());
}

}  // namespace sorvik
