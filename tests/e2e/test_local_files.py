"""The local package file and the caller's process, as an attacker would use
them: the path changed under a running install, files that are no package
files yet look like ones, and a caller's environment and umask that must not
reach what sorvik runs as root.

Every run ends in its verdict, the verdict is true by the rpm database, and
the database verifies.
"""

import re
import subprocess
import time
import unittest

import outcomes
from hostile_server import hostile_server
from packages import DEMO1, ENVDUMP, NEEDSBASE, PACKAGES, PROTOBASE
from runs import run_mode, start_mode
from sandbox import FreshSandboxTestCase, SandboxTestCase

FAILED = "解析失败"
ACTION = re.compile(r"^Installing (\S+)-[^-]+-[^-]+\.\w+ \(\d+/\d+\)$")
# How long a run here may take.
RUN_TIMEOUT = 120


def installed_by_lines(lines):
    """The names the run says it installed."""
    return sorted(m.group(1) for m in map(ACTION.match, lines) if m)


class PathReplacedWhileInstalling(FreshSandboxTestCase):
    """install reads the file once and hands libdnf and rpm that very file:
    renaming another package or a FIFO over the path meanwhile changes
    nothing of what is installed, and the lines name what was installed."""

    RUNS = 10

    def prepare(self):
        self.sb.copy_in(NEEDSBASE, "/srv/swap/needsbase.rpm")
        self.sb.copy_in(DEMO1, "/srv/swap/demo.rpm")

    def test_other_package_renamed_over_the_path(self):
        self.sb.add_repo("local", [PROTOBASE])
        swap = ("cd /srv/swap; while :; do ln -f demo.rpm next && mv -f next path.rpm;"
                " ln -f needsbase.rpm next && mv -f next path.rpm; done")
        swapper = self.sb.run(["bash", "-c", f"{{ {swap}; }} >/dev/null 2>&1 & echo $!"],
                              text=True, check=True).stdout.strip()
        seen = set()
        try:
            for _ in range(self.RUNS):
                lines = run_mode(self.sb, "install", pkgname="/srv/swap/path.rpm",
                                 timeout=RUN_TIMEOUT).lines
                outcomes.check_install_lines(lines)
                self.assertEqual(lines[-1], "success", lines)
                names = installed_by_lines(lines)
                seen.add(tuple(names))
                # What the lines say is what the database holds: demo alone,
                # or needsbase with its dependency.
                self.assertIn(names, (["demo"], ["needsbase", "protobase"]), lines)
                self.assertEqual(outcomes.installed_names(self.sb), names, lines)
                for name in names:
                    outcomes.check_whole(self.sb, name)
                outcomes.check_database(self.sb)
                self.sb.sh("rpm -e needsbase protobase 2>/dev/null; rpm -e demo 2>/dev/null; true")
        finally:
            self.sb.run(["kill", swapper])
        self.assertEqual(self.sb.run(["ls", "-A", "/run/sorvik"], text=True).stdout, "")

    def test_fifo_swapped_in_during_the_download(self):
        self.sb.run(["mkfifo", "/srv/swap/fifo"], check=True)
        self.sb.run(["cp", "/srv/swap/needsbase.rpm", "/srv/swap/path.rpm"], check=True)
        with hostile_server(self.sb, "/srv/repos", "spread") as server:
            self.sb.add_repo("web", [PROTOBASE], baseurl=f"{server.url}/web")
            run = start_mode(self.sb, "install", pkgname="/srv/swap/path.rpm")
            self.assertEqual(server.next_event(60), "spread /web/protobase-1.0-1.noarch.rpm")
            self.sb.run(["mv", "-f", "/srv/swap/fifo", "/srv/swap/path.rpm"], check=True)
            # A writer waits on the FIFO: it is released if anything opens it.
            writer = subprocess.Popen(
                self.sb.command(["sh", "-c",
                 "exec 3>/srv/swap/path.rpm; touch /srv/swap/opened"]))
            try:
                lines = run.finish(RUN_TIMEOUT).lines
            finally:
                writer.kill()
                writer.wait()
        outcomes.check_install_lines(lines)
        self.assertEqual(lines[-1], "success", lines)
        self.assertEqual(installed_by_lines(lines), ["needsbase", "protobase"])
        self.assertEqual(outcomes.installed_names(self.sb), ["needsbase", "protobase"])
        outcomes.check_whole(self.sb, "needsbase")
        outcomes.check_database(self.sb)
        self.assertFalse(self.sb.exists("/srv/swap/opened"), "the FIFO was opened")
        self.assertEqual(outcomes.processes_named(self.sb, "/sorvik"), [])


