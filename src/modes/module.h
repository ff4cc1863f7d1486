// The entry points of the libdnf module (sorvik-dnf.so), one per repository
// mode, and the version it was built as. The repository modes live in a
// separately loaded module so that the modes needing only librpm start
// without loading libdnf and its dozens of libraries.
//
// The module runs on libdnf's shared C++ runtime, while the executable may
// carry a runtime of its own, linked in: the two meet only through C types.
// Each entry point writes to standard output and standard error through the
// module's own streams and returns them flushed; the caller flushes its own
// before the call.
#pragma once

#include <cstddef>

extern "C" {
// SORVIK_VERSION of the module's build: the executable uses only a module of
// its own version.
extern const char sorvik_module_version[];

// From now on the module's events go to `channel` (events.h), the
// executable's; null: there is no channel.
void sorvik_module_use_events(void* channel) noexcept;

// getMultiInfo on `count` files.
void sorvik_module_repo_report(const char* const* pkg_list, std::size_t count) noexcept;
// install and previewInstall of one file through the repositories (the
// executable takes the direct installation itself when -isrepoerr says so),
// with the `key_count` fingerprints of -importkey.
void sorvik_module_repo_install(const char* path, const char* const* import_keys,
                                std::size_t key_count) noexcept;
void sorvik_module_repo_preview(const char* path, const char* const* import_keys,
                                std::size_t key_count) noexcept;
}
