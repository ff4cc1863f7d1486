// Running the rpm program (or another) as a child, its output relayed.
#include "rpm/rpm_tool.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "common/standard_streams.h"
#include "common/termination.h"
#include "common/unique_fd.h"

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

// Whether the child has ended, leaving it unreaped.
bool has_ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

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

std::vector<std::string> child_environment() {
    std::vector<std::string> environment{"LANG=en_US.UTF-8"};
    if (const char* home = std::getenv("HOME")) environment.push_back(std::string("HOME=") + home);
    return environment;
}

ToolRun run_program(std::ostream& out, const std::string& program,
                    const std::vector<std::string>& args, const ToolOutput& output,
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
    std::vector<std::string> environment = child_environment();
    std::vector<char*> envp;
    for (std::string& item : environment) envp.push_back(item.data());
    envp.push_back(nullptr);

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
                         argv.data(), envp.data());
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
    PipeRelay relay(std::move(out_pipe.read_end), std::move(err_pipe.read_end),
                    LineRelay(output.out, path_shown, output.form),
                    LineRelay(output.err, path_shown, output.form));
    run.cut_off = !relay.run([pid] { return has_ended(pid); });
    if (run.cut_off) standard_error() << "sorvik: warning: " << cut_off_notice("rpm") << "\n";
    wait_for_end(pid);
    termination.forward_to(0);
    run.wait_status = wait_for(pid);
    return run;
}

ToolRun run_rpm_tool(std::ostream& out, const std::vector<std::string>& args,
                     const ToolOutput& output, const std::optional<PathShown>& path_shown) {
    return run_program(out, rpm_program_path(), args, output, path_shown);
}

}  // namespace sorvik
