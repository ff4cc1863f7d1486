// Running the rpm program (or another) as a child, its output relayed
// or captured.
#include "pkgsys/rpm_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string_view>

#include "pkgsys/termination.h"
#include "pkgsys/unique_fd.h"
#include "standard_streams.h"
#include "utf8.h"

namespace sorvik {
namespace {

struct Pipe {
    UniqueFd read_end, write_end;
};

// Both ends close on exec: the child only keeps the copies dup2 gives it.
bool open_pipe(Pipe& p) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    p.read_end.reset(fds[0]);
    p.write_end.reset(fds[1]);
    return true;
}

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

// Reads both pipes as the child writes them, until both reach their end;
// reading one to its end first could leave the child blocked on the other.
// `take` gets each piece read, with the stream's index (0 out, 1 err).
void read_both(int out_fd, int err_fd, const std::function<void(int, std::string_view)>& take) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;  // the caller closes the pipes, so the child cannot hang on them
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                take(i, std::string_view(buffer, static_cast<std::size_t>(n)));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;  // poll skips negative descriptors
                --open_count;
            }
        }
    }
}

// Every occurrence of `from` in `text` replaced by `to`.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// One relayed stream: what the child wrote, passed on as it comes with the
// handed path renamed. Only a tail that may be the start of the handed path
// waits for the next piece.
class RelayedStream {
  public:
    RelayedStream(std::ostream& sink, const std::optional<PathShown>& path_shown)
        : sink_(sink), path_shown_(path_shown) {}

    void take(std::string_view piece) {
        pending_.append(piece);
        std::size_t keep = 0;
        if (path_shown_) {
            replace_all(pending_, path_shown_->handed, path_shown_->shown);
            keep = partial_match_at_end(pending_, path_shown_->handed);
        }
        emit(pending_.size() - keep);
    }

    // Everything left, and a line feed if the child stopped mid-line.
    void finish() {
        emit(pending_.size());
        if (wrote_ && last_ != '\n') {
            sink_ << '\n';
            sink_.flush();
        }
    }

  private:
    // The length of the longest tail of `text` that begins `needle`.
    static std::size_t partial_match_at_end(const std::string& text, const std::string& needle) {
        if (needle.empty()) return 0;
        for (std::size_t len = std::min(text.size(), needle.size() - 1); len > 0; --len)
            if (text.compare(text.size() - len, len, needle, 0, len) == 0) return len;
        return 0;
    }

    void emit(std::size_t count) {
        if (count == 0) return;
        sink_.write(pending_.data(), static_cast<std::streamsize>(count));
        sink_.flush();
        last_ = pending_[count - 1];
        wrote_ = true;
        pending_.erase(0, count);
    }

    std::ostream& sink_;
    const std::optional<PathShown>& path_shown_;
    std::string pending_;
    bool wrote_ = false;
    char last_ = '\n';
};

// CR LF and lone CR become LF.
std::string unify_line_ends(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            result += text[i];
        } else {
            result += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        }
    }
    return result;
}

std::string decode(std::string_view bytes) { return unify_line_ends(repair_utf8(bytes)); }

// Waits until the child has ended but leaves it unreaped: until it is
// reaped its pid cannot name another process, so signals may still be
// passed on to it safely.
void wait_for_end(pid_t pid) {
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
        if (errno != EINTR) return;
    }
}

// The child's wait status, or -1 (which reads as no exit) when it cannot be
// had, so a lost child never counts as a success.
int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace

bool ToolRun::succeeded() const {
    return started && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

std::string rpm_program_path() {
    return access("/usr/bin/rpm", X_OK) == 0 ? "/usr/bin/rpm" : "/bin/rpm";
}

ToolRun run_program(std::ostream& out, const std::string& program,
                    const std::vector<std::string>& args, ToolOutput mode,
                    const std::optional<PathShown>& path_shown) {
    ToolRun run;
    // Our buffered lines must reach the terminal or pipe before the child's.
    out.flush();
    flush_standard_streams();

    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    char lang[] = "LANG=en_US.UTF-8";
    char* envp[] = {lang, nullptr};

    FileActions actions;
    Pipe out_pipe, err_pipe;
    int rc = 0;
    if (!open_pipe(out_pipe) || !open_pipe(err_pipe)) rc = errno;
    posix_spawn_file_actions_adddup2(&actions.actions, out_pipe.write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions.actions, err_pipe.write_end.get(), STDERR_FILENO);

    // Told to stop while the child runs, we pass the signal on and wait for
    // the child, so its work never goes on unobserved; the caller gives its
    // verdict and then ends by the signal. The signals are held from before
    // the child exists until its pid is known: one that comes meanwhile is
    // then delivered and passed on, not lost.
    const sigset_t termination_set = termination_signals();
    sigset_t original_mask;
    pthread_sigmask(SIG_BLOCK, &termination_set, &original_mask);
    DeferredTermination termination;
    // The child starts as we were started: with our original mask, and with
    // default dispositions where we catch (what was ignored stays ignored).
    SpawnAttributes attributes;
    posix_spawnattr_setsigmask(&attributes.attributes, &original_mask);
    posix_spawnattr_setsigdefault(&attributes.attributes, &termination.caught());
    posix_spawnattr_setflags(&attributes.attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (rc == 0)
        rc = posix_spawn(&pid, program.c_str(), &actions.actions, &attributes.attributes,
                         argv.data(), envp);
    if (rc == 0) termination.forward_to(pid);
    pthread_sigmask(SIG_SETMASK, &original_mask, nullptr);
    if (rc != 0) {
        out << "cannot run " << program << ": " << std::strerror(rc) << "\n";
        out.flush();
        return run;
    }
    run.started = true;

    // Only the child may hold the write ends, or the reads never end.
    out_pipe.write_end.reset();
    err_pipe.write_end.reset();
    if (mode == ToolOutput::Captured) {
        std::string bytes[2];
        read_both(out_pipe.read_end.get(), err_pipe.read_end.get(),
                  [&bytes](int stream, std::string_view piece) { bytes[stream].append(piece); });
        run.out = decode(bytes[0]);
        run.err = decode(bytes[1]);
        if (path_shown) {
            replace_all(run.out, path_shown->handed, path_shown->shown);
            replace_all(run.err, path_shown->handed, path_shown->shown);
        }
    } else {
        RelayedStream streams[2] = {{out, path_shown}, {standard_error(), path_shown}};
        read_both(out_pipe.read_end.get(), err_pipe.read_end.get(),
                  [&streams](int stream, std::string_view piece) { streams[stream].take(piece); });
        streams[0].finish();
        streams[1].finish();
    }
    out_pipe.read_end.reset();
    err_pipe.read_end.reset();
    wait_for_end(pid);
    termination.forward_to(0);
    run.wait_status = wait_for(pid);
    return run;
}

ToolRun run_rpm_tool(std::ostream& out, const std::vector<std::string>& args, ToolOutput mode,
                     const std::optional<PathShown>& path_shown) {
    return run_program(out, rpm_program_path(), args, mode, path_shown);
}

}  // namespace sorvik
