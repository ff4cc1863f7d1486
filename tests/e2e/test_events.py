"""The event channel (-eventfd N) in every mode, on its success and failure
paths, the fallback to the direct installation included: each stream passes
the schema with one verdict, last, of the documented result; standard
output and standard error are byte for byte those of the same run without
the option (install's log records aside, whose times differ). Then the
channel's own cases: a termination signal before the transaction
(`cancelled`), what scriptlets print (`output` events before the verdict),
and a reader that goes away mid-run (the install goes on, unchanged)."""

import contextlib
import fcntl
import json
import os
import re
import signal
import struct
import subprocess
import termios
import threading
import time
import unittest

from events_check import check_stream, of_type, parse
from fixtures import build_noarch
from hostile_server import hostile_server
from local_processes import http_server
from packages import PACKAGES
from previews import KEY_PARAMS, make_signing_key, sign
from sandbox import CLEAN_ENV, Sandbox, SandboxTestCase, sanitizer_build

LOG_LINE = re.compile(rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} : ")
EVENTS = "/run/events.jsonl"
BROKEN_REPO = "/etc/yum.repos.d/gone.repo"
END_TIMEOUT = 15


def without_log_lines(data):
    return b"".join(line for line in data.splitlines(keepends=True) if not LOG_LINE.match(line))


# name: (argv, state before the run, result, verdict line or None)
#   state: installed packages ("demo", "protobase", "scriptout-open", ...)
#   and the repositories: "web" (protobase over http), "broken" (unusable),
#   or none.
CASES = {
    "rpmreadrpm": (["-mode", "rpmreadrpm", "-pkgs", "/srv/p/demo.rpm", "/missing.rpm"],
                   ((), "web"), "success", None),
    "getMultiInfo": (["-mode", "getMultiInfo", "-pkgs", "/srv/p/needsbase.rpm", "/missing.rpm"],
                     ((), "web"), "success", None),
    "getMultiInfo, repositories unusable": (
        ["-mode", "getMultiInfo", "-pkgs", "/srv/p/needsbase.rpm"], ((), "broken"), "success",
        None),
    "previewInstall": (["-mode", "previewInstall", "-pkgname", "/srv/p/needsbase.rpm"],
                       ((), "web"), "success", None),
    "previewInstall, no such file": (["-mode", "previewInstall", "-pkgname", "/missing.rpm"],
                                     ((), "web"), "load-error", None),
    "previewInstall, direct": (["-mode", "previewInstall", "-pkgname", "/srv/p/demo.rpm",
                                "-isrepoerr", "true"], ((), None), "success", None),
    "previewUninstall": (["-mode", "previewUninstall", "-pkgname", "demo"], (("demo",), None),
                         "success", None),
    "install": (["-mode", "install", "-pkgname", "/srv/p/needsbase.rpm"], ((), "web"),
                "success", "success"),
    "install, unresolvable": (["-mode", "install", "-pkgname", "/srv/p/needsbase.rpm"],
                              ((), None), "failed", "failed"),
    "install, no such file": (["-mode", "install", "-pkgname", "/missing.rpm"], ((), "web"),
                              "load-error", "load error"),
    "install falling back": (["-mode", "install", "-pkgname", "/srv/p/demo.rpm"],
                             ((), "broken"), "success", "install success"),
    "install falling back, failing": (["-mode", "install", "-pkgname", "/srv/p/needsbase.rpm"],
                                      ((), "broken"), "failed", "install failed"),
    "install, direct": (["-mode", "install", "-pkgname", "/srv/p/demo.rpm", "-isrepoerr", "true"],
                        ((), None), "success", "install success"),
    "rpminstallrpm": (["-mode", "rpminstallrpm", "-pkgname", "/srv/p/demo.rpm"], ((), None),
                      "success", "install success"),
    "rpminstallrpm, not a package": (["-mode", "rpminstallrpm", "-pkgname", "/etc/hostname"],
                                     ((), None), "load-error", "install failed"),
    "uninstallPkg": (["-mode", "uninstallPkg", "-pkgname", "demo"], (("demo",), None),
                     "success", "uninstall success"),
    "uninstallPkg, needed": (["-mode", "uninstallPkg", "-pkgname", "protobase"],
                             (("protobase", "needsbase"), None), "failed", "uninstall failed"),
    "reinstallPkg": (["-mode", "reinstallPkg", "-pkgname", "/srv/p/demo.rpm"], (("demo",), None),
                     "success", "success"),
    "reinstallPkg, a directory": (["-mode", "reinstallPkg", "-pkgname", "/srv/p"], ((), None),
                                  "refused", "failed"),
    "reinstallPkg, no such file": (["-mode", "reinstallPkg", "-pkgname", "/missing.rpm"],
                                   ((), None), "load-error", "failed"),
    # The libdnf module out of reach (below its address space floor): the
    # executable's own fallbacks.
    "install, without the module": (["-mode", "install", "-pkgname", "/srv/p/demo.rpm"],
                                    ((), "web"), "success", "install success"),
    "getMultiInfo, without the module": (["-mode", "getMultiInfo", "-pkgs", "/srv/p/demo.rpm"],
                                         ((), "web"), "success", None),
    "no mode": ([], ((), None), "refused", None),
    "an unknown mode": (["-mode", "Install"], ((), None), "refused", None),
}

