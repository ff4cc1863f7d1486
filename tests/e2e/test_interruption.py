"""SIGTERM and SIGINT while sorvik is at work: during the download and
during the transaction of install, and while the rpm program runs for
rpminstallrpm, reinstallPkg and uninstallPkg.

SIGTERM goes to sorvik alone, as a front end stops it; SIGINT goes to its
process group, as Ctrl-C at a terminal sends it (rpm and its scriptlets get
it too). The transaction is caught in the middle by the slowscript package,
whose scriptlets wait for the test.

What is observed and required:
- sorvik ends by the signal: at once while downloading (nothing is changed
  yet); inside its own transaction only once the transaction is over and its
  verdict printed.
- While an rpm child runs, sorvik passes the signal on to it and waits: rpm
  finishes its transaction (SIGTERM) or its scriptlet fails (SIGINT reaches
  the whole group). Then sorvik prints the mode's verdict and ends by the
  signal; no rpm process is left.
- Afterwards each package is installed whole or not at all, the rpm
  database passes rpm -qa and rpmdb --verifydb, and a new run works: no
  lock is left behind that stops it.
"""

import signal
import time
import unittest

import outcomes
from fixtures import build_noarch
from hostile_server import hostile_server
from local_processes import http_server
from packages import DEMO1, NEEDSBASE, NEEDSSLOW, PROTOBASE, SLOWSCRIPT
from runs import run_mode, start_mode
from sandbox import FreshSandboxTestCase

RUNNING = "/run/slowscript/running"
RELEASE = "/run/slowscript/release"
# How long sorvik may take to end once it is free to.
END_TIMEOUT = 15
# How long the interrupted rpm child may take to finish once released.
CHILD_TIMEOUT = 30
# How long any other run here may take.
RUN_TIMEOUT = 120

SIGNALS = {"SIGTERM to sorvik": (signal.SIGTERM, False),
           "SIGINT to the group": (signal.SIGINT, True)}


class InterruptionTest(FreshSandboxTestCase):

    def assert_whole_or_absent(self, name, expected=None):
        """name is installed with all its files, or not at all (and then none
        of its files is left); expected, if given, says which."""
        installed = name in outcomes.installed_names(self.sb)
        if expected is not None:
            self.assertEqual(installed, expected, name)
        if installed:
            outcomes.check_whole(self.sb, name)
        else:
            self.assertFalse(self.sb.exists(f"/usr/share/{name}/marker"), name)
        outcomes.check_database(self.sb)
        return installed

    def release_scriptlets(self):
        self.sb.sh(f"mkdir -p /run/slowscript && touch {RELEASE}", check=True)


class DuringDownload(InterruptionTest):
    """install, while a stalled server holds the download of protobase."""

    def test_each_signal(self):
        for label, (signum, to_group) in SIGNALS.items():
            with self.subTest(label):
                self.fresh_sandbox()
                self.sb.copy_in(NEEDSBASE, "/root/needsbase.rpm")
                with hostile_server(self.sb, "/srv/repos", "stall") as server:
                    self.sb.add_repo("web", [PROTOBASE], baseurl=f"{server.url}/web")
                    run = start_mode(self.sb, "install", pkgname="/root/needsbase.rpm",
                                     own_group=to_group)
                    self.assertTrue(server.next_event(30).startswith("stalled "))
                    run.send(signum, to_group)
                    self.assertEqual(run.wait_exit(END_TIMEOUT), -signum)
                    lines = run.finish(RUN_TIMEOUT, expect_status=-signum).lines
                self.assertIn("Downloading protobase-1.0-1.noarch (6.0 KiB)", lines)
                self.assertEqual(outcomes.installed_names(self.sb), [])
                outcomes.check_database(self.sb)
                # A new run fetches the package afresh (the partial file is
                # checked, not trusted) and installs.
                with http_server(self.sb, "/srv/repos") as url:
                    self.sb.add_repo("web", [PROTOBASE], baseurl=f"{url}/web")
                    run = run_mode(self.sb, "install", pkgname="/root/needsbase.rpm",
                                   timeout=RUN_TIMEOUT)
                self.assertEqual(run.verdict, "success", run.lines)
                self.assert_whole_or_absent("protobase", expected=True)
                self.assert_whole_or_absent("needsbase", expected=True)


class DuringTransaction(InterruptionTest):
    """install of needsslow, whose transaction also installs slowscript from
    a repository, first: slowscript's %pre holds the transaction at its first
    package."""

    # per signal: whether sorvik still waits for the held scriptlet, whether
    # slowscript and needsslow are installed once the run is over, the run's
    # last line
    EXPECTED = {
        # The transaction goes on to its end, then the verdict.
        "SIGTERM to sorvik": (True, True, True, "success"),
        # The scriptlet gets SIGINT too and fails at once: rpm leaves
        # slowscript out and goes on with needsslow, as after any failed
        # %pre; the transaction has failed.
        "SIGINT to the group": (False, False, True, "failed"),
    }

    def test_each_signal(self):
        for label, (signum, to_group) in SIGNALS.items():
            waits, slowscript, needsslow, verdict = self.EXPECTED[label]
            with self.subTest(label):
                self.fresh_sandbox()
                self.sb.copy_in(NEEDSSLOW, "/root/needsslow.rpm")
                self.sb.copy_in(DEMO1, "/root/demo.rpm")
                self.sb.add_repo("local", [SLOWSCRIPT])
                run = start_mode(self.sb, "install", pkgname="/root/needsslow.rpm",
                                 own_group=to_group)
                try:
                    self.assertTrue(outcomes.wait_for_path(self.sb, RUNNING, 30))
                    run.send(signum, to_group)
                    time.sleep(1)
                    if waits:  # for the transaction, which waits for the test
                        self.assertIsNone(run.poll(), "sorvik ended inside its transaction")
                finally:
                    self.release_scriptlets()
                self.assertEqual(run.wait_exit(END_TIMEOUT), -signum)
                lines = run.finish(RUN_TIMEOUT, expect_status=-signum).lines
                self.assertEqual(lines[-1], verdict, lines)
                outcomes.check_install_lines(lines)
                self.assert_whole_or_absent("slowscript", expected=slowscript)
                self.assert_whole_or_absent("needsslow", expected=needsslow)
                # libdnf's lock file still names the ended run; a new run
                # sees that process gone and takes the lock.
                run = run_mode(self.sb, "install", pkgname="/root/demo.rpm",
                               timeout=RUN_TIMEOUT)
                self.assertEqual(run.verdict, "success", run.lines)
                self.assert_whole_or_absent("demo", expected=True)


