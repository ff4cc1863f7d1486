// Sanitizer settings built into the sanitizer build's executables (compiled
// only with SORVIK_SANITIZE). The end-to-end tests run sorvik in a sandbox
// with a clean environment, where ASAN_OPTIONS and friends would never
// arrive, so the settings travel inside the binary; the environment can still
// override them.
//
// SORVIK_SANITIZER_LOG, when defined, is a path prefix: each report goes to
// PREFIX.<pid> instead of standard error, so a report from a run whose
// output a test does not look at is still seen (scripts/test-sanitized.sh
// collects them).
#ifdef SORVIK_SANITIZER_LOG
#define SORVIK_LOG_OPTION ":log_path=" SORVIK_SANITIZER_LOG
#else
#define SORVIK_LOG_OPTION ""
#endif

extern "C" {

// detect_leaks: every run ends with a leak check.
// fast_unwind_on_malloc=0: libdnf, libsolv and GLib are built without frame
// pointers; the slow unwinder gives whole allocation stacks, which the
// suppressions below match on.
// exitcode: a report fails the run with a status no mode ever returns.
// alloc_dealloc_mismatch=0: libdnf 0.69 frees the userdata that libsolv
// malloc()s (solv_read_userdata, read for every repository's cache) with
// operator delete, in each run of the repository modes; ASan cannot suppress
// one place of this check, only turn it off. -Wmismatched-new-delete still
// checks our code at build time, and the valgrind leak check
// (scripts/leak-check.sh) checks it at run time with that one place
// suppressed.
// verify_asan_link_order=0: a caller may start sorvik with LD_PRELOAD set
// (the hostile-environment tests do), which loads a library before ASan's
// runtime; sorvik must run as it would without the sanitizers.
// intercept_tls_get_addr=0: the runtimes of GCC 12 and 13 (and LLVM up to
// 16) take a dynamic TLS block that malloc happens to place 16 bytes into a
// page for one with glibc 2.19's header, read the two words before it as a
// range, and the leak check's thread tracer dies on it ("Tracer caught
// signal 11"): a heap layout decides it, so any change of what a run
// allocates early can make one run fail every time. Dynamic TLS (the
// libraries the repository module loads) is then not scanned for pointers.
const char* __asan_default_options() {
    return "detect_leaks=1:fast_unwind_on_malloc=0:exitcode=86:abort_on_error=0:"
           "alloc_dealloc_mismatch=0:verify_asan_link_order=0:intercept_tls_get_addr=0"
        SORVIK_LOG_OPTION;
}

const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1" SORVIK_LOG_OPTION;
}

// print_suppressions=0: a clean run leaves no report file behind.
const char* __lsan_default_options() {
    return "exitcode=86:print_suppressions=0" SORVIK_LOG_OPTION;
}

// The libraries' own allocations that live until exit by design; each entry
// is explained in tests/sanitizer/lsan.supp, whose lines these are.
const char* __lsan_default_suppressions() {
    return
#include "lsan_suppressions.inc"
        ;
}
}
