"""Hostile input for the modes that read package files: paths that are not
regular files, packages truncated or with header bytes flipped or header
counts made huge, and header texts made to break the report.

Whatever the input, each run ends within RUN_TIMEOUT (a FIFO or a device
must not block it), the report is strict JSON and says what the header says
as the rpm program reads it (or has a failed entry where rpm cannot read the
file), and an install leaves either the package or nothing, with a database
that still verifies.
"""

import os
import signal
import struct
import subprocess
import unittest

from packages import DEMO1, NEEDSBASE, PACKAGES, PROTOBASE, SCRIPTOUT_FLOOD
from reports import rpm_query
from runs import command, run_mode
from sandbox import SandboxTestCase, sanitizer_build

RUN_TIMEOUT = 60
# A run on a path that names no package: far longer than any mode needs.
QUICK_TIMEOUT = 20
FAILED = "解析失败"


SANITIZER_BUILD = sanitizer_build()
SANITIZER_REASON = "the sanitizer runtime, not sorvik, meets resource limits and peak memory"


def failed_entry(path):
    return {"name": FAILED, "dir": path}


def header_layout(data):
    """(start, index end, data end) of the signature and the main header."""

    def header_at(offset):
        assert data[offset:offset + 3] == b"\x8e\xad\xe8", f"no header at {offset}"
        index_count, data_size = struct.unpack(">II", data[offset + 8:offset + 16])
        index_end = offset + 16 + 16 * index_count
        return offset, index_end, index_end + data_size

    signature = header_at(96)  # right after the lead
    main_start = (signature[2] + 7) // 8 * 8  # the signature is padded to 8 bytes
    return signature, header_at(main_start)


def end_processes_using(sb, path):
    """Kills the sandbox's processes whose command line names path (by pid):
    what a run that hung left behind, e.g. an rpm child blocked on a FIFO."""
    for pid, argv in sb.processes():
        if pid != sb.pid and os.fsencode(path) in argv:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass  # gone meanwhile


def bounded(sb, operand, timeout=RUN_TIMEOUT):
    """A run's bound, for run_mode: a run that does not end in time fails,
    and what it left hanging on its operand is ended."""
    return {"timeout": timeout, "on_timeout": lambda: end_processes_using(sb, operand)}


def report(sb, mode, paths):
    return run_mode(sb, mode, pkgs=paths, **bounded(sb, paths[-1])).answer


class HostileTest(SandboxTestCase):
    """One sandbox per class; tests leave no package installed."""

    def put(self, path, data, mode=None):
        self.sb.write_file(path, data, mode=mode)
        return path

    def assert_database_intact(self):
        self.sb.rpm("-qa")
        self.sb.run(["rpmdb", "--verifydb"], check=True)

    def assert_report_says_what_rpm_reads(self, paths, entries):
        """Parsed entries agree with rpm field by field, failed ones are the
        files rpm cannot read either; parsed first, each in path order."""
        readable = []
        for path in paths:
            expected = rpm_query(self.sb, path)
            if expected is not None:
                readable.append((path, expected))
        unreadable = [p for p in paths if p not in dict(readable)]
        self.assertEqual(len(entries), len(paths))
        for entry, (path, expected) in zip(entries, readable):
            with self.subTest(path=path):
                self.assertEqual(entry["dir"], path)
                for key, value in expected.items():
                    self.assertEqual(entry[key], value, key)
        self.assertEqual(entries[len(readable):], [failed_entry(p) for p in unreadable])