class WhileRpmRuns(InterruptionTest):
    """The modes that run the rpm program, interrupted while a slowscript
    scriptlet holds rpm's transaction."""

    # mode, its operand, whether slowscript is installed first; per signal,
    # whether it is installed once the interrupted run is over and that
    # run's verdict; the verdict of a new run afterwards.
    # SIGTERM, passed on by sorvik, lets rpm finish its transaction and then
    # ends it: reinstallPkg then asks the database whether the package was
    # reinstalled. SIGINT to the group makes the scriptlet fail, so rpm
    # changes nothing.
    MODES = [
        ("rpminstallrpm", "/root/slowscript.rpm", False,
         {signal.SIGTERM: (True, "install success"), signal.SIGINT: (False, "install failed")},
         "install success"),
        ("reinstallPkg", "/root/slowscript.rpm", True,
         {signal.SIGTERM: (True, "success"), signal.SIGINT: (True, "failed")},
         "success"),
        ("uninstallPkg", "slowscript", True,
         {signal.SIGTERM: (False, "uninstall success"), signal.SIGINT: (True, "uninstall failed")},
         "uninstall success"),
    ]

    def test_each_mode_and_signal(self):
        for mode, operand, preinstalled, outcome, new_verdict in self.MODES:
            for label, (signum, to_group) in SIGNALS.items():
                with self.subTest(mode=mode, signal=label):
                    self.fresh_sandbox()
                    self.sb.copy_in(SLOWSCRIPT, "/root/slowscript.rpm")
                    if preinstalled:
                        self.release_scriptlets()
                        self.sb.install_packages(SLOWSCRIPT)
                        self.sb.run(["rm", "-rf", "/run/slowscript"], check=True)
                    installed, verdict = outcome[signum]
                    lines = self.interrupt(mode, operand, signum, to_group)
                    self.assertEqual(lines[-1], verdict, lines)
                    self.assert_whole_or_absent("slowscript", expected=installed)
                    self.release_scriptlets()
                    run = run_mode(self.sb, mode, pkgname=operand, timeout=RUN_TIMEOUT)
                    self.assertEqual(run.verdict, new_verdict, run.lines)
                    outcomes.check_database(self.sb)

    def interrupt(self, mode, operand, signum, to_group):
        """The interrupted run's lines, once it has ended by the signal."""
        run = start_mode(self.sb, mode, pkgname=operand, own_group=to_group)
        try:
            self.assertTrue(outcomes.wait_for_path(self.sb, RUNNING, 30))
            run.send(signum, to_group)
            if not to_group:
                # The scriptlet, which got no signal, still holds rpm, and
                # sorvik waits for rpm.
                time.sleep(1)
                self.assertIsNone(run.poll(), "sorvik ended while rpm ran")
                self.assertTrue(outcomes.processes_named(self.sb, "/rpm"))
        finally:
            self.release_scriptlets()
        self.assertEqual(run.wait_exit(CHILD_TIMEOUT), -signum)
        # sorvik ended only after rpm had.
        self.assertEqual(outcomes.processes_named(self.sb, "/rpm"), [])
        return run.finish(RUN_TIMEOUT, expect_status=-signum).lines


class SignalFromTheTransaction(InterruptionTest):
    """A scriptlet that signals sorvik (its parent in install's own
    transaction), or its whole process group: the run's own doing, not a
    front end cancelling. The verdict is the transaction's on both channels
    and sorvik ends with status 0; install says in a log record where the
    signal came from. Run in a process group of its own, as at a terminal."""

    # (mode, the %post's command)
    CASES = [
        ("install", "kill -TERM $PPID"),
        ("install", "kill -TERM 0"),
        ("install", "kill -INT $PPID; sleep 1"),
        ("rpminstallrpm", "kill -TERM 0"),
    ]
    VERDICTS = {"install": "success", "rpminstallrpm": "install success"}

    def test_each_case(self):
        for mode, command in self.CASES:
            with self.subTest(mode=mode, command=command):
                self.fresh_sandbox()
                path = build_noarch(self.sb, "selfkill",
                                    ["Name: selfkill", "Version: 1.0", "Release: 1"],
                                    "selfkill-1.0-1", ["%post", command])
                run = start_mode(self.sb, mode, pkgname=path, events=True,
                                 own_group=True).finish(RUN_TIMEOUT)
                lines = run.all_lines
                self.assertEqual(lines[-1], self.VERDICTS[mode], (lines[-5:], run.stderr))
                events = run.events
                self.assertEqual(events[-1]["result"], "success")
                if mode == "install":
                    self.assertTrue(any(" came from process " in line and "not a cancel" in line
                                        for line in lines if outcomes.LOG_LINE.match(line)),
                                    lines[-5:])
                self.assert_whole_or_absent("selfkill", expected=True)


if __name__ == "__main__":
    unittest.main()