class NoPackageFiles(SandboxTestCase):
    """Files that no mode may read whole: refused at once, in every mode
    that reads a package file."""

    # mode: what it prints for a refused file (None: a failed report entry)
    INSTALL_LINES = {
        "install": lambda path, reason: [f"Failed to load {path}: {reason}", "load error"],
        "rpminstallrpm": lambda path, reason: ["unknown error occor", "install failed"],
    }

    def assert_refused_everywhere(self, path, reason, bound=20):
        for mode in ("rpmreadrpm", "getMultiInfo"):
            with self.subTest(mode=mode, path=path):
                start = time.monotonic()
                self.assertEqual(run_mode(self.sb, mode, pkgs=[path], timeout=bound).answer,
                                 [{"name": FAILED, "dir": path}])
                self.assertLess(time.monotonic() - start, bound)
        for mode, expected in self.INSTALL_LINES.items():
            with self.subTest(mode=mode, path=path):
                lines = run_mode(self.sb, mode, pkgname=path, timeout=bound).lines
                if mode == "install":
                    self.assertEqual(len(lines), 2, lines)
                    self.assertRegex(lines[0], "^" + re.escape(f"Failed to load {path}: ") + reason)
                    self.assertEqual(lines[1], "load error")
                else:
                    self.assertEqual(lines, expected(path, reason))
        self.assertEqual(outcomes.installed_names(self.sb), [])

    def test_file_far_larger_than_its_header_says(self):
        # 20 GiB of holes after a real package: libdnf digested all of it
        # (over two minutes) before this was refused.
        self.sb.copy_in(DEMO1, "/srv/odd/sparse.rpm")
        self.sb.run(["truncate", "-s", "20G", "/srv/odd/sparse.rpm"], check=True)
        self.assert_refused_everywhere("/srv/odd/sparse.rpm",
                                       r"21474836480 bytes, far more than the \d+ bytes its "
                                       "signature header gives the package")

    def test_file_a_little_larger_is_still_read(self):
        # Trailing bytes within the slack: read as rpm reads the file.
        self.sb.copy_in(DEMO1, "/srv/odd/trailing.rpm")
        self.sb.sh("head -c 100000 /dev/zero >> /srv/odd/trailing.rpm", check=True)
        for mode in ("rpmreadrpm", "getMultiInfo"):
            with self.subTest(mode):
                self.assertEqual(run_mode(self.sb, mode, pkgs=["/srv/odd/trailing.rpm"],
                                          timeout=60).answer[0]["name"], "demo")

    def test_kernel_interface_files(self):
        # trace_pipe blocks every read until the kernel traces something,
        # which it never does here: read once, it hangs the mode for good.
        self.sb.sh("mkdir -p /sys/kernel/tracing && "
                   "mount -t tracefs nodev /sys/kernel/tracing", check=True)
        self.addCleanup(self.sb.run, ["umount", "/sys/kernel/tracing"])
        # Named through links ending in .rpm, as libdnf takes no other name.
        for target, link in (("/sys/kernel/tracing/trace_pipe", "/srv/odd/trace.rpm"),
                             ("/proc/version", "/srv/odd/version.rpm")):
            self.sb.run(["ln", "-sfn", target, link], check=True)
            self.assert_refused_everywhere(link, r"a kernel interface file \(below /proc, "
                                                 r"/sys or the like\), not a package file")
            with self.subTest(mode="reinstallPkg", path=link):
                run = run_mode(self.sb, "reinstallPkg", pkgname=link, timeout=20)
                self.assertEqual(run.all_lines,
                                 [f"reinstalling {link}",
                                  f"cannot reinstall {link}: not a readable package file",
                                  "failed"])

    def test_kernel_interface_files_among_packages(self):
        # Files on one mount share one look at its filesystem's type: a
        # kernel interface file after packages on other mounts, read ahead by
        # helper threads as well, is refused all the same.
        self.sb.sh("mkdir -p /sys/kernel/tracing && "
                   "mount -t tracefs nodev /sys/kernel/tracing", check=True)
        self.addCleanup(self.sb.run, ["umount", "/sys/kernel/tracing"])
        self.sb.copy_in(DEMO1, "/srv/odd/p0.rpm")
        packages = [f"/srv/odd/p{i}.rpm" for i in range(12)]
        self.sb.sh("for i in $(seq 1 11); do cp /srv/odd/p0.rpm /srv/odd/p$i.rpm; done", check=True)
        kernel = ["/srv/odd/trace.rpm", "/srv/odd/version.rpm"]
        self.sb.run(["ln", "-sfn", "/sys/kernel/tracing/trace_pipe", kernel[0]], check=True)
        self.sb.run(["ln", "-sfn", "/proc/version", kernel[1]], check=True)
        paths = packages[:6] + kernel[:1] + packages[6:] + kernel[1:]
        for mode in ("rpmreadrpm", "getMultiInfo"):
            with self.subTest(mode=mode):
                entries = run_mode(self.sb, mode, pkgs=paths, timeout=20).answer
                self.assertEqual([(e["name"], e["dir"]) for e in entries],
                                 [("demo", p) for p in packages] + [(FAILED, k) for k in kernel])


