// The executable's door to the libdnf module.
#include "cli/module_door.h"

#include <dlfcn.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/c_handle.h"
#include "common/standard_streams.h"

namespace sorvik {
namespace {

// A loaded module, closed again unless it is accepted.
using ModuleHandle = CHandle<void, dlclose>;

// Why the module file is not this executable's own build, if it is not: a
// module built as another version may take other entry points or other
// arguments, and is refused like a missing one.
std::string not_own_build(void* handle, const std::filesystem::path& file) {
    const auto* version = static_cast<const char*>(dlsym(handle, "sorvik_module_version"));
    if (!version) return file.string() + " states no version";
    if (std::strcmp(version, SORVIK_VERSION) != 0)
        return file.string() + " is version " + std::string(version) + ", not sorvik's " +
               SORVIK_VERSION;
    return "";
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

}  // namespace

// The module is looked for only beside the executable's own file (the build
// tree) and in its installed place relative to it, never through the
// environment or the working directory: sorvik runs as root.
ModuleDoor::ModuleDoor() {
    why_ = address_space_shortage();
    if (!why_.empty()) return;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        why_ = "cannot find sorvik's own file: " + ec.message();
        return;
    }
    const auto dir = exe.parent_path();
    const auto installed = dir / SORVIK_MODULE_RELDIR / "sorvik-dnf.so";
    why_ = "sorvik-dnf.so is neither beside " + exe.string() + " nor at " +
           installed.lexically_normal().string();
    for (const auto& candidate : {dir / "sorvik-dnf.so", installed}) {
        if (!std::filesystem::exists(candidate, ec)) continue;
        ModuleHandle h(dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL));
        if (!h) {
            const char* error = dlerror();
            why_ = "cannot load " + candidate.lexically_normal().string() + ": " +
                   (error ? error : "unknown error");
            continue;
        }
        if (std::string other = not_own_build(h.get(), candidate.lexically_normal());
            !other.empty()) {
            why_ = std::move(other);
            continue;
        }
        run_ = reinterpret_cast<decltype(&sorvik_module_run)>(dlsym(h.get(), "sorvik_module_run"));
        if (!run_) {
            why_ = "sorvik-dnf.so lacks sorvik_module_run";
            return;
        }
        why_.clear();
        h.release();  // never closed once accepted
        return;
    }
}

const ModuleDoor& ModuleDoor::open() {
    static const ModuleDoor door;
    return door;
}

void ModuleDoor::run(const sorvik_call& call) const {
    // The module writes to standard output through its own streams.
    flush_standard_streams();
    run_(&call);
}

}  // namespace sorvik
