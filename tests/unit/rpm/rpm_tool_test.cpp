#include "rpm/rpm_tool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "common/standard_streams.h"
#include "common/termination.h"

namespace {

using sorvik::run_program;
using sorvik::TextForm;
using sorvik::ToolOutput;
using sorvik::ToolRun;

// Standard error relayed by run_program, caught for the length of one test.
class CaughtStderr {
  public:
    CaughtStderr() : original_(sorvik::standard_error().rdbuf(caught_.rdbuf())) {}
    ~CaughtStderr() { sorvik::standard_error().rdbuf(original_); }
    std::string text() const { return caught_.str(); }

  private:
    std::ostringstream caught_;
    std::streambuf* original_;
};

// The child's two streams, each as it was passed on.
struct Collected {
    std::string out, err;
    ToolOutput output(TextForm form = TextForm::Utf8Lines) {
        return {[this](std::string_view t) { out.append(t); },
                [this](std::string_view t) { err.append(t); }, form};
    }
};

ToolRun run_sh(const std::string& script, std::ostream& out, Collected& collected) {
    return run_program(out, "/bin/sh", {"-c", script}, collected.output());
}

ToolRun run_sh(const std::string& script, std::ostream& out) {
    Collected ignored;
    return run_sh(script, out, ignored);
}

std::string numbers(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += std::to_string(i) + "\n";
    return text;
}

TEST(RunProgram, RelaysLargeOutputOnBothStreams) {
    // Each stream far beyond a pipe's buffer, standard error written first:
    // reading one stream to its end before the other would hang.
    std::ostringstream out;
    Collected collected;
    ToolRun run = run_sh("seq 1 60000 >&2; seq 1 60000; seq 60001 70000 >&2", out, collected);
    ASSERT_TRUE(run.succeeded());
    EXPECT_EQ(collected.out, numbers(60000));
    EXPECT_EQ(collected.err, numbers(70000));
    EXPECT_GT(collected.out.size(), 300000u);
    EXPECT_EQ(out.str(), "");
}

TEST(RunProgram, DecodesTextAsUtf8Lines) {
    std::ostringstream out;
    Collected collected;
    run_sh(R"(printf 'a\r\nb\rc\r\r\nd\377e\303'; printf 'x\r' >&2)", out, collected);
    // The open last line is ended; "x\r" already ends its own.
    EXPECT_EQ(collected.out,
              "a\nb\nc\n\nd\xEF\xBF\xBD"
              "e\xEF\xBF\xBD\n");
    EXPECT_EQ(collected.err, "x\n");
}

TEST(RunProgram, PassesArgumentsAsGivenWithOnlyLangAndHome) {
    std::ostringstream out;
    Collected collected;
    run_program(out, "/usr/bin/printf", {"[%s]\n", "a b", "$(id)", "*", "", "-x"},
                collected.output());
    EXPECT_EQ(collected.out, "[a b]\n[$(id)]\n[*]\n[]\n[-x]\n");

    // HOME is sorvik's own, set at start to root's.
    const char* home = std::getenv("HOME");
    const std::string saved = home ? home : "";
    setenv("HOME", "/home/of root", 1);
    Collected env;
    run_program(out, "/usr/bin/env", {}, env.output());
    EXPECT_EQ(env.out, "LANG=en_US.UTF-8\nHOME=/home/of root\n");
    if (home) setenv("HOME", saved.c_str(), 1);
}

TEST(RunProgram, StopsReadingSoonAfterTheChildEndsWhateverItLeftHoldingItsOutput) {
    // A process left behind keeps the pipes open for a minute, and one of
    // them writes without end: each is left once the child has ended.
    const char* scripts[] = {"echo started; (sleep 60) & echo done",
                             "echo started; (yes flood >&2) & sleep 0.2; echo done"};
    for (const char* script : scripts) {
        std::ostringstream out;
        Collected collected;
        CaughtStderr warning;
        const auto start = std::chrono::steady_clock::now();
        ToolRun run = run_sh(script, out, collected);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << script;
        EXPECT_TRUE(run.succeeded()) << script;
        EXPECT_TRUE(run.cut_off) << script;
        EXPECT_EQ(collected.out, "started\ndone\n") << script;
        EXPECT_EQ(warning.text(),
                  "sorvik: warning: rpm has ended, but a process it started still holds its "
                  "output open; what that process writes from now on is not shown\n")
            << script;
    }
}

TEST(RunProgram, ReportsHowTheChildEnded) {
    struct Case {
        const char* script;
        bool succeeded;
    };
    const Case cases[] = {
        {"exit 0", true},
        {"echo failing quietly >&2; exit 3", false},
        {"kill -KILL $$", false},
        // The child starts without our termination signals blocked.
        {"kill -TERM $$; exit 0", false},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        ToolRun run = run_sh(c.script, out);
        EXPECT_TRUE(run.started) << c.script;
        EXPECT_EQ(run.succeeded(), c.succeeded) << c.script;
    }
    std::ostringstream out;
    EXPECT_EQ(WEXITSTATUS(run_sh("exit 3", out).wait_status), 3);
    EXPECT_EQ(WTERMSIG(run_sh("kill -KILL $$", out).wait_status), SIGKILL);
    EXPECT_EQ(WTERMSIG(run_sh("kill -TERM $$; exit 0", out).wait_status), SIGTERM);
    // The child's own signal is none of ours.
    EXPECT_EQ(sorvik::termination_requested(), 0);
}

struct Forked {
    int wait_status;
    std::string report;
};

// Runs `body` in a forked copy of the test process: the signals it sends
// itself, and the termination it records, stay there. `body` writes what
// it saw to `report`, which is read back once the copy has ended (its
// stream is flushed only when `body` returns or ends the process properly).
Forked in_forked_process(const std::function<void(std::ostream& report)>& body) {
    const std::string path =
        testing::TempDir() + "rpm_tool_test_report_" + std::to_string(getpid());
    pid_t pid = fork();
    if (pid == 0) {
        {
            std::ofstream report(path);
            body(report);
        }
        _exit(0);
    }
    Forked forked{-1, ""};
    if (pid < 0 || waitpid(pid, &forked.wait_status, 0) != pid) return forked;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    forked.report = text.str();
    std::remove(path.c_str());
    return forked;
}

sighandler_t disposition_of(int signum) {
    struct sigaction current {};
    sigaction(signum, nullptr, &current);
    return current.sa_handler;
}

bool disposition_is(int signum, sighandler_t handler) { return disposition_of(signum) == handler; }

TEST(RunProgram, PassesSigtermOnAndWaitsForTheChild) {
    // A process outside our copy's tree (orphaned at once, as a front end
    // is no child of sorvik's) asks our copy to stop, then the child waits
    // for the signal to be passed on to it.
    Forked forked = in_forked_process([](std::ostream& report) {
        // What another test of this process may have left (the event
        // channel's handler) is what the hold must put back.
        const sighandler_t before = disposition_of(SIGTERM);
        std::ostringstream out;
        Collected collected;
        ToolRun run = run_sh(
            "trap 'echo got TERM; exit 7' TERM; target=$PPID; "
            "(sh -c \"kill -TERM $target; sleep 1\" &); "
            "i=0; while [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done; echo timed out",
            out, collected);
        report << "out=" << collected.out << "status=" << WEXITSTATUS(run.wait_status)
               << " requested=" << sorvik::termination_requested()
               << " restored=" << disposition_is(SIGTERM, before) << "\n";
        sorvik::end_if_termination_requested(report);
        report << "not ended\n";
    });
    EXPECT_TRUE(WIFSIGNALED(forked.wait_status) && WTERMSIG(forked.wait_status) == SIGTERM)
        << forked.wait_status;
    EXPECT_EQ(forked.report, "out=got TERM\nstatus=7 requested=15 restored=1\n");
}

TEST(RunProgram, ASignalFromTheChildItselfIsNotACancel) {
    // A scriptlet that kills its parent: the run's own doing. It is neither
    // recorded nor passed on, and the run does not end by it.
    Forked forked = in_forked_process([](std::ostream& report) {
        std::ostringstream out;
        Collected collected;
        ToolRun run = run_sh(
            "trap 'echo got TERM; exit 7' TERM; kill -TERM $PPID; sleep 0.3; "
            "echo not passed on",
            out, collected);
        const sorvik::SignalFromWithin within = sorvik::termination_from_within();
        report << "out=" << collected.out << "status=" << WEXITSTATUS(run.wait_status)
               << " requested=" << sorvik::termination_requested() << " within=" << within.signum
               << " from child=" << (within.sender > 0 && within.sender != getpid()) << "\n";
        sorvik::end_if_termination_requested(report);
        report << "not ended\n";
    });
    EXPECT_TRUE(WIFEXITED(forked.wait_status) && WEXITSTATUS(forked.wait_status) == 0)
        << forked.wait_status;
    EXPECT_EQ(forked.report,
              "out=not passed on\nstatus=0 requested=0 within=15 from child=1\nnot ended\n");
}

TEST(RunProgram, AHoldAroundTheChildLastsUntilTheVerdict) {
    // The mode holds the signals from before its child until its verdict:
    // the runner's own hold, nested inside, must not end that early.
    Forked forked = in_forked_process([](std::ostream& report) {
        const sighandler_t before = disposition_of(SIGTERM);
        {
            sorvik::DeferredTermination held_until_verdict;
            std::ostringstream out;
            run_sh("true", out);
            // After the child, before the verdict, from outside our tree.
            const std::string sender =
                "(sh -c 'kill -TERM " + std::to_string(getpid()) + "; sleep 1' &)";
            if (std::system(sender.c_str()) != 0) report << "no sender\n";
            for (int i = 0; i < 500 && sorvik::termination_requested() == 0; ++i) usleep(10000);
            report << "requested=" << sorvik::termination_requested()
                   << " still caught=" << !disposition_is(SIGTERM, before) << "\n";
            report << "verdict\n";
        }
        report << "restored=" << disposition_is(SIGTERM, before) << "\n";
        report.flush();
        sorvik::end_if_termination_requested(report);
        report << "not ended\n";
    });
    EXPECT_TRUE(WIFSIGNALED(forked.wait_status) && WTERMSIG(forked.wait_status) == SIGTERM)
        << forked.wait_status;
    EXPECT_EQ(forked.report, "requested=15 still caught=1\nverdict\nrestored=1\n");
}

TEST(RunProgram, LeavesIgnoredSignalsIgnored) {
    Forked forked = in_forked_process([](std::ostream& report) {
        signal(SIGHUP, SIG_IGN);
        std::ostringstream out;
        Collected collected;
        ToolRun run = run_sh("kill -HUP $PPID; kill -HUP $$; echo alive", out, collected);
        report << "out=" << collected.out << "status=" << WEXITSTATUS(run.wait_status)
               << " requested=" << sorvik::termination_requested()
               << " ignored=" << disposition_is(SIGHUP, SIG_IGN) << "\n";
        sorvik::end_if_termination_requested(report);  // nothing to end by
    });
    EXPECT_TRUE(WIFEXITED(forked.wait_status) && WEXITSTATUS(forked.wait_status) == 0)
        << forked.wait_status;
    EXPECT_EQ(forked.report, "out=alive\nstatus=0 requested=0 ignored=1\n");
}

TEST(RunProgram, RelaysBothStreamsRenamingTheHandedPathAndEndingOpenLines) {
    const sorvik::PathShown shown{"/proc/self/fd/7", "/srv/a\\nb.rpm"};
    struct Case {
        const char* what;
        std::string script, out, err;
    } cases[] = {
        {"whole lines stay as written", "echo one; echo two >&2", "one\n", "two\n"},
        {"an open last line is ended", "printf 'Cleaning up... '; printf 'warn' >&2",
         "Cleaning up... \n", "warn\n"},
        {"nothing written, nothing added", "true", "", ""},
        {"the handed path renamed", "echo 'warning: /proc/self/fd/7: NOKEY' >&2", "",
         "warning: /srv/a\\nb.rpm: NOKEY\n"},
        {"renamed across pieces",
         "printf 'x /proc/se'; sleep 0.1; printf 'lf/fd/7 y\\n'; printf '/proc/self/fd/'",
         "x /srv/a\\nb.rpm y\n/proc/self/fd/\n", ""},
        {"carriage returns relayed as rpm writes them", "printf 'a\\rb\\n'", "a\rb\n", ""},
        {"an open line held until its end",
         "printf 'Updating icon cache... '; sleep 0.1; echo done", "Updating icon cache... done\n",
         ""},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        CaughtStderr err;
        const sorvik::ToolOutput relayed{sorvik::sink_to(out),
                                         sorvik::sink_to(sorvik::standard_error())};
        ToolRun run = run_program(out, "/bin/sh", {"-c", c.script}, relayed, shown);
        EXPECT_TRUE(run.succeeded()) << c.what;
        EXPECT_FALSE(run.cut_off) << c.what;
        EXPECT_EQ(out.str(), c.out) << c.what;
        EXPECT_EQ(err.text(), c.err) << c.what;
    }
}

TEST(RunProgram, SaysInOneLineWhenTheProgramCannotStart) {
    std::ostringstream out;
    Collected collected;
    ToolRun run = run_program(out, "/nonexistent/rpm", {"-q"}, collected.output());
    EXPECT_FALSE(run.started);
    EXPECT_FALSE(run.succeeded());
    EXPECT_EQ(collected.out + collected.err, "");
    EXPECT_EQ(out.str(), "cannot run /nonexistent/rpm: No such file or directory\n");
}

}  // namespace