class CallerEnvironment(FreshSandboxTestCase):
    """A front end that keeps the user's environment (as sudo may) must not
    hand the user root: their ~/.rpmmacros, RPM_CONFIGDIR, LD_PRELOAD and
    BASH_ENV reach nothing sorvik runs, and their umask does not make the
    cache writable for others."""

    HOME = "/home/user"

    def setUp(self):
        self.sb.copy_in(DEMO1, "/root/demo.rpm")
        self.sb.copy_in(ENVDUMP, "/root/envdump.rpm")
        # Each expands when librpm opens the database, in every mode.
        self.sb.write_file(f"{self.HOME}/.rpmmacros",
                           "%_dbpath %(touch /tmp/owned-by-home)/var/lib/rpm\n")
        self.sb.sh(f"cp -r /usr/lib/rpm {self.HOME}/rpmconf && echo "
                   f"'%_dbpath %(touch /tmp/owned-by-configdir)/var/lib/rpm' "
                   f">> {self.HOME}/rpmconf/macros", check=True)
        self.sb.write_file(f"{self.HOME}/bashenv", "touch /tmp/owned-by-bashenv\n")
        libm = "/usr/lib/x86_64-linux-gnu/libm.so.6"
        self.assertTrue(self.sb.exists(libm))
        self.caller = {"HOME": self.HOME, "RPM_CONFIGDIR": f"{self.HOME}/rpmconf",
                       "BASH_ENV": f"{self.HOME}/bashenv", "LD_PRELOAD": libm,
                       "SECRET_TOKEN": "x", "TERM": "xterm", "LC_TIME": "C.UTF-8",
                       "LC_MESSAGES": "/home/user/locale", "COLUMNS": "100",
                       "http_proxy": "http://127.0.0.1:9", "HTTP_PROXY": "http://127.0.0.1:9",
                       "no_proxy": "*"}

    def lines(self, mode, operand):
        """The lines of a run with the caller's environment."""
        return run_mode(self.sb, mode, pkgname=operand, env=self.caller).lines

    def assert_nothing_ran(self):
        for trace in ("owned-by-home", "owned-by-configdir", "owned-by-bashenv"):
            self.assertFalse(self.sb.exists(f"/tmp/{trace}"), trace)

    def test_no_mode_reads_the_callers_macros(self):
        self.assertEqual(report_with(self, "rpmreadrpm")[0]["name"], "demo")
        self.assertEqual(report_with(self, "getMultiInfo")[0]["name"], "demo")
        for mode, operand, verdict in (("install", "/root/demo.rpm", "success"),
                                       ("reinstallPkg", "/root/demo.rpm", "success"),
                                       ("uninstallPkg", "demo", "uninstall success"),
                                       ("rpminstallrpm", "/root/demo.rpm", "install success")):
            self.assertEqual(self.lines(mode, operand)[-1], verdict, mode)
        self.assert_nothing_ran()
        outcomes.check_database(self.sb)

    def test_scriptlets_see_only_the_documented_environment(self):
        # install runs the transaction in sorvik's own process; rpminstallrpm
        # runs the rpm program, which gets LANG and root's HOME alone.
        kept = {"HOME": "/root", "TERM": "xterm", "LC_TIME": "C.UTF-8", "COLUMNS": "100",
                "http_proxy": "http://127.0.0.1:9", "no_proxy": "*", "LANG": "C.UTF-8",
                "PATH": None}
        for mode, expected in (("install", kept),
                               ("rpminstallrpm", {"LANG": "en_US.UTF-8", "HOME": "/root"})):
            with self.subTest(mode):
                self.sb.run(["rm", "-rf", "/var/tmp/envdump"], check=True)
                lines = self.lines(mode, "/root/envdump.rpm")
                self.assertIn(lines[-1], ("success", "install success"), lines)
                seen = dict(line.split("=", 1) for line in
                            self.sb.read_file("/var/tmp/envdump/env").decode().splitlines()
                            if "=" in line)
                for name in ("LD_PRELOAD", "BASH_ENV", "RPM_CONFIGDIR", "SECRET_TOKEN",
                             "HTTP_PROXY", "LC_MESSAGES"):
                    self.assertNotIn(name, seen)
                for name, value in expected.items():
                    self.assertIn(name, seen)
                    if value is not None:
                        self.assertEqual(seen[name], value, name)
                self.sb.rpm("-e", "envdump")
        self.assert_nothing_ran()

    def test_roots_macros_come_from_roots_home_in_etc_passwd(self):
        # Root's own ~/.rpmmacros is the system's to set: read from the home
        # /etc/passwd gives root, whatever HOME the caller passed.
        self.sb.sh("mkdir -p /srv/roothome && sed -i "
                   "'s#^root:\\([^:]*\\):0:0:\\([^:]*\\):[^:]*:#root:\\1:0:0:\\2:/srv/roothome:#' "
                   "/etc/passwd", check=True)
        self.assertIn(":/srv/roothome:", self.sb.read_file("/etc/passwd").decode())
        self.sb.write_file("/srv/roothome/.rpmmacros",
                           "%_dbpath %(touch /tmp/roots-macros-read)/var/lib/rpm\n")
        self.assertEqual(report_with(self, "rpmreadrpm")[0]["name"], "demo")
        self.assertTrue(self.sb.exists("/tmp/roots-macros-read"))
        self.assert_nothing_ran()

    def test_umask_000_leaves_nothing_writable_for_others(self):
        self.sb.copy_in(NEEDSBASE, "/root/needsbase.rpm")
        with hostile_server(self.sb, "/srv/repos", "plain") as server:
            self.sb.add_repo("web", [PROTOBASE], baseurl=f"{server.url}/web")
            run_mode(self.sb, "getMultiInfo", pkgs=["/root/demo.rpm"], setup="umask 000")
            run_mode(self.sb, "install", pkgname="/root/needsbase.rpm", setup="umask 000")
        self.assertEqual(outcomes.installed_names(self.sb), ["needsbase", "protobase"])
        found = self.sb.run(["find", "/var/cache/sorvik", "/run/sorvik", "!", "-type", "l",
                             "-perm", "-o+w"], text=True, check=True).stdout
        self.assertEqual(found, "")
        self.assertNotEqual(self.sb.run(["find", "/var/cache/sorvik", "-name", "*.solv"],
                                        text=True).stdout, "")