class NotRegularFiles(HostileTest):
    """Paths that name no package file, or not the same one throughout: a
    failed entry or the mode's failure line, at once, and a verdict that
    matches the database."""

    PATHS = {
        "directory": "mkdir /srv/odd/dir.rpm",
        "FIFO": "mkfifo /srv/odd/fifo.rpm",
        "endless character device": "mknod /srv/odd/zero.rpm c 1 5",
        "character device": "mknod /srv/odd/null.rpm c 1 3",
        "block device without medium": "mknod /srv/odd/loop.rpm b 7 250",
        "socket": "python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"/srv/odd/sock.rpm\")'",
        "symlink loop": "ln -s loop-b.rpm /srv/odd/loop-a.rpm && ln -s loop-a.rpm /srv/odd/loop-b.rpm",
        "symlink to a FIFO": "ln -s fifo.rpm /srv/odd/fifo-link.rpm",
        "dangling symlink": "ln -s gone.rpm /srv/odd/dangling.rpm",
        "missing": "true",
    }
    FILES = {
        "directory": "dir.rpm", "FIFO": "fifo.rpm", "endless character device": "zero.rpm",
        "character device": "null.rpm", "block device without medium": "loop.rpm",
        "socket": "sock.rpm", "symlink loop": "loop-a.rpm", "symlink to a FIFO": "fifo-link.rpm",
        "dangling symlink": "dangling.rpm", "missing": "missing.rpm",
    }

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.sb.run(["mkdir", "-p", "/srv/odd"], check=True)
        for script in cls.PATHS.values():
            cls.sb.sh(script, check=True)
        cls.paths = {what: f"/srv/odd/{name}" for what, name in cls.FILES.items()}

    def test_report_modes_make_failed_entries(self):
        paths = list(self.paths.values())
        self.sb.copy_in(DEMO1, "/srv/odd/demo.rpm")
        for mode in ("rpmreadrpm", "getMultiInfo"):
            with self.subTest(mode=mode):
                entries = report(self.sb, mode, [*paths, "/srv/odd/demo.rpm"])
                self.assertEqual(entries[0]["name"], "demo")
                self.assertEqual(entries[1:], [failed_entry(p) for p in paths])

    def test_install_modes_fail_at_once(self):
        # mode -> the last line of its failure
        modes = {"rpminstallrpm": "install failed", "install": "load error",
                 "reinstallPkg": "failed"}
        for mode, failure in modes.items():
            for what, path in self.paths.items():
                with self.subTest(mode=mode, path=what):
                    out = run_mode(self.sb, mode, pkgname=path,
                                   **bounded(self.sb, path, QUICK_TIMEOUT)).out.decode()
                    self.assertEqual(out.splitlines()[-1], failure, out)
        self.assertEqual(self.sb.installed_names(), [])
        self.assert_database_intact()

    def test_file_without_read_permission(self):
        path = self.put("/srv/odd/locked.rpm", open(DEMO1, "rb").read(), mode=0o000)
        # As root, permission bits do not stop reading: the file is reported
        # as rpm reads it, like any other.
        self.assert_report_says_what_rpm_reads([path], report(self.sb, "rpmreadrpm", [path]))
        # Without the capabilities that override them, the file cannot be
        # opened: a failed entry, and an install that fails.
        no_override = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search"]
        self.assertEqual(run_mode(self.sb, "rpmreadrpm", pkgs=[path], wrapper=no_override,
                                  timeout=RUN_TIMEOUT).answer, [failed_entry(path)])
        run = run_mode(self.sb, "rpminstallrpm", pkgname=path, wrapper=no_override,
                       timeout=RUN_TIMEOUT)
        self.assertEqual(run.all_lines[-1], "install failed", run)
        self.assertEqual(self.sb.installed_names(), [])

    def test_file_that_vanishes_while_installing(self):
        # Another process renames the file away and back without pause, so
        # it may be gone between reading its header and rpm opening it. The
        # verdict must match the database every time.
        self.sb.copy_in(DEMO1, "/srv/odd/flicker.rpm")
        flicker = ("cd /srv/odd; while :; do mv -f flicker.rpm away.rpm 2>/dev/null;"
                   " mv -f away.rpm flicker.rpm 2>/dev/null; done")
        mover = self.sb.run(["bash", "-c", f"{{ {flicker}; }} >/dev/null 2>&1 & echo $!"],
                            text=True, check=True)
        verdicts = set()
        try:
            for _ in range(15):
                out = run_mode(self.sb, "rpminstallrpm", pkgname="/srv/odd/flicker.rpm",
                               **bounded(self.sb, "/srv/odd/flicker.rpm")).out.decode()
                verdict = out.splitlines()[-1]
                self.assertIn(verdict, ("install success", "install failed"), out)
                self.assertEqual(self.sb.installed_names() == ["demo"],
                                 verdict == "install success", out)
                verdicts.add(verdict)
                if verdict == "install success":
                    self.sb.rpm("-e", "demo")
        finally:
            self.sb.run(["kill", mover.stdout.strip()])
        self.assert_database_intact()

    def test_file_swapped_for_another_package_while_installing(self):
        # Another process keeps replacing the path, atomically, by one of two
        # different packages. Whatever rpm ends up installing, the verdict
        # must say so: never "install failed" with a package installed, never
        # a package installed other than the one announced.
        self.sb.copy_in(DEMO1, "/srv/odd/swap-a.rpm")
        self.sb.copy_in(PACKAGES["multiarch-1.0-1.x86_64.rpm"], "/srv/odd/swap-b.rpm")
        swap = ("cd /srv/odd; while :; do for p in swap-a.rpm swap-b.rpm; do"
                " ln -f $p swap.tmp && mv -f swap.tmp swap.rpm; done; done")
        mover = self.sb.run(["bash", "-c", f"{{ {swap}; }} >/dev/null 2>&1 & echo $!"],
                            text=True, check=True)
        try:
            for _ in range(15):
                out = run_mode(self.sb, "rpminstallrpm", pkgname="/srv/odd/swap.rpm",
                               **bounded(self.sb, "/srv/odd/swap.rpm")).out.decode()
                names = self.sb.installed_names()
                if out.splitlines()[-1] == "install success":
                    announced = out.splitlines()[-2].split()[1].split("-1.0-1.")[0]
                    self.assertEqual(names, [announced], out)
                else:
                    self.assertEqual(names, [], out)
                for name in names:
                    self.sb.rpm("-e", name)
        finally:
            self.sb.run(["kill", mover.stdout.strip()])
        self.assert_database_intact()