# Cases run under an address space limit that leaves the module unloaded.
WITHOUT_MODULE = "ulimit -v 204800"

# What each kind of run reports besides start, phases and verdict.
EXPECTED_KINDS = {
    "rpmreadrpm": {"report"},
    "getMultiInfo": {"report"},
    "previewInstall": {"preview"},
    "previewUninstall": {"preview"},
    "install": {"plan", "download", "action", "log"},
    "install, unresolvable": {"problem", "log"},
    "install falling back": {"log", "output"},
    "install, without the module": {"log", "output"},
    "rpminstallrpm": {"output"},
    "reinstallPkg": {"output"},
}


class EventsInEveryMode(SandboxTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.stack = contextlib.ExitStack()
        cls.url = cls.stack.enter_context(http_server(cls.sb, "/srv/repos"))
        for name in ("demo", "needsbase", "protobase"):
            cls.sb.copy_in(PACKAGES[f"{name}-1.0-1.noarch.rpm"], f"/srv/p/{name}.rpm")

    @classmethod
    def tearDownClass(cls):
        cls.stack.close()
        super().tearDownClass()

    def prepare(self, state):
        installed, repo = state
        for name in self.sb.installed_names():
            if name != "sandbox-base":
                self.sb.rpm("-e", "--nodeps", "--noscripts", name)
        for name in installed:
            self.sb.rpm("-i", "--nodeps", f"/srv/p/{name}.rpm")
        self.sb.run(["bash", "-c", "rm -rf /etc/yum.repos.d/* /var/cache/sorvik"], check=True)
        if repo == "web":
            self.sb.add_repo("web", [PACKAGES["protobase-1.0-1.noarch.rpm"]],
                             baseurl=f"{self.url}/web")
        elif repo == "broken":
            self.sb.write_file(BROKEN_REPO, "[gone]\nname=gone\nbaseurl=file:///srv/nothing\n"
                                            "enabled=1\ngpgcheck=0\n")

    def run_plain(self, argv, limit=None):
        if not limit:
            return self.sb.sorvik(*argv, timeout=120)
        return self.sb.run(["bash", "-c", f'{limit} && exec "$@"', "bash",
                            self.sb.sorvik_path(), *argv], timeout=120)

    def run_with_events(self, argv, limit=None, options=()):
        script = f'exec 3>{EVENTS} && exec "$@" -eventfd 3 {" ".join(options)}'
        if limit:
            script = f"{limit} && {script}"
        result = self.sb.run(["bash", "-c", script, "bash", self.sb.sorvik_path(), *argv],
                             timeout=120)
        return result, self.sb.read_file(EVENTS)

    def test_every_mode(self):
        for name, (argv, state, result, line) in CASES.items():
            with self.subTest(name):
                limit = WITHOUT_MODULE if "without the module" in name else None
                if limit and sanitizer_build():
                    self.skipTest("the sanitizers' shadow memory needs more than the limit")
                self.prepare(state)
                plain = self.run_plain(argv, limit)
                self.prepare(state)
                with_events, data = self.run_with_events(argv, limit)
                self.assertEqual((plain.returncode, with_events.returncode), (0, 0))
                shown, plain_shown = (without_log_lines(r.stdout) for r in (with_events, plain))
                if argv[1:2] == ["reinstallPkg"]:
                    # rpm's two streams, both relayed to standard output,
                    # interleave as they come: the same lines, in either order.
                    self.assertEqual(shown.splitlines()[-1], plain_shown.splitlines()[-1])
                    shown, plain_shown = (sorted(t.splitlines()) for t in (shown, plain_shown))
                self.assertEqual(shown, plain_shown)
                self.assertEqual(with_events.stderr, plain.stderr)
                mode = argv[1] if argv else ""
                events = check_stream(self, data, mode)
                verdict = events[-1]
                self.assertEqual(verdict["result"], result, verdict)
                self.assertEqual(verdict.get("line"), line, verdict)
                if line is not None:
                    self.assertTrue(plain.stdout.endswith(line.encode() + b"\n"))
                kinds = {event["type"] for event in events}
                self.assertLessEqual(EXPECTED_KINDS.get(name, set()), kinds, kinds)
                if limit:
                    self.assertIn("address space limit", verdict.get("reason", "") + "".join(
                        e["message"] for e in of_type(events, "log")))
                # What a JSON mode prints is what its event holds.
                for preview in of_type(events, "preview"):
                    self.assertEqual(preview["preview"], json.loads(plain.stdout))

    def test_install_reports_in_order(self):
        """The plan, the download and the actions of an install with one
        dependency, in the order they happen, the text's own lines matching."""
        self.prepare(((), "web"))
        result, data = self.run_with_events(CASES["install"][0])
        events = check_stream(self, data, "install")
        fetched = [e for e in of_type(events, "phase") if "repository" in e]
        self.assertEqual({e["repository"] for e in fetched}, {"web"}, fetched)
        self.assertGreater(fetched[-1]["bytes"], 0)
        phases = [(e["phase"], e["cancellable"]) for e in of_type(events, "phase")
                  if "repository" not in e]
        self.assertEqual(phases, [("loading", True), ("resolving", True), ("downloading", True),
                                  ("verifying", False), ("transaction", False), ("done", False)])
        plan = of_type(events, "plan")
        self.assertEqual([(a["action"], a["nevra"]) for a in plan[0]["actions"]],
                         [("install", "protobase-1.0-1.noarch"),
                          ("install", "needsbase-1.0-1.noarch")])
        downloads = of_type(events, "download")
        self.assertEqual(downloads[-1]["nevra"], "protobase-1.0-1.noarch")
        self.assertEqual(downloads[-1]["done"], downloads[-1]["total"])
        self.assertEqual((downloads[-1]["filesDone"], downloads[-1]["files"]), (1, 1))
        actions = [(a["n"], a["of"], a["word"], a["nevra"]) for a in of_type(events, "action")]
        self.assertEqual(actions, [(1, 2, "Installing", "protobase-1.0-1.noarch"),
                                   (2, 2, "Installing", "needsbase-1.0-1.noarch")])
        text = result.stdout.decode()
        for n, total, word, nevra in actions:
            self.assertIn(f"{word} {nevra} ({n}/{total})\n", text)
        logs = of_type(events, "log")
        self.assertTrue({"debug", "info"} & {e["level"] for e in logs}, logs[:3])
        self.assertIn("loading the repositories in a bounded child first",
                      [e["message"] for e in logs if e["source"] == "sorvik"])

    def test_log_level(self):
        """-loglevel sets the least severe log events sent (info unless
        given); the text is the same whatever it is."""
        levels = {}
        for level in ("warning", None, "debug"):
            with self.subTest(level):
                self.prepare(((), "web"))
                result, data = self.run_with_events(CASES["install"][0],
                                                    options=("-loglevel", level) if level else ())
                self.assertEqual(result.stdout.splitlines()[-1], b"success")
                events = check_stream(self, data, "install")
                levels[level] = {e["level"] for e in of_type(events, "log")}
        ranks = ["error", "warning", "notice", "info", "debug"]
        for level, most in (("warning", "warning"), (None, "info"), ("debug", "debug")):
            self.assertLessEqual(levels[level], set(ranks[:ranks.index(most) + 1]), level)
        self.assertIn("debug", levels["debug"])
        self.assertIn("info", levels[None])

    def test_problems_each_separately(self):
        self.prepare(((), None))
        _, data = self.run_with_events(CASES["install, unresolvable"][0])
        events = check_stream(self, data, "install")
        problems = of_type(events, "problem")
        self.assertEqual([p["stage"] for p in problems], ["resolve"], problems)
        self.assertIn("nothing provides", problems[0]["text"])
        self.assertEqual(problems[0]["kind"], "missing-dependency")


class ScriptletOutput(SandboxTestCase):
    """What scriptlets print arrives as `output` events, before the verdict,
    in install's own transaction and through rpm, naming the package (and in
    install's own transaction the scriptlet)."""

    CASES = {
        # mode, package case, stream, text
        "install, a line left open": ("install", "open", "stdout", "Updating icon cache... "),
        "install, Lua print": ("install", "lua", "stdout", "scriptout-lua: second line"),
        "install, standard error": ("install", "stderr", "stderr",
                                    "scriptout-stderr: a line on stderr"),
        "rpminstallrpm": ("rpminstallrpm", "open", "stdout", "Updating icon cache... "),
        "rpminstallrpm, standard error": ("rpminstallrpm", "stderr", "stderr",
                                          "scriptout-stderr: a line on stderr"),
    }

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.sb.add_repo("web", [PACKAGES["demo-1.0-1.noarch.rpm"]])
        for case in ("open", "lua", "stderr"):
            cls.sb.copy_in(PACKAGES[f"scriptout-{case}-1.0-1.noarch.rpm"], f"/srv/p/{case}.rpm")

    def test_output_events(self):
        for name, (mode, case, stream, text) in self.CASES.items():
            with self.subTest(name):
                for installed in self.sb.installed_names():
                    if installed != "sandbox-base":
                        self.sb.rpm("-e", "--noscripts", installed)
                script = f'exec 3>{EVENTS} && exec "$@" -eventfd 3'
                self.sb.run(["bash", "-c", script, "bash", self.sb.sorvik_path(), "-mode", mode,
                             "-pkgname", f"/srv/p/{case}.rpm"], check=True, timeout=120)
                events = check_stream(self, self.sb.read_file(EVENTS), mode)
                self.assertEqual(events[-1]["result"], "success", events[-1])
                output = [(e["stream"], e["text"]) for e in of_type(events, "output")]
                self.assertIn((stream, text), output)
                about = {(e.get("package"), e.get("scriptlet")) for e in of_type(events, "output")
                         if e["text"] == text}
                # Only install's own transaction knows which scriptlet runs.
                scriptlet = "%post" if mode == "install" else None
                self.assertEqual(about, {(f"scriptout-{case}-1.0-1.noarch", scriptlet)})

    def test_upgrade_names_each_scriptlet(self):
        """An upgrade runs the new package's scriptlets and the old one's:
        each line is about the package and scriptlet that wrote it."""
        lines = [(f"%{kind}", f'echo "{kind} $1"') for kind in ("pre", "post", "preun", "postun")]
        scriptlets = [line for pair in lines for line in pair]
        old, new = (build_noarch(self.sb, f"talker{v}", ["Name: talker", f"Version: {v}",
                                                         "Release: 1"], f"talker-{v}-1",
                                 scriptlets) for v in ("1.0", "2.0"))
        self.sb.rpm("-i", old)
        self.sb.run(["bash", "-c", f'exec 3>{EVENTS} && exec "$@" -eventfd 3', "bash",
                     self.sb.sorvik_path(), "-mode", "install", "-pkgname", new],
                    check=True, timeout=120)
        events = check_stream(self, self.sb.read_file(EVENTS), "install")
        self.assertEqual(events[-1]["result"], "success", events[-1])
        about = [(e["text"], e.get("package"), e.get("scriptlet"))
                 for e in of_type(events, "output")]
        self.assertEqual(about, [("pre 2", "talker-2.0-1.noarch", "%pre"),
                                 ("post 2", "talker-2.0-1.noarch", "%post"),
                                 ("preun 1", "talker-1.0-1.noarch", "%preun"),
                                 ("postun 1", "talker-1.0-1.noarch", "%postun")])


class LibrpmRecords(SandboxTestCase):
    def test_a_warning_of_librpm(self):
        """librpm's own records are log lines and events like libdnf's: a
        signed file whose key is not imported gives its NOKEY warning."""
        self.sb.add_repo("web", [PACKAGES["protobase-1.0-1.noarch.rpm"]])
        make_signing_key(self.sb)
        self.sb.copy_in(PACKAGES["demo-1.0-1.noarch.rpm"], "/root/demo.rpm")
        sign(self.sb, "/root/demo.rpm")
        result = self.sb.run(["bash", "-c", f'exec 3>{EVENTS} && exec "$@" -eventfd 3', "bash",
                              self.sb.sorvik_path(), "-mode", "install", "-pkgname",
                              "/root/demo.rpm"], check=True, timeout=120)
        self.assertEqual(result.stdout.splitlines()[-1], b"success")
        events = check_stream(self, self.sb.read_file(EVENTS), "install")
        warnings = [e["message"] for e in of_type(events, "log")
                    if (e["source"], e["level"]) == ("librpm", "warning")]
        self.assertTrue(any(m.endswith(": NOKEY") for m in warnings), warnings)
        logged = [line for line in result.stdout.decode().splitlines()
                  if LOG_LINE.match(line.encode())]
        self.assertTrue(any(line.endswith(": NOKEY") for line in logged), logged[-5:])

    def test_a_warning_after_the_librarys_signature_checks(self):
        """The library points librpm's log elsewhere for the signature
        checks of a gpgcheck repository's packages, and then at nothing:
        librpm's records of the transaction that follows (the NOKEY warning
        for a local file signed with a key not imported) are still log
        lines, never printed by librpm itself."""
        with Sandbox() as sb:
            self.check_warning_after_checks(sb)

    def check_warning_after_checks(self, sb):
        make_signing_key(sb)
        sb.rpm("--import", "/root/key.asc")
        sb.add_repo("signed", [], gpgcheck=True)
        signed = "/srv/repos/signed/protobase-1.0-1.noarch.rpm"
        sb.copy_in(PACKAGES["protobase-1.0-1.noarch.rpm"], signed)
        sign(sb, signed)
        sb.run(["createrepo_c", "--quiet", "/srv/repos/signed"], check=True)
        make_signing_key(sb, email="other@example.invalid", name="Other", path="/root/other.asc")
        sb.copy_in(PACKAGES["needsbase-1.0-1.noarch.rpm"], "/root/needsbase.rpm")
        sign(sb, "/root/needsbase.rpm", email="other@example.invalid")
        result = sb.sorvik("-mode", "install", "-pkgname", "/root/needsbase.rpm", timeout=120)
        self.assertEqual(result.stdout.splitlines()[-1], b"success")
        self.assertEqual(result.stderr, b"")
        logged = [line for line in result.stdout.decode().splitlines()
                  if LOG_LINE.match(line.encode())]
        self.assertTrue(any(line.endswith(": NOKEY") for line in logged), logged[-5:])


def read_in_background(pipe):
    """A thread reading `pipe` to its end (so that neither of sorvik's
    outputs fills up while the other is read); join it, then take
    thread.data."""
    thread = threading.Thread(target=lambda: setattr(thread, "data", pipe.read()))
    thread.start()
    return thread


def start_with_channel(sb, *args):
    """sorvik started with -eventfd on a pipe: (process, the pipe's read end)."""
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(sb.command([sb.sorvik_path(), *args, "-eventfd", str(write_end)]),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=CLEAN_ENV,
                            pass_fds=(write_end,))
    os.close(write_end)
    return proc, os.fdopen(read_end, "rb")


class Cancel(unittest.TestCase):
    def test_signal_while_downloading(self):
        """SIGTERM while a stalled server holds the download: the verdict is
        `cancelled`, the run ends by the signal, standard output is as
        without the channel."""
        with Sandbox() as sb:
            sb.copy_in(PACKAGES["needsbase-1.0-1.noarch.rpm"], "/root/needsbase.rpm")
            outputs = []
            for with_channel in (False, True):
                sb.run(["rm", "-rf", "/var/cache/sorvik"], check=True)
                with hostile_server(sb, "/srv/repos", "stall") as server:
                    sb.add_repo("web", [PACKAGES["protobase-1.0-1.noarch.rpm"]],
                                baseurl=f"{server.url}/web")
                    argv = ["-mode", "install", "-pkgname", "/root/needsbase.rpm"]
                    if with_channel:
                        proc, events_pipe = start_with_channel(sb, *argv)
                        reader = read_in_background(events_pipe)
                    else:
                        proc = subprocess.Popen(sb.command([sb.sorvik_path(), *argv]),
                                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                                env=CLEAN_ENV)
                    self.assertTrue(server.next_event(30).startswith("stalled "))
                    proc.send_signal(signal.SIGTERM)
                    out, err = proc.communicate(timeout=END_TIMEOUT)
                    self.assertEqual(proc.returncode, -signal.SIGTERM)
                    # How far the stalled download got differs from run to run.
                    shown = [line for line in without_log_lines(out).splitlines()
                             if not line.startswith(b"Download progress: ")]
                    outputs.append((shown, err))
            self.assertEqual(outputs[0], outputs[1])
            reader.join()
            events_pipe.close()
            events = check_stream(self, reader.data, "install", cancelled=True)
            self.assertIn("SIGTERM", events[-1]["reason"])
            self.assertEqual(of_type(events, "phase")[-1],
                             {**of_type(events, "phase")[-1], "phase": "downloading",
                              "cancellable": True})


class CancelBehindASlowReader(unittest.TestCase):
    """The reader falls behind (a 4 KiB pipe it does not read, every log
    record asked for) while the run is still cancellable: SIGTERM ends it
    at once all the same, by the signal, with no text verdict; whatever
    reached the pipe is whole lines of valid events."""

    def test_each_mode(self):
        with Sandbox() as sb:
            sb.copy_in(PACKAGES["needsbase-1.0-1.noarch.rpm"], "/root/needsbase.rpm")
            sb.add_repo("near", [PACKAGES["protobase-1.0-1.noarch.rpm"]])
            for mode in ("install", "previewInstall"):
                with self.subTest(mode):
                    read_end, write_end = os.pipe()
                    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
                    proc = subprocess.Popen(
                        sb.command([sb.sorvik_path(), "-mode", mode, "-pkgname",
                                    "/root/needsbase.rpm", "-loglevel", "debug",
                                    "-eventfd", str(write_end)]),
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=CLEAN_ENV,
                        pass_fds=(write_end,))
                    os.close(write_end)
                    with os.fdopen(read_end, "rb") as events_pipe:
                        self.assertTrue(pipe_stays_full(events_pipe.fileno()),
                                        "the run never filled the pipe")
                        self.assertIsNone(proc.poll())
                        proc.send_signal(signal.SIGTERM)
                        try:
                            out, _ = proc.communicate(timeout=END_TIMEOUT)
                        except subprocess.TimeoutExpired:
                            proc.kill()
                            proc.communicate()
                            self.fail("the cancel waited for the reader")
                        data = events_pipe.read()
                    self.assertEqual(proc.returncode, -signal.SIGTERM)
                    events = parse(data)
                    self.assertEqual(events[0]["type"], "start")
                    self.assertTrue(of_type(events, "phase")[-1]["cancellable"], events[-3:])
                    # No verdict but, where it fitted, the cancel's own.
                    self.assertEqual([e["result"] for e in of_type(events, "verdict")],
                                     ["cancelled"] if events[-1]["type"] == "verdict" else [])
                    text = without_log_lines(out).splitlines()
                    self.assertFalse(set(text) & {b"success", b"failed", b"load error"}, text)
                    if mode == "previewInstall":
                        self.assertEqual(out, b"")
            self.assertEqual(sb.installed_names(), [])


def pipe_stays_full(fd, timeout=30):
    """Whether the pipe whose read end is fd fills up and stays so for half
    a second: its writer is held up by it."""
    deadline = time.monotonic() + timeout
    last, since = -1, time.monotonic()
    while time.monotonic() < deadline:
        unread = struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]
        if unread != last:
            last, since = unread, time.monotonic()
        elif unread > 0 and time.monotonic() - since > 0.5:
            return True
        time.sleep(0.05)
    return False


