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
import re
import signal
import struct
import termios
import time
import unittest

from events_check import of_type, parse
from fixtures import build_noarch
from hostile_server import hostile_server
from local_processes import http_server
from packages import PACKAGES
from previews import make_signing_key, sign
from runs import run_args, run_mode, start_mode
from sandbox import Sandbox, SandboxTestCase, sanitizer_build

LOG_LINE = re.compile(rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} : ")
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

    def run_case(self, argv, limit=None, events=False):
        """A case's run, plain or with the event channel, under the limit
        given: status 0 (the seam checks it), a report's or preview's line
        read strictly, nothing on standard error but the warning the limit
        brings."""
        return run_args(self.sb, *argv, mode=argv[1] if argv else "", setup=limit,
                        events=events, empty_stderr=False if limit else None, timeout=120)

    def test_every_mode(self):
        for name, (argv, state, result, line) in CASES.items():
            with self.subTest(name):
                limit = WITHOUT_MODULE if "without the module" in name else None
                if limit and sanitizer_build():
                    self.skipTest("the sanitizers' shadow memory needs more than the limit")
                self.prepare(state)
                plain = self.run_case(argv, limit)
                self.prepare(state)
                with_events = self.run_case(argv, limit, events=True)
                self.assertEqual((plain.status, with_events.status), (0, 0))
                shown, plain_shown = (without_log_lines(r.out) for r in (with_events, plain))
                if argv[1:2] == ["reinstallPkg"]:
                    # rpm's two streams, both relayed to standard output,
                    # interleave as they come: the same lines, in either order.
                    self.assertEqual(shown.splitlines()[-1], plain_shown.splitlines()[-1])
                    shown, plain_shown = (sorted(t.splitlines()) for t in (shown, plain_shown))
                self.assertEqual(shown, plain_shown)
                self.assertEqual(with_events.err, plain.err)
                events = with_events.events  # checked by the seam, for the mode run
                verdict = events[-1]
                self.assertEqual(verdict["result"], result, verdict)
                self.assertEqual(verdict.get("line"), line, verdict)
                if line is not None:
                    self.assertTrue(plain.out.endswith(line.encode() + b"\n"))
                kinds = {event["type"] for event in events}
                self.assertLessEqual(EXPECTED_KINDS.get(name, set()), kinds, kinds)
                if limit:
                    self.assertIn("address space limit", verdict.get("reason", "") + "".join(
                        e["message"] for e in of_type(events, "log")))
                # What a JSON mode prints is what its event holds.
                for preview in of_type(events, "preview"):
                    self.assertEqual(preview["preview"], plain.answer)

    def test_install_reports_in_order(self):
        """The plan, the download and the actions of an install with one
        dependency, in the order they happen, the text's own lines matching."""
        self.prepare(((), "web"))
        result = self.run_case(CASES["install"][0], events=True)
        events = result.events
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
        text = result.stdout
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
                result = run_mode(self.sb, "install", pkgname="/srv/p/needsbase.rpm",
                                  loglevel=level, events=True, timeout=120)
                self.assertEqual(result.out.splitlines()[-1], b"success")
                events = result.events
                levels[level] = {e["level"] for e in of_type(events, "log")}
        ranks = ["error", "warning", "notice", "info", "debug"]
        for level, most in (("warning", "warning"), (None, "info"), ("debug", "debug")):
            self.assertLessEqual(levels[level], set(ranks[:ranks.index(most) + 1]), level)
        self.assertIn("debug", levels["debug"])
        self.assertIn("info", levels[None])

    def test_problems_each_separately(self):
        self.prepare(((), None))
        events = self.run_case(CASES["install, unresolvable"][0], events=True).events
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
                events = run_mode(self.sb, mode, pkgname=f"/srv/p/{case}.rpm", events=True,
                                  timeout=120).events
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
        events = run_mode(self.sb, "install", pkgname=new, events=True, timeout=120).events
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
        result = run_mode(self.sb, "install", pkgname="/root/demo.rpm", events=True,
                          timeout=120)
        self.assertEqual(result.out.splitlines()[-1], b"success")
        warnings = [e["message"] for e in of_type(result.events, "log")
                    if (e["source"], e["level"]) == ("librpm", "warning")]
        self.assertTrue(any(m.endswith(": NOKEY") for m in warnings), warnings)
        logged = result.log_lines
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
        result = run_mode(sb, "install", pkgname="/root/needsbase.rpm", timeout=120)
        self.assertEqual(result.out.splitlines()[-1], b"success")
        self.assertEqual(result.err, b"")
        logged = result.log_lines
        self.assertTrue(any(line.endswith(": NOKEY") for line in logged), logged[-5:])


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
                    # With the channel on a pipe read to its end as it comes.
                    started = start_mode(sb, "install", pkgname="/root/needsbase.rpm",
                                         events="pipe" if with_channel else False)
                    self.assertTrue(server.next_event(30).startswith("stalled "))
                    started.send(signal.SIGTERM)
                    # Ended by the signal; the stream, where there is one, checked
                    # as a cancelled run's.
                    run = started.finish(END_TIMEOUT, expect_status=-signal.SIGTERM,
                                         cancelled=True)
                    # How far the stalled download got differs from run to run.
                    shown = [line for line in without_log_lines(run.out).splitlines()
                             if not line.startswith(b"Download progress: ")]
                    outputs.append((shown, run.err))
            self.assertEqual(outputs[0], outputs[1])
            events = run.events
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
                    # The channel on a pipe of 4 KiB that nothing reads.
                    started = start_mode(sb, mode, pkgname="/root/needsbase.rpm",
                                         loglevel="debug", events="pipe", pipe_size=4096,
                                         read_events=False)
                    with started.events_pipe as events_pipe:
                        self.assertTrue(pipe_stays_full(events_pipe.fileno()),
                                        "the run never filled the pipe")
                        self.assertIsNone(started.poll())
                        started.send(signal.SIGTERM)
                        # Fails if the cancel waited for the reader.
                        out = started.finish(END_TIMEOUT, expect_status=-signal.SIGTERM).out
                        data = events_pipe.read()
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
            started = start_mode(sb, "install", pkgname="/root/needsbase.rpm", events="pipe",
                                 read_events=False)
            first = started.events_pipe.readline()
            started.events_pipe.close()
            run = started.finish(120)  # status 0: not ended by SIGPIPE
            self.assertEqual(parse(first)[0]["type"], "start")
            self.assertEqual(run.out.splitlines()[-1], b"success")
            self.assertEqual(run.err, b"")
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
                # The channel on a pipe read to its end as it comes.
                run = start_mode(sb, "install", pkgname="/root/manyparts.rpm",
                                 events="pipe").finish(600)
        self.assertEqual(run.out.splitlines()[-1], b"success", run.err)
        events = run.events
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
