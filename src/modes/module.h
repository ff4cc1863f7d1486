// The libdnf module's face (sorvik-dnf.so): one entry point, which runs a
// recipe of a mode by its keyword, and the version it was built as. The
// recipes of the repositories live in this separately loaded module so that
// the modes needing only librpm start without loading libdnf and its dozens
// of libraries; the runner (cli/runner.h) decides what runs where.
//
// The module runs on libdnf's shared C++ runtime, while the executable may
// carry a runtime of its own, linked in: the two meet only through C types,
// and every string crossing is the caller's, valid for the call. The
// module writes to standard output and standard error through its own
// streams and flushes them before it calls back; the executable flushes its
// own before the call.
#pragma once

#include <cstddef>

extern "C" {

// Which of a mode's recipes to run: the one of the repositories, or the one
// that needs librpm alone, after the repositories proved unusable.
enum { SORVIK_RECIPE_REPOSITORIES = 0, SORVIK_RECIPE_RPM = 1 };

struct sorvik_call {
    const char* mode;  // the -mode keyword (modes/mode_table.h)
    int recipe;        // SORVIK_RECIPE_*
    // With SORVIK_RECIPE_RPM: why the repositories cannot be used.
    const char* unusable;
    const char* const* operands;
    std::size_t operand_count;
    const char* const* import_keys;  // -importkey's fingerprints
    std::size_t import_key_count;
    // The executable's event channel (common/events.h; null: none) and its
    // termination signals' state (common/termination.h): the module's copy
    // of common/ uses them, not its own.
    void* events;
    void* termination;
    // The executable's runner, handed back to each call below.
    void* runner;
    // The recipe asks for termination signals to be held (Run::hold_signals).
    void (*hold_signals)(void* runner);
    // The recipe's end, exactly one of the two, its repositories still up:
    // its verdict (`result` a Result), or why the repositories cannot be
    // used.
    void (*verdict)(void* runner, int result, const char* line, const char* reason);
    void (*unusable_repositories)(void* runner, const char* why);
};

// SORVIK_VERSION of the module's build: the executable uses only a module of
// its own version.
extern const char sorvik_module_version[];

// Runs `call`'s recipe.
void sorvik_module_run(const sorvik_call* call) noexcept;
}