class RootsConfiguration(FreshSandboxTestCase):
    """sorvik's own librpm and the rpm program it runs read one
    configuration, root's: its ~/.rpmmacros is found in the home the
    password database gives root, and no other file is taken for it."""

    def prepare(self):
        self.sb.copy_in(DEMO1, "/root/demo.rpm")

    def test_rpm_changes_the_database_sorvik_reads(self):
        # Root's macros move the database: the verdicts must be about the
        # one rpm changed, and rpm must change that one.
        self.sb.write_file("/root/.rpmmacros", "%_dbpath /var/lib/rpmalt\n")
        self.sb.rpm("--initdb")
        self.sb.install_packages(PACKAGES["sandbox-base-1.0-1.noarch.rpm"])
        cases = [
            # mode, operand, more arguments, verdict, installed afterwards
            ("rpminstallrpm", "/root/demo.rpm", [], "install success", True),
            ("reinstallPkg", "/root/demo.rpm", [], "success", True),
            ("uninstallPkg", "demo", [], "uninstall success", False),
            ("install", "/root/demo.rpm", ["-isrepoerr", "true"], "install success", True),
        ]
        for mode, operand, extra, verdict, installed in cases:
            with self.subTest(mode=mode, extra=extra):
                run = run_mode(self.sb, mode, pkgname=operand, extra=extra, cwd="/", timeout=60)
                self.assertEqual(run.all_lines[-1], verdict)
                for dbpath, holds in (("/var/lib/rpmalt", installed), ("/var/lib/rpm", False)):
                    found = self.sb.rpm("--dbpath", dbpath, "-q", "demo", check=False)
                    self.assertEqual(found.returncode == 0, holds, dbpath)

    def test_only_roots_own_entry_gives_its_home(self):
        marker = "/tmp/macros-of-another-home"
        macros = f"%_dbpath %(touch {marker})/var/lib/rpm\n"
        root_line = "root:x:0:0:root:{home}:/bin/bash"
        cases = [
            # what /etc/passwd says of root, where the macros lie, cwd
            (f"#olduser:x:0:0::/home/u:/bin/bash\n{root_line.format(home='/root')}",
             "/home/u", "/"),
            (root_line.format(home="rel"), "/srv/cwd/rel", "/srv/cwd"),
            (root_line.format(home=""), "/srv/cwd", "/srv/cwd"),
        ]
        original = self.sb.read_file("/etc/passwd").decode()
        others = "".join(line + "\n" for line in original.splitlines()
                         if not line.startswith("root:"))
        for passwd, macros_dir, cwd in cases:
            with self.subTest(passwd=passwd):
                self.sb.run(["rm", "-f", marker], check=True)
                self.sb.write_file("/etc/passwd", f"{passwd}\n{others}")
                self.sb.write_file(f"{macros_dir}/.rpmmacros", macros)
                entries = run_mode(self.sb, "rpmreadrpm", pkgs=["/root/demo.rpm"], cwd=cwd,
                                   timeout=60).answer
                self.assertEqual(entries[0]["name"], "demo")
                self.assertEqual(run_mode(self.sb, "rpminstallrpm", pkgname="/root/demo.rpm",
                                          cwd=cwd, timeout=60).all_lines[-1], "install success")
                self.sb.rpm("-e", "demo")
                self.assertFalse(self.sb.exists(marker))
                self.sb.run(["rm", "-f", f"{macros_dir}/.rpmmacros"], check=True)


def report_with(test, mode):
    return run_mode(test.sb, mode, pkgs=["/root/demo.rpm"], env=test.caller).answer


if __name__ == "__main__":
    unittest.main()
