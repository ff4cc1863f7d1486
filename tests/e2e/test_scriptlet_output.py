"""What packages' scriptlets print, as a front end reads it through a pipe
and as a person sees it at a terminal, in every mode that runs them:
install's own transaction, install falling back to rpm, rpminstallrpm,
reinstallPkg and uninstallPkg.

Whatever a scriptlet writes (a line left open, a Lua print, a line on
standard error, a process left behind that keeps the output open) arrives
in whole lines before the verdict, never takes in a line of sorvik's, and
never keeps a mode from its verdict: the verdict is the last line, within
seconds, though the process left behind lives for two minutes."""

import os
import re
import signal
import time
import unittest

from packages import PACKAGES
from runs import run_args
from sandbox import SandboxTestCase
from terminal import run_args_on_terminal

LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} : ")

# scriptout-CASE: what its %post writes to standard output and to standard
# error (its %preun writes the same, "Removing" for "Updating").
WRITTEN = {
    "open": (["Updating icon cache... "], []),
    "lua": (["scriptout-lua: first line", "scriptout-lua: second line"], []),
    "stderr": ([], ["scriptout-stderr: a line on stderr"]),
    "daemon": (["scriptout-daemon: starting"], []),
}
# What the process scriptout-daemon leaves behind writes after four seconds,
# long after rpm's end: it must reach no one.
LATE = "scriptout-daemon: still here"
# Far below the two minutes that process keeps the output open.
VERDICT_WITHIN = 20
CUT_OFF = ("has ended, but a process it started still holds its output open; "
           "what that process writes from now on is not shown")

BROKEN_REPO = "/etc/yum.repos.d/gone.repo"


class Mode:
    """A mode that runs scriptlets, and how its run reads."""

    def __init__(self, name, verdict, args, stderr_to="stderr", installed_before=False,
                 cut_off_note="sorvik: warning: rpm " + CUT_OFF, falls_back=False):
        self.name, self.verdict, self.args = name, verdict, args
        self.stderr_to = stderr_to  # where the scriptlets' standard error arrives
        self.installed_before = installed_before
        self.cut_off_note = cut_off_note  # the line saying the output was cut off
        self.falls_back = falls_back


def file_args(mode):
    return lambda case: ["-mode", mode, "-pkgname", f"/srv/pkgs/{case}.rpm"]


MODES = [
    Mode("install", "success", file_args("install"),
         cut_off_note="the transaction " + CUT_OFF),
    Mode("install falling back", "install success", file_args("install"), falls_back=True),
    Mode("rpminstallrpm", "install success", file_args("rpminstallrpm")),
    Mode("reinstallPkg", "success", file_args("reinstallPkg"), stderr_to="stdout",
         installed_before=True),
    Mode("uninstallPkg", "uninstall success",
         lambda case: ["-mode", "uninstallPkg", "-pkgname", f"scriptout-{case}"],
         installed_before=True),
]


def written_by(mode, case):
    out, err = WRITTEN[case]
    if mode.name == "uninstallPkg":  # %preun's words
        out = [text.replace("Updating", "Removing") for text in out]
    return out, err


class ScriptletOutputTest(SandboxTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.sb.add_repo("web", [PACKAGES["demo-1.0-1.noarch.rpm"]])
        for case in WRITTEN:
            cls.sb.copy_in(PACKAGES[f"scriptout-{case}-1.0-1.noarch.rpm"],
                           f"/srv/pkgs/{case}.rpm")

    def prepare(self, mode, case):
        """The state a case starts from: no scriptout package but the one
        the mode removes or reinstalls, no process left behind, the
        repositories usable unless the mode falls back."""
        self.end_processes_left_behind()
        for name in self.sb.installed_names():
            self.sb.rpm("-e", "--noscripts", name)
        if mode.installed_before:
            self.sb.rpm("-i", "--noscripts", f"/srv/pkgs/{case}.rpm")
        if mode.falls_back:
            self.sb.write_file(BROKEN_REPO, "[gone]\nname=gone\nbaseurl=file:///srv/nothing\n"
                                            "enabled=1\ngpgcheck=0\n")
        else:
            self.sb.run(["rm", "-f", BROKEN_REPO], check=True)

    def end_processes_left_behind(self):
        for pid, argv in self.sb.processes():
            if b"scriptout-daemon" in argv or argv[:2] == [b"sleep", b"116"]:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass  # gone meanwhile

    def check_installed(self, mode, case):
        names = self.sb.installed_names()
        expected = [] if mode.name == "uninstallPkg" else [f"scriptout-{case}"]
        self.assertEqual(names, expected)

    def check_lines(self, mode, case, lines, err_lines):
        """`lines`: the mode's standard output (a terminal's rows: both
        streams); `err_lines`: its standard error, None at a terminal."""
        out, err = written_by(mode, case)
        if err_lines is None or mode.stderr_to == "stdout":
            out, err = out + err, []
        self.assertEqual(lines[-1], mode.verdict, lines)
        self.assertNotIn(mode.verdict, lines[:-1], lines)
        for text in out:
            text = text.rstrip()  # as a terminal's row shows it
            found = [line for line in lines[:-1] if line.startswith(text)]
            self.assertTrue(found, f"{text!r} in {lines}")
            # Nothing of sorvik's own is glued to what the scriptlet wrote.
            rest = found[0][len(text):].lstrip()
            self.assertFalse(LOG_LINE.match(rest) or rest.startswith(("Installing", "install")),
                             found[0])
        for text in err:
            self.assertIn(text, err_lines)
        everything = lines + (err_lines or [])
        self.assertFalse([line for line in everything if LATE in line], everything)
        noted = [line for line in everything if CUT_OFF in line]
        if case == "daemon":
            self.assertEqual(len(noted), 1, everything)
            self.assertTrue(noted[0].endswith(mode.cut_off_note), noted[0])
        else:
            self.assertEqual(noted, [])

    def test_through_a_pipe(self):
        for mode in MODES:
            for case in WRITTEN:
                with self.subTest(mode=mode.name, case=case):
                    self.prepare(mode, case)
                    args = mode.args(case)
                    # Both pipes reach their end in time: nothing is left
                    # holding them; status 0 (the seam checks both).
                    run = run_args(self.sb, *args, mode=args[1], timeout=VERDICT_WITHIN)
                    self.check_lines(mode, case, run.out.decode().splitlines(),
                                     run.err.decode().splitlines())
                    self.check_installed(mode, case)
        self.end_processes_left_behind()

    def test_at_a_terminal(self):
        for mode in MODES:
            for case in WRITTEN:
                with self.subTest(mode=mode.name, case=case):
                    self.prepare(mode, case)
                    start = time.monotonic()
                    args = mode.args(case)
                    # Status 0: the seam checks it.
                    run = run_args_on_terminal(self.sb, args, 200, mode=args[1],
                                               timeout=VERDICT_WITHIN)
                    self.assertLess(time.monotonic() - start, VERDICT_WITHIN)
                    self.check_lines(mode, case, run.rows, None)
                    self.check_installed(mode, case)
        self.end_processes_left_behind()


if __name__ == "__main__":
    unittest.main()
