"""sorvik run as a desktop runs it: by an ordinary user, through pkexec, with
polkit's own daemon and an administrator's rule deciding
(polkit_session.py: how, and what reaches a program through pkexec).

What is held here:
- what pkexec hands a program (descriptors, environment, working directory,
  identity, signals, standard input), seen by a probe program of its own;
- a report and an install with a dependency from a local repository,
  through pkexec, give the output and verdict they give as root, through
  either of sorvik's actions;
- the read-only entry refuses the modes that change packages; a user whom
  the rules refuse, or who would have to authenticate with no agent to ask,
  gets pkexec's refusal and sorvik is never started;
- today, the event channel cannot be used through pkexec (-eventfd 3 is
  closed on the way), and a signal from the user cannot stop sorvik;
- the administrator's rule that docs/output.md shows works as it says.
"""

import json
import os
import re
import signal
import unittest

from outcomes import wait_for_path
from packages import DEMO1, NEEDSBASE, PROTOBASE, SLOWSCRIPT
import polkit_session
from polkit_session import NOT_RUN, READ_ACTION, PolkitSession, PolkitTestCase
from runs import run_mode
from sandbox import REPO_DIR, Sandbox

# A rule lets DESK run every action without a password; READER only the
# read-only one; GUEST is refused by a rule; for VISITOR no rule answers, so
# the actions' defaults ask for an administrator, and headless nobody can.
DESK, READER, GUEST, VISITOR = "desk", "reader", "guest", "visitor"
PROBE = "/usr/local/bin/pkexec-probe"
PROBE_ACTION = "org.sorvik.test.probe"
RULES = {DESK: "yes", READER: {READ_ACTION: "yes"}, GUEST: "no", VISITOR: None}
TIMEOUT = 120
CONTRACT = REPO_DIR / "docs" / "output.md"

# What a program started by pkexec is given: `report` prints it as one JSON
# line; `wait` says "ready", then echoes each line of its standard input
# until it ends, and says which signal ends it.
PROBE_TEXT = r"""#!/usr/bin/python3
import json, os, signal, sys

def open_descriptors():
    # The listing's own descriptor is closed again by the time it is read.
    found = []
    for name in os.listdir("/proc/self/fd"):
        try:
            os.readlink(f"/proc/self/fd/{name}")
        except OSError:
            continue
        found.append(int(name))
    return sorted(found)

if sys.argv[1] == "report":
    with open("/proc/self/environ", "rb") as f:
        env = dict(item.decode().split("=", 1) for item in f.read().split(b"\0") if item)
    print(json.dumps({"fds": open_descriptors(), "env": env, "cwd": os.getcwd(),
                      "ids": [os.getuid(), os.geteuid(), os.getgid(), os.getegid()],
                      "ppid": os.getppid()}))
else:
    def ended(signum, frame):
        print(f"signal {signum}", flush=True)
        os._exit(0)
    signal.signal(signal.SIGTERM, ended)
    print("ready", flush=True)
    for line in sys.stdin:
        print("stdin: " + line.rstrip("\n"), flush=True)
    print("stdin closed", flush=True)
"""
# The system's own settings that the PAM session of pkexec adds (Debian:
# pam_env reads both files).
ETC_ENVIRONMENT = "http_proxy=http://proxy.invalid:3128\n"