class ReaderGone(unittest.TestCase):
    def test_install_goes_on(self):
        """The reader closes its end after the first event: the install goes
        on to its verdict and its text is unchanged; sorvik is not ended by
        SIGPIPE."""
        with Sandbox() as sb:
            sb.copy_in(PACKAGES["needsbase-1.0-1.noarch.rpm"], "/root/needsbase.rpm")
            sb.add_repo("web", [PACKAGES["protobase-1.0-1.noarch.rpm"]])
            proc, events_pipe = start_with_channel(sb, "-mode", "install", "-pkgname",
                                                   "/root/needsbase.rpm")
            first = events_pipe.readline()
            events_pipe.close()
            out, err = proc.communicate(timeout=120)
            self.assertEqual(parse(first)[0]["type"], "start")
            self.assertEqual(proc.returncode, 0, err)
            self.assertEqual(out.splitlines()[-1], b"success")
            self.assertEqual(err, b"")
            self.assertLessEqual({"needsbase", "protobase"}, set(sb.installed_names()))


@unittest.skipIf(sanitizer_build(), "it measures the stream of a large install, not its safety")
class Throttled(unittest.TestCase):
    PARTS = 300
    # Besides the log records (not throttled, but below info level sent
    # only on request: libdnf writes some two dozen debug records a
    # package), six events a package at most: the action, two progresses,
    # two downloads and room for the growth of a file that takes longer
    # than a quarter of a second (unthrottled, the progress alone would be
    # dozens a package).
    MOST_PER_PACKAGE = 6

    def test_large_install(self):
        """An install of 301 packages fetched over http: its stream stays
        small (downloads and progress are throttled), every package has its
        action, every file its completed download."""
        parts = [PACKAGES[f"manyparts-part{i}-1.0-1.noarch.rpm"]
                 for i in range(1, self.PARTS + 1)]
        with Sandbox() as sb:
            sb.copy_in(PACKAGES["manyparts-1.0-1.noarch.rpm"], "/root/manyparts.rpm")
            with http_server(sb, "/srv/repos") as url:
                sb.add_repo("web", parts, baseurl=f"{url}/web")
                proc, events_pipe = start_with_channel(sb, "-mode", "install", "-pkgname",
                                                       "/root/manyparts.rpm")
                with events_pipe:
                    reader = read_in_background(events_pipe)
                    out, err = proc.communicate(timeout=600)
                    reader.join()
                data = reader.data
        self.assertEqual((proc.returncode, out.splitlines()[-1]), (0, b"success"), err)
        events = check_stream(self, data, "install")
        counts = {}
        for event in events:
            counts[event["type"]] = counts.get(event["type"], 0) + 1
        throttled = len(events) - counts["log"]
        # and a few of the run's own: start, phases, plan, verdict
        self.assertLessEqual(throttled, self.MOST_PER_PACKAGE * (self.PARTS + 1) + 20, counts)
        # The log records a front end gets unless it asks for libdnf's
        # debugging too (-loglevel debug): a few a package at most.
        self.assertLessEqual(counts["log"], 3 * (self.PARTS + 1), counts)
        self.assertEqual(counts["action"], self.PARTS + 1, counts)
        completed = {e["nevra"] for e in of_type(events, "download") if e["done"] == e["total"]}
        self.assertEqual(len(completed), self.PARTS)
        self.assertEqual(events[-1]["result"], "success")


if __name__ == "__main__":
    unittest.main()
