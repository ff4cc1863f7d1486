"""sorvik at work beside another process: two installs at once, an install
while another install's transaction holds the rpm database, and a reinstall
whose path another process keeps replacing.

Every run ends within its bound and with its own lines (waiting where the
mode waits, or failing clearly), none crashes, what is installed is whole,
and the rpm database stays sound.
"""

import os
import signal
import subprocess
import time
import unittest

import outcomes
from events_check import of_type
from local_processes import http_server
from packages import DEMO1, NEEDSBASE, PROTOBASE, SLOWSCRIPT
from runs import run_args, run_mode, start_mode
from sandbox import FreshSandboxTestCase, Sandbox

ROUNDS = 4
# How long a run here may take.
RUN_TIMEOUT = 120


def install_verdict(run):
    """success, or failed at the end of an error block: never the fallback
    to the rpm program (the repositories were there), never a crash (the
    run ended with status 0)."""
    lines = run.lines
    outcomes.check_install_lines(lines)
    if lines[-1] != "success":
        outcomes.error_block(lines)
    return lines[-1]


class TwoInstallsAtOnce(FreshSandboxTestCase):
    def prepare(self):
        self.sb.copy_in(NEEDSBASE, "/root/needsbase.rpm")
        self.sb.copy_in(DEMO1, "/root/demo.rpm")
        self.sb.copy_in(SLOWSCRIPT, "/root/slowscript.rpm")

    def test_same_package_with_an_empty_cache(self):
        # Both fetch the metadata into the same cache at once: this used to
        # crash one of them (librepo aborts when the other refresh deletes
        # its files) and send the other to the rpm program. Now one loads
        # after the other; the package is installed once, by one of them.
        with http_server(self.sb, "/srv/repos") as url:
            self.sb.add_repo("web", [PROTOBASE], baseurl=f"{url}/web")
            for round_ in range(ROUNDS):
                with self.subTest(round=round_):
                    self.sb.run(["rm", "-rf", "/var/cache/sorvik"], check=True)
                    runs = [start_mode(self.sb, "install", pkgname="/root/needsbase.rpm")
                            for _ in range(2)]
                    verdicts = [install_verdict(run.finish(RUN_TIMEOUT)) for run in runs]
                    self.assertLessEqual(verdicts.count("success"), 1, verdicts)
                    self.assert_installed_whole(["needsbase", "protobase"]
                                                if "success" in verdicts else [])
                    self.sb.sh("rpm -e needsbase protobase 2>/dev/null; true")

    def test_different_packages_on_a_fresh_system(self):
        # The first transactions on a system create libdnf's history
        # database: two at once used to end one run in an uncaught library
        # exception (abort, no verdict). Both must end in a verdict, and
        # whatever they installed must be whole.
        with http_server(self.sb, "/srv/repos") as url:
            self.sb.add_repo("web", [PROTOBASE], baseurl=f"{url}/web")
            run_mode(self.sb, "getMultiInfo", pkgs=["/root/demo.rpm"])
            for round_ in range(ROUNDS):
                with self.subTest(round=round_):
                    self.sb.run(["rm", "-rf", "/var/lib/dnf"], check=True)
                    runs = [start_mode(self.sb, "install", pkgname=f"/root/{name}.rpm")
                            for name in ("needsbase", "demo")]
                    verdicts = [install_verdict(run.finish(RUN_TIMEOUT)) for run in runs]
                    expected = (["needsbase", "protobase"] if verdicts[0] == "success" else []) + \
                        (["demo"] if verdicts[1] == "success" else [])
                    self.assert_installed_whole(sorted(expected))
                    self.sb.sh("rpm -e needsbase protobase 2>/dev/null; rpm -e demo 2>/dev/null;"
                               " true")

    def test_second_waits_for_the_first_transaction(self):
        # The first holds its transaction open (a scriptlet waits for the
        # test); the second says it waits, and goes on once the first is done.
        self.sb.add_repo("local", [PROTOBASE])
        first = start_mode(self.sb, "install", pkgname="/root/slowscript.rpm")
        try:
            self.assertTrue(outcomes.wait_for_path(self.sb, "/run/slowscript/running", 30))
            second = start_mode(self.sb, "install", pkgname="/root/needsbase.rpm")
            self.assertTrue(second.wait_for_line(
                "Waiting for another package manager to release the rpm database", 30),
                second.lines)
        finally:
            self.sb.run(["touch", "/run/slowscript/release"], check=True)
        self.assertEqual(install_verdict(first.finish(RUN_TIMEOUT)), "success")
        run = second.finish(RUN_TIMEOUT)
        self.assertEqual(install_verdict(run), "success", run.lines)
        self.assert_installed_whole(["needsbase", "protobase", "slowscript"])
        # Each completed its own record of the history, the second begun
        # while the first finished its own.
        recorded = self.sb.run(["sqlite3", "/var/lib/dnf/history.sqlite",
                                "SELECT t.cmdline, r.name, ti.reason FROM trans t"
                                " JOIN trans_item ti ON ti.trans_id = t.id"
                                " JOIN rpm r USING (item_id) ORDER BY r.name"],
                               check=True, text=True).stdout.splitlines()
        self.assertEqual(recorded, [
            "sorvik -mode install -pkgname /root/needsbase.rpm|needsbase|2",
            "sorvik -mode install -pkgname /root/needsbase.rpm|protobase|1",
            "sorvik -mode install -pkgname /root/slowscript.rpm|slowscript|2",
        ])

    # libdnf's own lock on the rpm database is a file naming its holder's pid.
    # label: (what the holder runs, whether install says it waits, verdict)
    LIBRARY_LOCK_CASES = {
        # A finished transaction releases rpm's lock before libdnf's, which
        # it holds while it records the transaction: an install reaching its
        # transaction then used to fail at once.
        "held for a moment": ("echo $$ > /run/dnf-rpmdb.lock; touch /run/ready; sleep 3; "
                              "rm /run/dnf-rpmdb.lock", True, "success"),
        "held throughout": ("echo $$ > /run/dnf-rpmdb.lock; touch /run/ready; exec sleep 60",
                            True, "failed"),
        # A file older than the process it names: its holder ended (killed in
        # its transaction) and this process got the pid. The library takes
        # it for the holder; sorvik sees the lock is stale and goes ahead.
        "stale, naming a reused pid": (
            "echo $$ > /run/dnf-rpmdb.lock; touch -d '1 hour ago' /run/dnf-rpmdb.lock; "
            "touch /run/ready; exec sleep 60", False, "success"),
    }

    def test_library_lock(self):
        for label, (script, waits, verdict) in self.LIBRARY_LOCK_CASES.items():
            with self.subTest(label):
                self.fresh_sandbox()
                self.sb.add_repo("local", [PROTOBASE])
                holder = subprocess.Popen(
                    self.sb.command(["sh", "-c", script]))
                try:
                    self.assertTrue(outcomes.wait_for_path(self.sb, "/run/ready", 10))
                    run = run_mode(self.sb, "install", pkgname="/root/needsbase.rpm",
                                   events=True, timeout=RUN_TIMEOUT)
                finally:
                    holder.kill()
                    holder.wait()
                self.assertEqual(
                    "Waiting for another package manager to release the rpm database" in run.lines,
                    waits, run.lines)
                self.assert_locked_out(run, verdict)

    def test_rpm_lock_held_throughout(self):
        # Another process holds rpm's own lock on the database past the
        # bounded wait.
        self.sb.add_repo("local", [PROTOBASE])
        holder = subprocess.Popen(self.sb.command([
            "python3", "-c",
            "import fcntl, os, time\n"
            "f = open('/var/lib/rpm/.rpm.lock', 'a')\n"
            "fcntl.lockf(f, fcntl.LOCK_EX)\n"
            "open('/run/ready', 'w').close()\n"
            "time.sleep(60)\n"]))
        try:
            self.assertTrue(outcomes.wait_for_path(self.sb, "/run/ready", 10))
            run = run_mode(self.sb, "install", pkgname="/root/needsbase.rpm", events=True,
                           timeout=RUN_TIMEOUT)
        finally:
            holder.kill()
            holder.wait()
        self.assertIn("Waiting for another package manager to release the rpm database", run.lines)
        self.assert_locked_out(run, "failed")

    def assert_locked_out(self, run, verdict):
        """The run's verdict; when it failed, for the lock alone: of kind
        database-locked, nothing installed."""
        self.assertEqual(install_verdict(run), verdict, run.lines)
        if verdict == "success":
            self.assert_installed_whole(["needsbase", "protobase"])
            return
        self.assertEqual(outcomes.installed_names(self.sb), [])
        problems = of_type(run.events, "problem")
        self.assertEqual([(p["stage"], p["kind"]) for p in problems],
                         [("transaction", "database-locked")], problems)

    def test_lock_naming_a_process_not_reaped(self):
        # A run killed while it held one of libdnf's locks, in a container
        # whose init does not reap it: its pid stays, a zombie. The library
        # took it for the holder; sorvik sees it holds nothing. The lock
        # files then name a zombie (the holder's child, which it never
        # reaps); the repository over http, so that loading takes the
        # metadata lock.
        for lock in ("/run/dnf-metadata.lock", "/run/dnf-rpmdb.lock"):
            with self.subTest(lock):
                self.fresh_sandbox()
                with http_server(self.sb, "/srv/repos") as url:
                    self.sb.add_repo("web", [PROTOBASE], baseurl=f"{url}/web")
                    holder = subprocess.Popen(self.sb.command(
                        ["sh", "-c", f"sleep 0.2 & echo $! > {lock}; touch /run/ready; "
                                     "exec sleep 60"]))
                    try:
                        self.assertTrue(outcomes.wait_for_path(self.sb, "/run/ready", 10))
                        pid = self.sb.read_file(lock).decode().strip()
                        deadline = time.monotonic() + 10
                        while (self.sb.sh(f"cut -d' ' -f3 /proc/{pid}/stat", text=True).stdout
                               .strip() != "Z" and time.monotonic() < deadline):
                            time.sleep(0.1)
                        report = run_mode(self.sb, "getMultiInfo", pkgs=["/root/needsbase.rpm"],
                                          timeout=RUN_TIMEOUT)
                        run = run_mode(self.sb, "install", pkgname="/root/needsbase.rpm",
                                       timeout=RUN_TIMEOUT)
                    finally:
                        holder.kill()
                        holder.wait()
                self.assertNotIn("isRepoError", report.lines[-1])
                self.assertEqual(install_verdict(run), "success", run.lines)
                self.assert_installed_whole(["needsbase", "protobase"])

    def assert_installed_whole(self, names):
        self.assertEqual(outcomes.installed_names(self.sb), names)
        for name in names:
            outcomes.check_whole(self.sb, name)
        outcomes.check_database(self.sb)