class WhatReachesTheProgram(PolkitTestCase):
    RULES = RULES
    EXTRA_ACTIONS = {PROBE_ACTION: PROBE}

    @classmethod
    def prepare_sandbox(cls, sb):
        sb.write_file(PROBE, PROBE_TEXT, mode=0o755)
        sb.write_file("/etc/environment", ETC_ENVIRONMENT)
        sb.write_file("/etc/default/locale", "")

    def report(self, **kw):
        result = self.polkit.run(DESK, ["report"], program=PROBE, timeout=TIMEOUT, **kw)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def test_descriptors_environment_directory_and_identity(self):
        uid = self.polkit.as_user(DESK, ["id", "-u"], text=True).stdout.strip()
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        self.addCleanup(os.close, write_end)
        seen = self.report(fds={3: write_end, 4: write_end}, env={
            # Kept by pkexec (valid values):
            "TERM": "xterm-256color", "LANGUAGE": "de:en",
            # Dropped by pkexec:
            "LC_PAPER": "C.UTF-8", "http_proxy": "http://127.0.0.1:3128",
            "https_proxy": "http://127.0.0.1:3128", "DISPLAY": ":0",
            "XDG_RUNTIME_DIR": f"/run/user/{uid}", "LD_LIBRARY_PATH": "/tmp",
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path=/run/user/{uid}/bus"})
        self.assertEqual(seen["fds"], [0, 1, 2])
        self.assertEqual(seen["env"], {
            "SHELL": "/bin/sh", "LANG": "C.UTF-8", "LANGUAGE": "de:en", "TERM": "xterm-256color",
            "PATH": "/usr/sbin:/usr/bin:/sbin:/bin:/root/bin", "LOGNAME": "root", "USER": "root",
            "HOME": "/root", "PKEXEC_UID": uid,
            # The system's, from the PAM session: the caller's proxy is gone.
            "http_proxy": "http://proxy.invalid:3128"})
        self.assertEqual(seen["ids"], [0, 0, 0, 0])
        self.assertEqual(seen["cwd"], "/root")

    def test_working_directory_is_roots_home_unless_kept(self):
        self.assertEqual(self.report(cwd="/srv")["cwd"], "/root")
        self.assertEqual(self.report(cwd="/srv", keep_cwd=True)["cwd"], "/srv")

    def test_suspicious_values_of_kept_variables_stop_pkexec(self):
        for env in ({"LANG": "C.UTF-8/../../tmp"}, {"TERM": "%n%n"}, {"SHELL": "/tmp/sh"}):
            with self.subTest(env=env):
                result = self.polkit.run(DESK, ["report"], program=PROBE, env=env)
                self.assertEqual(result.returncode, NOT_RUN, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertIn("This incident has been reported.", result.stderr)

    def test_the_callers_pipes_reach_it_and_its_signals_do_not(self):
        with self.polkit.popen(DESK, ["wait"], program=PROBE) as run:
            self.assertEqual(run.read_line(TIMEOUT), "ready")
            pid = run.program_pid()
            # The program's parent is the caller itself: pkexec became it.
            self.assertIsNotNone(pid)
            refused = run.signal_as_caller(signal.SIGTERM)
            self.assertNotEqual(refused.returncode, 0)
            self.assertIn("Operation not permitted", refused.stderr)
            run.stdin.write(b"cancel\n")
            self.assertEqual(run.read_line(TIMEOUT), "stdin: cancel")
            run.stdin.close()
            self.assertEqual(run.read_line(TIMEOUT), "stdin closed")
            self.assertEqual(run.wait(TIMEOUT), 0)

    def test_the_program_outlives_its_caller(self):
        with self.polkit.popen(DESK, ["wait"], program=PROBE) as run:
            self.assertEqual(run.read_line(TIMEOUT), "ready")
            pid = run.program_pid()
            os.kill(run.pid, signal.SIGKILL)  # the front end's process is gone
            run.wait(TIMEOUT)
            # No signal came (it would have said so); the pipes are all it has.
            run.stdin.write(b"still there?\n")
            self.assertEqual(run.read_line(TIMEOUT), "stdin: still there?")
            self.assertNotEqual(polkit_session.parent_pid(pid), run.pid)
            run.stdin.close()
            self.assertEqual(run.read_line(TIMEOUT), "stdin closed")


class SorvikThroughPkexec(PolkitTestCase):
    RULES = RULES
    FILES = "/srv/files"

    @classmethod
    def prepare_sandbox(cls, sb):
        add_local_repository(sb)
        for path in (DEMO1, NEEDSBASE, SLOWSCRIPT):
            sb.copy_in(path, f"{cls.FILES}/{os.path.basename(path)}")

    def file(self, package):
        return f"{self.FILES}/{os.path.basename(package)}"

    def outcome(self, run):
        return run.status, run.out, run.err

    def test_reports_are_those_root_gets(self):
        pkgs = [self.file(DEMO1), self.file(NEEDSBASE), f"{self.FILES}/missing.rpm"]
        for mode in ("rpmreadrpm", "getMultiInfo"):
            as_root = self.outcome(run_mode(self.sb, mode, pkgs=pkgs))  # status 0
            for user, program in ((DESK, self.polkit.sorvik), (DESK, self.polkit.sorvik_read),
                                  (READER, self.polkit.sorvik_read)):
                with self.subTest(mode=mode, user=user, program=program):
                    result = self.polkit.run_mode(user, mode, pkgs=pkgs, program=program,
                                                  timeout=TIMEOUT)
                    self.assertEqual(self.outcome(result), as_root)

    def test_install_with_a_dependency_is_what_root_gets(self):
        with Sandbox() as root_sb:
            add_local_repository(root_sb)
            root_sb.copy_in(NEEDSBASE, self.file(NEEDSBASE))
            as_root = run_mode(root_sb, "install", pkgname=self.file(NEEDSBASE))
            root_installed = root_sb.installed()
        self.addCleanup(self.sb.remove_installed)
        result = self.polkit.run_mode(DESK, "install", pkgname=self.file(NEEDSBASE),
                                      timeout=TIMEOUT)
        lines = result.lines
        self.assertEqual(lines[-1], "success", result.stdout)
        self.assertEqual((result.status, lines, result.stderr),
                         (as_root.status, as_root.lines, as_root.stderr))
        self.assertEqual(self.sb.installed(), root_installed)
        self.assertEqual(self.sb.installed(), {"needsbase-1.0-1.noarch", "protobase-1.0-1.noarch"})

    def test_read_only_entry_refuses_the_changing_modes(self):
        self.sb.mark_time()
        for mode, operand in (("install", self.file(DEMO1)), ("rpminstallrpm", self.file(DEMO1)),
                              ("reinstallPkg", self.file(DEMO1)), ("uninstallPkg", "demo")):
            for user in (DESK, READER):
                with self.subTest(mode=mode, user=user):
                    result = self.polkit.run_mode(user, mode, pkgname=operand,
                                                  program=self.polkit.sorvik_read,
                                                  expect_status=2)
                    self.assertEqual(result.stdout, "")
                    self.assertTrue(result.stderr.endswith(
                        f"\nsorvik-read: error: mode {mode} changes the installed packages; "
                        "sorvik-read runs only the reports and the previews\n"), result.stderr)
        self.assert_nothing_done()

    def test_users_not_allowed_get_nothing_run(self):
        cases = (
            (GUEST, self.polkit.sorvik, "Not authorized"),
            (GUEST, self.polkit.sorvik_read, "Not authorized"),
            (VISITOR, self.polkit.sorvik, "Error creating textual authentication agent"),
            (VISITOR, self.polkit.sorvik_read, "Error creating textual authentication agent"),
            # Allowed to read, not to change.
            (READER, self.polkit.sorvik, "Error creating textual authentication agent"),
        )
        self.sb.mark_time()
        for user, program, message in cases:
            for mode, operands in (("install", {"pkgname": self.file(DEMO1)}),
                                   ("rpmreadrpm", {"pkgs": [self.file(DEMO1)]})):
                with self.subTest(user=user, program=program, mode=mode):
                    result = self.polkit.run_mode(user, mode, **operands, program=program,
                                                  expect_status=NOT_RUN)
                    self.assertEqual(result.stdout, "")
                    self.assertIn(message, result.stderr)
        self.assert_nothing_done()

    def assert_nothing_done(self):
        """Since mark_time: no package changed, and sorvik wrote nothing
        (its cache, its links, the rpm database)."""
        written = self.sb.written_since_mark()
        self.assertEqual(self.sb.installed(), set())
        self.assertFalse({p for p in written if p.startswith(
            ("/var/cache/sorvik", "/run/sorvik", "/var/lib/rpm"))}, sorted(written))

    def test_event_channel_does_not_survive_pkexec(self):
        # pkexec closes every descriptor above 2, so the channel's own
        # descriptor is closed when sorvik reads its command line: a
        # command-line error, and not one event. Today a front end that runs
        # sorvik through pkexec has no events; once they can be asked for on
        # standard output, the test of that reads them with
        # PkexecRun.read_line and this one still holds.
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        result = self.polkit.run_mode(DESK, "rpmreadrpm", pkgs=[self.file(DEMO1)],
                                      extra=["-eventfd", "3"], fds={3: write_end},
                                      expect_status=2)
        os.close(write_end)
        self.assertEqual((result.status, result.stdout), (2, ""))
        self.assertTrue(result.stderr.endswith(
            "\nsorvik: error: argument -eventfd: descriptor 3 is not open for writing\n"),
            result.stderr)
        self.assertEqual(os.read(read_end, 4096), b"")
        # Standard output is no event channel today either.
        result = self.polkit.run_mode(DESK, "rpmreadrpm", pkgs=[self.file(DEMO1)],
                                      extra=["-eventfd", "1"], expect_status=2)
        self.assertIn("argument -eventfd: descriptor 1 is a standard stream", result.stderr)

    def test_a_signal_from_the_user_cannot_stop_sorvik(self):
        # Today nothing the user sends reaches the root process: the install
        # runs on to its end. (Cancel on standard input is the way for a
        # front end; PkexecRun.stdin is the pipe it would write to.)
        self.addCleanup(self.sb.remove_installed)
        self.addCleanup(self.sb.run, ["rm", "-rf", "/run/slowscript"])
        argv = ["-mode", "install", "-pkgname", self.file(SLOWSCRIPT)]
        with self.polkit.popen(DESK, argv) as run:
            self.assertTrue(wait_for_path(self.sb, "/run/slowscript/running", TIMEOUT))
            for sig in (signal.SIGTERM, signal.SIGINT):
                refused = run.signal_as_caller(sig)
                self.assertIn("Operation not permitted", refused.stderr)
            self.sb.run(["touch", "/run/slowscript/release"], check=True)
            result = run.finish(TIMEOUT, mode="install")  # status 0
        self.assertEqual(result.verdict, "success", result.stdout)
        self.assertEqual(self.sb.installed(), {"slowscript-1.0-1.noarch"})


class TheDocumentedRule(unittest.TestCase):
    """The administrator's rule docs/output.md shows does what it says."""

    def test_lets_a_member_of_the_group_install_without_a_password(self):
        rule = re.search(r"```js\n(.*?)```", CONTRACT.read_text(), re.DOTALL).group(1)
        with Sandbox() as sb:
            add_local_repository(sb)
            sb.copy_in(DEMO1, "/srv/files/demo.rpm")
            with PolkitSession(sb, {DESK: None, VISITOR: None}, rule=rule) as polkit:
                sb.run(["groupadd", "--force", "wheel"], check=True)
                sb.run(["usermod", "--append", "--groups", "wheel", DESK], check=True)
                polkit.run_mode(VISITOR, "install", pkgname="/srv/files/demo.rpm",
                                expect_status=NOT_RUN)
                result = polkit.run_mode(DESK, "install", pkgname="/srv/files/demo.rpm",
                                         timeout=TIMEOUT)
                self.assertEqual(result.verdict, "success", result.stdout)
                # The rule is about changes: the reads keep their defaults.
                polkit.run_mode(DESK, "rpmreadrpm", pkgs=["/srv/files/demo.rpm"],
                                program=polkit.sorvik_read, expect_status=NOT_RUN)
            self.assertEqual(sb.installed(), {"demo-1.0-1.noarch"})


def add_local_repository(sb):
    """The repository the install's dependency comes from (createrepo_c)."""
    sb.add_repo("local", [PROTOBASE, DEMO1])


if __name__ == "__main__":
    unittest.main()
