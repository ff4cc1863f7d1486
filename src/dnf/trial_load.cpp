// Loading the repositories first in a child process with bounded memory and
// processor time.
#include "dnf/trial_load.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>

#include "common/events.h"
#include "common/termination.h"
#include "common/unique_fd.h"
#include "dnf/child_notes.h"
#include "dnf/context_load.h"
#include "dnf/download_guard.h"
#include "dnf/system_config.h"

namespace sorvik {

namespace {

// What loading the repositories may cost in the child that tries it first
// (see trial_load). The cold load of a 200,000-package repository with file
// lists (bench/scale.py) peaks at some hundreds of MiB; its processor time
// grows with the metadata, about a second for every 10 MiB of uncompressed
// XML. Metadata crafted to cost far more (a decompressed text field past
// 2 GiB, XML nested thousands deep, checksums that all collide in libsolv's
// hash) is cut off here.
constexpr rlim_t LOAD_MEMORY_LIMIT = rlim_t{1536} << 20;  // private writable memory
// The processor time allowed: see load_cpu_allowance.

// The child's exit statuses: its load failed (the reason on the pipe), or it
// succeeded, with or without the repositories' file lists.
constexpr int CHILD_FAILED = 1;
constexpr int CHILD_LOADED = 0;
constexpr int CHILD_LOADED_FILE_LISTS = 3;

// The processor time the child may spend loading, in seconds, by the
// uncompressed size that the repositories' repomd.xml files (cached, or being
// fetched) announce for their metadata.
std::uint64_t child_cpu_allowance(const std::string& metadata_dir, std::uint64_t& announced) {
    namespace fs = std::filesystem;
    announced = 0;
    std::error_code ec;
    for (fs::directory_iterator repo(metadata_dir, ec), end; !ec && repo != end;
         repo.increment(ec)) {
        std::ifstream in(repo->path() / "repodata" / "repomd.xml", std::ios::binary);
        std::string text(SMALL_METADATA_LIMIT, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(in.gcount()));
        announced += promised_open_bytes(text);
    }
    return load_cpu_allowance(announced);
}

// The processor time a child has used so far, in seconds (0 when unknown).
double cpu_seconds_of(pid_t child) {
    std::ifstream in("/proc/" + std::to_string(child) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');  // the command name may hold anything
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Bytes of metadata written since `since` in each repository's cache
// directory below `metadata_dir` (also the one a download fills, ".tmp"),
// by repository id.
std::map<std::string, std::uint64_t> metadata_written(const std::string& metadata_dir,
                                                      std::filesystem::file_time_type since) {
    namespace fs = std::filesystem;
    std::map<std::string, std::uint64_t> written;
    std::error_code ec;
    for (fs::directory_iterator repo(metadata_dir, ec), end; !ec && repo != end;
         repo.increment(ec)) {
        if (!repo->is_directory(ec)) continue;
        // The library names the directory ID-RELEASEVER-BASEARCH (the
        // download's with ".tmp" after it); neither of the two has a dash.
        std::string id = repo->path().filename().string();
        if (id.ends_with(".tmp")) id.resize(id.size() - 4);
        for (int part = 0; part < 2; ++part)
            if (const auto dash = id.rfind('-'); dash != std::string::npos && dash > 0)
                id.resize(dash);
        std::error_code walk_error;
        for (fs::recursive_directory_iterator file(repo->path(), walk_error), last;
             !walk_error && file != last; file.increment(walk_error)) {
            std::error_code file_error;
            if (!file->is_regular_file(file_error)) continue;
            const auto when = fs::last_write_time(file->path(), file_error);
            const auto size = fs::file_size(file->path(), file_error);
            if (!file_error && when >= since) written[id] += size;
        }
    }
    return written;
}

// A `phase` event `loading` for each repository whose metadata has grown
// since the last one `sent` records: the bytes fetched so far.
void report_metadata(const std::string& metadata_dir, std::filesystem::file_time_type since,
                     std::map<std::string, std::uint64_t>& sent) {
    if (!events_wanted()) return;
    for (const auto& [id, bytes] : metadata_written(metadata_dir, since)) {
        if (bytes == 0 || sent[id] == bytes) continue;
        sent[id] = bytes;
        Event("phase")
            .text("phase", "loading")
            .flag("cancellable", !termination_held())
            .text("repository", id)
            .number("bytes", static_cast<std::int64_t>(bytes))
            .send();
    }
}

}  // namespace

TrialLoad trial_load(const LoadRequest& request, const std::string& temp_dir) {
    TrialLoad trial;
    std::string& why = trial.why;
    std::cout.flush();
    int reason_pipe[2];
    if (pipe2(reason_pipe, O_CLOEXEC) != 0) {
        why = std::string("cannot load the repositories apart: ") + std::strerror(errno);
        return trial;
    }
    UniqueFd reason_in(reason_pipe[0]), reason_out(reason_pipe[1]);
    // What the child fetches is reported from here, as it grows.
    const auto fetch_start = std::filesystem::file_time_type::clock::now();
    std::map<std::string, std::uint64_t> reported;
    const pid_t child = fork();
    if (child < 0) {
        why = std::string("cannot load the repositories apart: ") + std::strerror(errno);
        return trial;
    }
    if (child == 0) {
        reason_in.reset();
        // Nothing of the child's reaches the caller's output, and it never
        // outlives the run.
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const struct rlimit memory { LOAD_MEMORY_LIMIT, LOAD_MEMORY_LIMIT };
        // The parent holds the child to what its metadata warrants (below);
        // this is the ceiling whatever the metadata says.
        const struct rlimit cpu { LOAD_CPU_CEILING_SECONDS, LOAD_CPU_CEILING_SECONDS + 5 };
        const struct rlimit no_core { 0, 0 };
#ifndef __SANITIZE_ADDRESS__  // its allocator reserves far more than it uses
        setrlimit(RLIMIT_DATA, &memory);
#else
        (void)memory;
#endif
        setrlimit(RLIMIT_CPU, &cpu);
        setrlimit(RLIMIT_CORE, &no_core);
        LoadResult result;
        std::string reason;
        try {
            RepoContext tried(new RepoContextState);
            result = open_and_load(*tried, request, temp_dir);
            reason = result.why;
            leave_child_notes(temp_dir, {result.skipped, held_settings()});
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
            reason = "the package set could not be loaded";
        }
        if (!result.loaded) {
            const ssize_t written = write(reason_out.get(), reason.data(), reason.size());
            (void)written;  // the parent has a reason of its own for an empty one
        }
        // No exit handlers: they belong to the caller.
        _exit(!result.loaded      ? CHILD_FAILED
              : result.file_lists ? CHILD_LOADED_FILE_LISTS
                                  : CHILD_LOADED);
    }
    reason_out.reset();
    // The reason comes, and the pipe closes, as the child ends; meanwhile its
    // processor time is held to what the metadata it fetched warrants.
    const std::string metadata_dir = std::string(CACHE_DIR) + "/metadata";
    std::string reason, over_allowance;
    char buffer[4096];
    for (;;) {
        pollfd reader{reason_in.get(), POLLIN, 0};
        const int ready = poll(&reader, 1, 250);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) {
            report_metadata(metadata_dir, fetch_start, reported);
            std::uint64_t announced = 0;
            const std::uint64_t allowed = child_cpu_allowance(metadata_dir, announced);
            if (cpu_seconds_of(child) > static_cast<double>(allowed)) {
                kill(child, SIGKILL);
                over_allowance = "loading the repositories took more than " +
                                 std::to_string(allowed) + " s of processor time, " +
                                 "more than their metadata (" + std::to_string(announced >> 20) +
                                 " MiB uncompressed) warrants: it is costly by design or damaged";
            }
            continue;
        }
        const ssize_t n = read(reason_in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || reason.size() > 65536) break;
        reason.append(buffer, static_cast<std::size_t>(n));
    }
    reason_in.reset();  // a child still writing is not waited for
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    report_metadata(metadata_dir, fetch_start, reported);  // the last figures
    if (WIFEXITED(status) &&
        (WEXITSTATUS(status) == CHILD_LOADED || WEXITSTATUS(status) == CHILD_LOADED_FILE_LISTS)) {
        trial.loaded = true;
        trial.file_lists = WEXITSTATUS(status) == CHILD_LOADED_FILE_LISTS;
        return trial;
    }
    if (!over_allowance.empty()) {
        why = over_allowance;
    } else if (WIFSIGNALED(status)) {
        why = std::string("loading the repositories ended by signal ") +
              std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
              "): the metadata costs more than allowed, or is damaged";
    } else {
        why = reason.empty() ? "the package set could not be loaded" : reason;
    }
    return trial;
}

}  // namespace sorvik