class DamagedPackages(HostileTest):
    """Truncated files, flipped header bytes and huge header counts: each
    one reported as rpm reads it or as a failed entry, never a crash."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with open(DEMO1, "rb") as f:
            cls.data = f.read()
        cls.signature, cls.main = header_layout(cls.data)
        cls.sb.run(["mkdir", "-p", "/srv/bad"], check=True)

    def variants(self, prefix, made):
        """Writes {suffix: bytes} as package files; returns their paths."""
        paths = []
        for suffix, data in made.items():
            paths.append(self.put(f"/srv/bad/{prefix}-{suffix}.rpm", data))
        return paths

    def test_truncated_at_many_lengths(self):
        size = len(self.data)
        lengths = set(range(0, 112, 5)) | {size // 2, size - 1}
        for boundary in (96, *self.signature, self.signature[0] + 16,
                         *self.main, self.main[0] + 16):
            lengths |= {boundary - 1, boundary, boundary + 1}
        paths = self.variants("cut", {n: self.data[:n] for n in sorted(lengths) if n < size})
        self.assert_report_says_what_rpm_reads(paths, report(self.sb, "rpmreadrpm", paths))
        self.assert_repo_report_is_sound(paths)

    def test_header_bytes_flipped(self):
        sig_start, sig_index_end, sig_end = self.signature
        main_start, main_index_end, main_end = self.main
        positions = set(range(0, 96, 11))  # the lead
        positions |= set(range(sig_start, sig_start + 16))  # signature intro
        positions |= set(range(sig_start + 16, sig_index_end, 5))
        positions |= set(range(sig_index_end, sig_end, max(1, (sig_end - sig_index_end) // 8)))
        positions |= set(range(main_start, main_start + 16))  # main header intro
        positions |= set(range(main_start + 16, min(main_index_end, main_start + 16 + 96), 3))
        positions |= set(range(main_index_end, main_end, max(1, (main_end - main_index_end) // 16)))
        positions |= {main_end, len(self.data) - 1}  # the payload
        made = {}
        for pos in sorted(positions):
            data = bytearray(self.data)
            data[pos] ^= 0xFF
            made[pos] = bytes(data)
        paths = self.variants("flip", made)
        self.assert_report_says_what_rpm_reads(paths, report(self.sb, "rpmreadrpm", paths))
        self.assert_repo_report_is_sound(paths)

    def test_huge_header_counts(self):
        made = {}
        huge = (0xFFFFFFFF, 0x7FFFFFFF, 0x10000000, 0x00FFFFFF)
        for name, (start, _, _) in (("sig", self.signature), ("main", self.main)):
            for field, offset in (("entries", 8), ("bytes", 12)):
                for value in huge:
                    data = bytearray(self.data)
                    data[start + offset:start + offset + 4] = struct.pack(">I", value)
                    made[f"{name}-{field}-{value:x}"] = bytes(data)
        # One index entry of the main header: its type, data offset and count.
        entry = self.main[0] + 16 + 16  # the second entry
        for field, offset in (("type", 4), ("offset", 8), ("count", 12)):
            for value in huge:
                data = bytearray(self.data)
                data[entry + offset:entry + offset + 4] = struct.pack(">I", value)
                made[f"tag-{field}-{value:x}"] = bytes(data)
        paths = self.variants("huge", made)
        self.assert_report_says_what_rpm_reads(paths, report(self.sb, "rpmreadrpm", paths))
        self.assert_repo_report_is_sound(paths)

    def assert_repo_report_is_sound(self, paths):
        """getMultiInfo reads files through libdnf, which has its own header
        parser: one entry per file, readable ones first, names as rpm reads."""
        entries = report(self.sb, "getMultiInfo", paths)
        self.assertEqual(sorted(e["dir"] for e in entries), sorted(paths))
        for entry in entries:
            if entry["name"] == FAILED:
                continue
            expected = rpm_query(self.sb, entry["dir"])
            # libdnf does not check header digests, so it may read a file rpm
            # refuses; what it reads of this package's identity must still
            # be what the header holds where those bytes are intact.
            if expected is not None:
                for key in ("name", "arch", "rpmVersionRelease"):
                    self.assertEqual(entry[key], expected[key], (entry["dir"], key))

    def test_installing_damaged_files_leaves_nothing(self):
        main_end = self.main[2]
        payload_flip = bytearray(self.data)
        payload_flip[(main_end + len(self.data)) // 2] ^= 0xFF
        made = {
            "in-signature": self.data[:self.signature[1] + 3],
            "in-header": self.data[:self.main[1] + 7],
            "in-payload": self.data[:(main_end + len(self.data)) // 2],
            "payload-flipped": bytes(payload_flip),
        }
        for path in self.variants("install", made):
            for mode, failure in (("rpminstallrpm", "install failed"), ("install", None)):
                with self.subTest(path=path, mode=mode):
                    out = run_mode(self.sb, mode, pkgname=path,
                                   **bounded(self.sb, path)).out.decode()
                    last = out.splitlines()[-1]
                    self.assertIn(last, (failure,) if failure else ("failed", "load error"), out)
                    self.assertEqual(self.sb.installed_names(), [])
                    self.assert_database_intact()


class HostileHeaderTexts(HostileTest):
    """Header texts with quotes, backslashes, control characters, ill-formed
    UTF-8, attempts to inject JSON members, huge lists; and such paths."""

    def test_reported_as_rpm_reads_them(self):
        paths = []
        for name in ("hostile-text-1.0-1.noarch.rpm", "hostile-big-1.0-1.noarch.rpm",
                     "weird-text-1.0-1.noarch.rpm"):
            paths.append(f"/srv/text/{name}")
            self.sb.copy_in(PACKAGES[name], paths[-1])
        entries = report(self.sb, "rpmreadrpm", paths)
        self.assert_report_says_what_rpm_reads(paths, entries)
        hostile, big, _ = entries
        self.assertEqual(len(hostile), 12)  # nothing injected
        self.assertIn('"dir": "/etc/shadow"', hostile["license"])
        self.assertIn("\x1b[31m", hostile["summary"])
        self.assertIn("\ufffd", hostile["summary"])
        self.assertEqual(len(big["provides"]), 3001)
        self.assertGreater(len(big["description"]), 300_000)

    def test_repository_report_of_the_same(self):
        paths = []
        for name in ("hostile-text-1.0-1.noarch.rpm", "hostile-big-1.0-1.noarch.rpm"):
            paths.append(f"/srv/text/{name}")
            self.sb.copy_in(PACKAGES[name], paths[-1])
        hostile, big = report(self.sb, "getMultiInfo", paths)
        # This report gives the library's text: a header string that is not
        # UTF-8 is read as Latin-1 there, as the package set stores it.
        for key in ("name", "summary", "license", "description"):
            raw = self.sb.rpm("-qp", "--nosignature", "--qf", f"%{{{key.upper()}}}",
                              paths[0]).stdout
            try:
                expected = raw.decode("utf-8")
            except UnicodeDecodeError:
                expected = raw.decode("latin-1")
            if key == "description":
                expected = expected.replace("\n", " ")
            self.assertEqual(hostile[key], expected, key)
        self.assertEqual(len(big["provides"]), 3001)

    def test_paths_with_control_and_ill_formed_bytes(self):
        raw = [b"/srv/paths/new\nline.rpm", b"/srv/paths/esc\x1b[0m\x01.rpm",
               b"/srv/paths/latin\xe9\xff.rpm", b'/srv/paths/q"}],[{"name": "x.rpm']
        paths = [os.fsdecode(p) for p in raw]  # passed to sorvik as the same bytes
        for path in paths:
            self.sb.copy_in(DEMO1, path)
        entries = report(self.sb, "rpmreadrpm", [*paths, "/srv/paths/\xff-missing.rpm"])
        self.assertEqual([e["dir"] for e in entries],
                         [p.decode("utf-8", "replace") for p in raw] + ["/srv/paths/\xff-missing.rpm"])
        self.assertEqual([e["name"] for e in entries], ["demo"] * 4 + [FAILED])

    def test_installed_with_the_same_texts(self):
        for name in ("hostile-text-1.0-1.noarch.rpm", "hostile-big-1.0-1.noarch.rpm"):
            path = f"/srv/text/{name}"
            self.sb.copy_in(PACKAGES[name], path)
            out = run_mode(self.sb, "rpminstallrpm", pkgname=path,
                           **bounded(self.sb, path)).out.decode()
            self.assertEqual(out.splitlines()[-2:], [f"installed {name[:-4]}", "install success"])
        # The installed state is then read back from these headers too.
        entries = report(self.sb, "rpmreadrpm", ["/srv/text/hostile-text-1.0-1.noarch.rpm"])
        self.assertEqual((entries[0]["installed"], entries[0]["installedVersionRelease"]),
                         ("True", "1.0-1"))
        self.sb.rpm("-e", "hostile-text", "hostile-big")
        self.assert_database_intact()


class CarelessCaller(HostileTest):
    """A caller that starts sorvik with standard input, output or error
    closed (`<&-`, `>&-`, `2>&-`): every mode still ends, and says, where it
    can, what the database holds."""

    def test_each_standard_descriptor_closed(self):
        self.sb.copy_in(DEMO1, "/srv/closed/demo.rpm")
        # In this order each mode finds demo as it needs it.
        modes = [  # mode, operand, verdict, demo installed afterwards
            ("rpminstallrpm", "/srv/closed/demo.rpm", "install success", True),
            ("reinstallPkg", "/srv/closed/demo.rpm", "success", True),
            ("uninstallPkg", "demo", "uninstall success", False),
            ("install", "/srv/closed/demo.rpm", "success", True),
        ]
        for closed in ("<&-", ">&-", "2>&-"):
            for mode, operand, verdict, installed in modes:
                with self.subTest(closed=closed, mode=mode):
                    run = run_mode(self.sb, mode, pkgname=operand, redirect=closed,
                                   **bounded(self.sb, "/proc/self/fd/", QUICK_TIMEOUT))
                    if closed != ">&-":
                        self.assertEqual(run.all_lines[-1], verdict, run)
                    self.assertEqual(self.sb.installed_names(), ["demo"] if installed else [])
            self.sb.rpm("-e", "demo")
        self.assert_database_intact()


class ConstrainedSystem(HostileTest):
    """Few descriptors, little address space, a read-only rpm database, an
    unwritable /tmp: every mode still ends by itself with its answer, and a
    verdict says what the database holds."""

    # name, what the sandbox gets first, what goes before sorvik, undoing
    SYSTEMS = [
        ("ulimit -n 4", None, "ulimit -n 4", None),
        ("ulimit -n 6", None, "ulimit -n 6", None),
        ("ulimit -n 16", None, "ulimit -n 16", None),
        # Where the libraries' allocations and threads began to fail, and
        # around it: they ended the process with no verdict.
        *((f"ulimit -v {mib} MiB", None, f"ulimit -v {mib * 1024}", None)
          for mib in (40, 60, 72, 74, 76, 78, 82, 86)),
        ("read-only /var/lib/rpm",
         "mount --bind /var/lib/rpm /var/lib/rpm && mount -o remount,ro,bind /var/lib/rpm", "",
         "umount /var/lib/rpm"),
        ("read-only /tmp", "mount -o remount,ro /tmp", "", "mount -o remount,rw /tmp"),
    ]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.sb.copy_in(DEMO1, "/srv/limits/demo.rpm")
        cls.sb.copy_in(NEEDSBASE, "/srv/limits/needsbase.rpm")
        cls.sb.add_repo("web", [PROTOBASE])

    def check_modes(self, prefix):
        # mode, its operands, the package its verdict speaks of, and each
        # verdict with what it says of that package afterwards: installed,
        # not installed, or nothing (None)
        failed = {"failed": False, "load error": False, "install failed": False}
        cases = [
            ("rpmreadrpm", {"pkgs": ["/srv/limits/demo.rpm"]}, None, None),
            ("getMultiInfo", {"pkgs": ["/srv/limits/demo.rpm"]}, None, None),
            ("previewInstall", {"pkgname": "/srv/limits/needsbase.rpm"}, None, None),
            ("previewUninstall", {"pkgname": "demo"}, None, None),
            ("reinstallPkg", {"pkgname": "/srv/limits/demo.rpm"}, "demo",
             {"success": True, "failed": None}),
            ("uninstallPkg", {"pkgname": "demo"}, "demo",
             {"uninstall success": False, "uninstall failed": True}),
            ("rpminstallrpm", {"pkgname": "/srv/limits/demo.rpm"}, "demo",
             {"install success": True, "install failed": False}),
            ("install", {"pkgname": "/srv/limits/needsbase.rpm"}, "needsbase",
             {"success": True, "install success": True, **failed}),
        ]
        for mode, operands, package, verdicts in cases:
            with self.subTest(mode=mode):
                # Not ended by a signal or by a library giving up on the
                # process (status 0), and a report or preview whole (the
                # seam reads it); the warning that the module cannot be
                # loaded under a small address space goes to standard error.
                run = run_mode(self.sb, mode, **operands, setup=prefix, empty_stderr=False,
                               **bounded(self.sb, "/srv/limits/"))
                lines = run.all_lines
                if package is None:
                    continue
                self.assertIn(lines[-1], verdicts)
                says = verdicts[lines[-1]]
                if says is not None and (package in self.sb.installed_names()) != says:
                    # Only a failure that could read neither the file nor
                    # the database may leave the package other than it
                    # says, and it says so.
                    self.assertTrue({"cannot read the rpm database", "unknown error occor"}
                                    & set(lines), lines)

    def test_every_mode_answers_truly(self):
        for name, setup, prefix, undo in self.SYSTEMS:
            with self.subTest(system=name):
                if SANITIZER_BUILD and prefix:
                    self.skipTest(SANITIZER_REASON)
                self.sb.remove_installed()
                self.sb.rpm("-i", "/srv/limits/demo.rpm")
                if setup:
                    self.sb.sh(setup, check=True)
                try:
                    self.check_modes(prefix or None)
                finally:
                    if undo:
                        self.sb.sh(undo, check=True)
        self.assert_database_intact()


class FloodOfScriptletOutput(HostileTest):
    """A scriptlet that writes far more than any real one: every mode that
    runs it passes it on as it comes and gives its verdict, holding little
    of it in memory whatever its size."""

    def run_measured(self, args):
        """How many bytes sorvik wrote, its last line, and the peak memory
        of it and its children in KiB (what it writes is counted as it
        comes, never held: not a Run)."""
        proc = subprocess.Popen(self.sb.command(command(self.sb, args)),
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        received, tail = 0, b""
        while chunk := proc.stdout.read1(1 << 20):
            received += len(chunk)
            tail = (tail + chunk)[-4096:]
        proc.stdout.close()
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        self.assertEqual(proc.returncode, 0)
        return received, tail.decode().splitlines()[-1], usage.ru_maxrss

    def test_memory_bounded_whatever_the_size(self):
        path = "/srv/flood/flood.rpm"
        self.sb.copy_in(SCRIPTOUT_FLOOD, path)
        modes = [  # arguments, verdict
            (["-mode", "rpminstallrpm", "-pkgname", path], "install success"),
            (["-mode", "reinstallPkg", "-pkgname", path], "success"),
            (["-mode", "uninstallPkg", "-pkgname", "scriptout-flood"], "uninstall success"),
            (["-mode", "install", "-pkgname", path], "success"),
        ]
        peaks = {}
        for mib in (1, 256):
            self.sb.write_file("/etc/scriptout-flood-mib", f"{mib}\n")
            self.sb.rpm("-e", "--noscripts", "scriptout-flood", check=False)
            for args, verdict in modes:
                with self.subTest(mib=mib, mode=args[1]):
                    received, last, peaks[mib, args[1]] = self.run_measured(args)
                    self.assertGreater(received, mib << 20)
                    self.assertEqual(last, verdict)
        for mode in dict.fromkeys(mode for _, mode in peaks):
            with self.subTest(mode=mode):
                if SANITIZER_BUILD:
                    self.skipTest(SANITIZER_REASON)
                # A quarter of what went through at most.
                self.assertLess(peaks[256, mode] - peaks[1, mode], 64 * 1024, peaks)
        self.sb.rpm("-e", "--noscripts", "scriptout-flood")


if __name__ == "__main__":
    unittest.main()