class PathReplacedWhileReinstalling(unittest.TestCase):
    """Another process keeps replacing the path given to reinstallPkg,
    atomically, by a FIFO and back by the package. Whatever the path is when
    sorvik looks, rpm must never be left reading a FIFO: every run ends in
    its verdict, and the package stays installed and whole."""

    RUNS = 15

    def test_fifo_swapped_in(self):
        with Sandbox() as sb:
            sb.install_packages(DEMO1)
            sb.copy_in(DEMO1, "/srv/swap/demo.rpm")
            sb.run(["mkfifo", "/srv/swap/fifo"], check=True)
            swap = ("cd /srv/swap; while :; do ln -f demo.rpm next && mv -f next path.rpm;"
                    " ln -f fifo next && mv -f next path.rpm; done")
            swapper = sb.run(["bash", "-c", f"{{ {swap}; }} >/dev/null 2>&1 & echo $!"],
                             text=True, check=True).stdout.strip()
            try:
                for _ in range(self.RUNS):
                    try:
                        run = run_mode(sb, "reinstallPkg", pkgname="/srv/swap/path.rpm",
                                       timeout=20)
                    finally:
                        end_rpm_children(sb)
                    self.assertIn(run.verdict, ("success", "failed"), run.lines)
            finally:
                sb.run(["kill", swapper])
            self.assertEqual(outcomes.installed_names(sb), ["demo"])
            outcomes.check_whole(sb, "demo")
            outcomes.check_database(sb)


class FifoWithAWaitingWriter(unittest.TestCase):
    """A FIFO that another process waits to write to, given as the package
    path. Every mode must see that it is no package file without opening
    it: opening acts on such a file (here it releases the writer; on a
    device it can do more, as a watchdog arms or a tape rewinds)."""

    MODES = [("rpmreadrpm", "-pkgs"), ("getMultiInfo", "-pkgs"),
             ("rpminstallrpm", "-pkgname"), ("install", "-pkgname"), ("reinstallPkg", "-pkgname")]

    def test_never_opened(self):
        with Sandbox() as sb:
            sb.run(["mkdir", "-p", "/srv/odd"], check=True)
            sb.run(["mkfifo", "/srv/odd/fifo.rpm"], check=True)
            for mode, option in self.MODES:
                with self.subTest(mode):
                    # The writer's open returns only once a reader opens the FIFO.
                    writer = subprocess.Popen(
                        sb.command(["sh", "-c",
                         "exec 3>/srv/odd/fifo.rpm; touch /srv/odd/opened"]))
                    try:
                        run_args(sb, "-mode", mode, option, "/srv/odd/fifo.rpm", mode=mode,
                                 timeout=60)
                        self.assertFalse(outcomes.wait_for_path(sb, "/srv/odd/opened", 1),
                                         f"{mode} opened the FIFO")
                    finally:
                        writer.kill()
                        writer.wait()
                        sb.run(["rm", "-f", "/srv/odd/opened"], check=True)


def end_rpm_children(sb):
    """Kills rpm processes a blocked run left in the sandbox (by pid)."""
    for pid in outcomes.processes_named(sb, "/rpm"):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass  # gone meanwhile


if __name__ == "__main__":
    unittest.main()
