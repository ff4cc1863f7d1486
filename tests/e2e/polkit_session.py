"""sorvik as a desktop runs it: started by an ordinary user through pkexec,
with polkit's own daemon deciding, inside a test sandbox.

    with PolkitSession(sb, rules={"desk": "yes", "guest": "no"}) as polkit:
        run = polkit.run_mode("desk", "rpmreadrpm", pkgs=[path])  # a runs.Run
        result = polkit.run("desk", ["report"], program=PROBE)  # any program
        with polkit.popen("desk", ["-mode", "install", "-pkgname", path]) as run:
            run.stdin.write(b"...")          # what the user's process writes
            line = run.read_line(timeout=30)  # what sorvik answers, as it comes
            run.finish(mode="install")        # then a runs.Run

What a session starts and writes, all of it inside the sandbox (whose / is
a throwaway overlay, see sandbox.py), and stops again on close():
- the users named in `rules`, with homes (useradd);
- sorvik's polkit actions (packaging/org.sorvik.policy.in, filled in as
  CMake fills it in) naming the sorvik under test (Sandbox.sorvik_path) for
  org.sorvik.change and a link to it, READ_ONLY_PATH, for org.sorvik.read;
  any further actions a test asks for (a probe program's);
- a rule in /etc/polkit-1/rules.d, as an administrator writes one, that
  answers each user's requests for those actions: "yes" (run without a
  password), "no" (refused), or None (no rule: the action's defaults), for
  all of them or action by action;
- a D-Bus system bus (dbus-daemon --system, on /run/dbus, the sandbox's own
  /run) and polkit's daemon (polkitd) on it.

How it works headless. pkexec asks polkitd whether the process that started
it (its parent, "the caller") may run the action whose
org.freedesktop.policykit.exec.path is the program's path. The caller here
is a shell running as the user (setpriv, no login session: a desktop's front
end would be one process of the user's session), which starts pkexec and
waits for it, so pkexec's parent is an unprivileged process of the user, as
on a desktop. Without systemd-logind the caller is in no session, so
polkitd applies an action's allow_any default (auth_admin for both of
sorvik's), and an authentication needs an agent: there is none, and pkexec's
own text agent needs a controlling terminal, which the caller has not
(every run starts a new session, so that a developer's terminal never gets
a password prompt). So headless, only a rule's answer decides: "yes" runs
the program, "no" and "authentication needed" end pkexec with status 127
before the program starts (126 is left for an authentication dialog the
user dismissed). Rules are consulted before the defaults, which is why a
rule is the way an administrator lets a user install without a password.

What reaches the program through pkexec (polkit 122 as Debian 12 ships it,
read in its source; test_pkexec.py holds each of these but where it says
otherwise):
- Descriptors: 0, 1 and 2, the caller's own (here pipes to the test).
  pkexec marks every descriptor from 3 up close-on-exec, so an -eventfd 3
  the caller opened is closed when sorvik starts.
- Environment: pkexec clears it, then sets
  PATH=/usr/sbin:/usr/bin:/sbin:/bin:/root/bin, HOME=/root, USER=root,
  LOGNAME=root and PKEXEC_UID (the caller's uid), and keeps of the caller's
  only SHELL, LANG, LINGUAS, LANGUAGE, LC_ALL, LC_COLLATE, LC_CTYPE,
  LC_MESSAGES, LC_MONETARY, LC_NUMERIC, LC_TIME, TERM and COLORTERM
  (DISPLAY and XAUTHORITY only for actions marked allow_gui, which sorvik's
  are not). A kept value that holds "/", "%" or "..", or a SHELL that
  /etc/shells does not list, makes pkexec refuse to run anything (status
  127). Then the PAM session of "polkit-1" adds its variables: on Debian
  pam_env, reading /etc/environment and /etc/default/locale. So http_proxy
  and the other proxy variables of the caller never arrive; a proxy set in
  /etc/environment does (on Debian; other PAM set-ups differ).
- Working directory: root's home, /root (pkexec changes there unless given
  --keep-cwd): a relative path the caller gives names a file below /root.
- Identity: uid and gid 0, root's groups; the parent is the caller (pkexec
  replaces itself by the program).
- Signals: the caller's own are refused, as from any user to a root process
  (kill: Operation not permitted), so SIGTERM cannot cancel. What still
  reaches the program: signals the kernel sends, such as a terminal's
  Ctrl-C when it runs in the foreground of one (not tried here: the caller
  has no terminal). Nothing is sent when the caller ends: pkexec sets
  SIGTERM as its own parent-death signal, but its change of group ids
  before the exec clears it. The program lives on, with a new parent, and
  learns of the caller's end only by its pipes: standard input comes to its
  end once no one holds the write end; writing to a standard output no one
  reads fails (SIGPIPE, EPIPE).
- Exit status: the program's, or pkexec's 127 when it ran nothing (126
  when an agent's dialog was dismissed: no agent here). The caller is a
  shell, so a program ended by signal N shows here as 128+N.
"""

import os
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from runs import Run, mode_args
from sandbox import REPO_DIR, Sandbox, SandboxError

POLICY_TEMPLATE = REPO_DIR / "packaging" / "org.sorvik.policy.in"
ACTIONS_DIR = "/usr/share/polkit-1/actions"
RULES_FILE = "/etc/polkit-1/rules.d/50-sorvik-test.rules"
READ_ACTION = "org.sorvik.read"
CHANGE_ACTION = "org.sorvik.change"
# Where the read-only entry lies in the sandbox: a link to the sorvik under
# test, as LIBEXECDIR/sorvik/sorvik-read is one to BINDIR/sorvik.
READ_ONLY_PATH = "/usr/local/libexec/sorvik/sorvik-read"
# Where sorvik's RPM puts them.
INSTALLED_PATH = "/usr/bin/sorvik"
INSTALLED_READ_ONLY_PATH = "/usr/libexec/sorvik/sorvik-read"
PKEXEC = "/usr/bin/pkexec"
POLKITD = "/usr/lib/polkit-1/polkitd"
BUS_SOCKET = "/run/dbus/system_bus_socket"
# pkexec's status when it ran nothing: not authorized, no agent to ask, or
# a refused environment.
NOT_RUN = 127
START_TIMEOUT = 30
RUN_TIMEOUT = 300

_RESULTS = {"yes": "polkit.Result.YES", "no": "polkit.Result.NO"}
# The caller: the user's process that starts pkexec and waits for it, so
# that pkexec's parent is the user's (exec would make it the test's, root).
# $1 is its working directory; the rest is the pkexec command line, run with
# the redirections that put the caller's extra descriptors in place.
_CALLER = 'cd "$1" || exit 127; shift; "$@"{redirections}; exit $?'


def policy_text(sorvik_path, read_only_path):
    """The packaged policy naming these paths, filled in as CMake's
    configure_file(@ONLY) fills in the installed one."""
    return (POLICY_TEMPLATE.read_text()
            .replace("@SORVIK_PATH@", sorvik_path)
            .replace("@SORVIK_READ_ONLY_PATH@", read_only_path))


def _extra_policy(actions):
    """A policy for further programs (a test's probe), each its own action
    that needs an administrator unless a rule says otherwise."""
    entries = "".join(f"""
  <action id="{action_id}">
    <description>{action_id}</description>
    <message>Authentication is required to run {path}</message>
    <defaults>
      <allow_any>auth_admin</allow_any>
      <allow_inactive>auth_admin</allow_inactive>
      <allow_active>auth_admin</allow_active>
    </defaults>
    <annotate key="org.freedesktop.policykit.exec.path">{path}</annotate>
  </action>""" for action_id, path in actions.items())
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<!DOCTYPE policyconfig PUBLIC "-//freedesktop//DTD PolicyKit Policy Configuration'
            ' 1.0//EN"\n "http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd">\n'
            f"<policyconfig>{entries}\n</policyconfig>\n")


def rules_text(rules, action_ids):
    """The administrator's rule: for the given actions, each user's answer
    ("yes", "no", or a dict of such answers by action id; None: no answer,
    the action's defaults apply)."""
    lines = ["// Who may run sorvik as root without a password (tests only).",
             "polkit.addRule(function(action, subject) {",
             f"    var ours = {sorted(action_ids)!r};",
             "    if (ours.indexOf(action.id) < 0) return polkit.Result.NOT_HANDLED;"]
    for user, answer in sorted(rules.items()):
        by_action = answer if isinstance(answer, dict) else {a: answer for a in action_ids}
        for action_id, result in sorted(by_action.items()):
            if result is None:
                continue
            lines.append(f'    if (subject.user == "{user}" && action.id == "{action_id}") '
                         f"return {_RESULTS[result]};")
    lines += ["    return polkit.Result.NOT_HANDLED;", "});", ""]
    return "\n".join(lines)


class PolkitSession:
    """polkit running in a sandbox, and ordinary users who run programs
    through pkexec there. rules: user name -> answer (see rules_text);
    extra_actions: action id -> program path, for programs other than
    sorvik (their policy is written beside sorvik's). installed: sorvik as
    its package put it in place (/usr/bin/sorvik, its read-only entry and
    its policy), rather than the sorvik under test with a policy for it.
    rule: the text of the rules file to use instead of the one made from
    rules (whose users are still added)."""

    def __init__(self, sb, rules, extra_actions=None, installed=False, rule=None):
        missing = [p for p in (PKEXEC, POLKITD) if not sb.exists(p)]
        missing += [t for t in ("dbus-daemon", "dbus-send", "setpriv", "useradd")
                    if shutil.which(t) is None]
        if missing:
            raise SandboxError(f"pkexec's tests need {', '.join(missing)} "
                               "(scripts/install-deps.sh: pkexec polkitd dbus-daemon dbus-bin)")
        self.sb = sb
        self.rules = dict(rules)
        self.installed = installed
        if installed:
            self.sorvik, self.sorvik_read = INSTALLED_PATH, INSTALLED_READ_ONLY_PATH
        else:
            self.sorvik, self.sorvik_read = sb.sorvik_path(), READ_ONLY_PATH
        self._extra_actions = dict(extra_actions or {})
        self._rule = rule
        self._daemons = []
        self._log = tempfile.TemporaryFile()
        try:
            self._start()
        except BaseException:
            self.close()
            raise

    def _start(self):
        sb = self.sb
        for user in self.rules:
            sb.run(["useradd", "--create-home", "--user-group", "--shell", "/bin/sh", user],
                   check=True)
        if not self.installed:
            sb.run(["mkdir", "-p", os.path.dirname(READ_ONLY_PATH)], check=True)
            sb.run(["ln", "-sfn", self.sorvik, READ_ONLY_PATH], check=True)
            sb.write_file(f"{ACTIONS_DIR}/org.sorvik.policy",
                          policy_text(self.sorvik, self.sorvik_read))
        for user in self.rules:
            # pkexec looks the program up as the caller: it must be reachable.
            reach = self.as_user(user, ["test", "-x", self.sorvik])
            if reach.returncode != 0:
                raise SandboxError(f"{self.sorvik} is not reachable by an ordinary user; "
                                   "pkexec cannot run it (set SORVIK_BIN to a path below "
                                   "directories that others may search)")
        if self._extra_actions:
            sb.write_file(f"{ACTIONS_DIR}/org.sorvik.test.policy",
                          _extra_policy(self._extra_actions))
        action_ids = {READ_ACTION, CHANGE_ACTION, *self._extra_actions}
        sb.write_file(RULES_FILE, self._rule or rules_text(self.rules, action_ids))

        sb.run(["mkdir", "-p", os.path.dirname(BUS_SOCKET)], check=True)
        self._daemons.append(self._daemon(["dbus-daemon", "--system", "--nofork",
                                           "--nopidfile", "--nosyslog"]))
        self._wait("the system bus", lambda: sb.exists(BUS_SOCKET))
        # Started here rather than by the bus on first use, so that the
        # session stops it; the bus's own activation would be asked only if
        # a query came before the name is taken, hence the wait by name.
        self._daemons.append(self._daemon([POLKITD]))
        self._wait("polkitd", self._polkit_on_bus)
        self._wait("sorvik's actions", lambda: sb.run(
            ["pkaction", "--action-id", CHANGE_ACTION]).returncode == 0)

    def _daemon(self, argv):
        return subprocess.Popen(self.sb.command(argv), stdin=subprocess.DEVNULL,
                                stdout=self._log, stderr=self._log,
                                env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"},
                                start_new_session=True)

    def _polkit_on_bus(self):
        reply = self.sb.run(["dbus-send", "--system", "--print-reply",
                             "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus.NameHasOwner",
                             "string:org.freedesktop.PolicyKit1"], text=True)
        return "boolean true" in reply.stdout

    def _wait(self, what, ready):
        deadline = time.monotonic() + START_TIMEOUT
        while not ready():
            if time.monotonic() > deadline or any(d.poll() is not None for d in self._daemons):
                raise SandboxError(f"{what} did not come up:\n{self.log()}")
            time.sleep(0.05)

    def log(self):
        """What the bus and polkitd have written (rule errors show here)."""
        self._log.seek(0)
        return self._log.read().decode("utf-8", "replace")

    def close(self):
        """Stops polkitd and the bus; the sandbox keeps the files."""
        for daemon in reversed(self._daemons):
            if daemon.poll() is None:
                daemon.terminate()
                try:
                    daemon.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    daemon.kill()
                    daemon.wait()
        self._daemons = []
        self._log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # --- running things as the user -----------------------------------------

    def user_env(self, user, env=None):
        """The caller's environment: what a desktop session's process might
        hold; env adds to it (a None value removes one)."""
        full = {"PATH": "/usr/bin:/bin", "HOME": f"/home/{user}", "USER": user,
                "LOGNAME": user, "SHELL": "/bin/sh", "LANG": "C.UTF-8"}
        for key, value in (env or {}).items():
            if value is None:
                full.pop(key, None)
            else:
                full[key] = value
        return full

    def as_user(self, user, argv, **kw):
        """argv run inside as the user (no pkexec), as sandbox.run runs it."""
        return self.sb.run(["setpriv", f"--reuid={user}", f"--regid={user}", "--init-groups",
                            "--", *argv], env=self.user_env(user), **kw)

    def caller_command(self, user, argv, program=None, cwd="/", keep_cwd=False, fds=None):
        """The command line that has the user's caller run
        `pkexec PROGRAM ARGV...` (PROGRAM: the sorvik under test); fds maps a
        descriptor number the program is to be given to one of the test's,
        passed on to the caller."""
        fds = fds or {}
        redirections = "".join(f" {int(target)}>&{int(source)}"
                               for target, source in sorted(fds.items()))
        pkexec = [PKEXEC, *(["--keep-cwd"] if keep_cwd else []), program or self.sorvik,
                  *map(str, argv)]
        return self.sb.command(["setpriv", f"--reuid={user}", f"--regid={user}",
                                "--init-groups", "--", "/bin/sh", "-c",
                                _CALLER.format(redirections=redirections), "caller", cwd,
                                *pkexec])

    def popen(self, user, argv, **kw):
        """A PkexecRun: started, not waited for."""
        return PkexecRun(self, user, argv, **kw)

    def run(self, user, argv, *, input=None, timeout=RUN_TIMEOUT, text=True, **kw):
        """`pkexec PROGRAM ARGV...` run by the user to its end; a
        CompletedProcess (str output unless text=False)."""
        with self.popen(user, argv, **kw) as run:
            try:
                out, err = run.communicate(input=input, timeout=timeout)
            except subprocess.TimeoutExpired:
                raise AssertionError(f"pkexec {argv} did not end in {timeout} s") from None
        if text:
            out, err = (b.decode("utf-8", "replace") for b in (out, err))
        return subprocess.CompletedProcess(list(argv), run.returncode, out, err)

    def run_mode(self, user, mode, *, pkgname=None, pkgs=None, extra=(), expect_status=0,
                 empty_stderr=None, answer=None, **kw):
        """A mode of sorvik (or of `program`) run by the user through pkexec
        to its end: a runs.Run, checked as runs.run_mode checks one (the
        status pkexec gives, 127 when it ran nothing: expect_status)."""
        args = mode_args(mode, pkgname, pkgs, extra)
        result = self.run(user, args, text=False, **kw)
        return Run(args, mode, result.returncode, result.stdout, result.stderr).check(
            expect_status, empty_stderr, answer)


class PkexecRun(subprocess.Popen):
    """A program started through pkexec by an ordinary user, as a front end
    starts sorvik: a Popen whose pid is the caller's (the user's shell that
    runs pkexec) and whose stdin, stdout and stderr are pipes (unbuffered)
    to the program's own standard streams. Closing it (or leaving the with
    block) ends whatever still runs."""

    def __init__(self, session, user, argv, *, program=None, env=None, cwd="/", keep_cwd=False,
                 fds=None):
        self.session = session
        self.user = user
        self.argv = [str(a) for a in argv]
        self.program = program or session.sorvik
        fds = dict(fds or {})
        super().__init__(
            session.caller_command(user, argv, program=self.program, cwd=cwd,
                                   keep_cwd=keep_cwd, fds=fds),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0,
            env=session.user_env(user, env), pass_fds=tuple(fds.values()),
            # No controlling terminal: pkexec's text agent must never prompt.
            start_new_session=True)
        self._partial = b""
        self._program_pid = None

    def program_pid(self, timeout=START_TIMEOUT):
        """The pid of the program once pkexec has become it (the caller's
        child that runs the program's path: its argv[0], or argv[1] where it
        is a script); None if the caller ends first or the time is up."""
        if self._program_pid is not None:
            return self._program_pid
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.poll() is None:
            for pid, argv in self.session.sb.processes():
                if self._runs_program(argv) and parent_pid(pid) == self.pid:
                    self._program_pid = pid
                    return pid
            time.sleep(0.02)
        return None

    def _runs_program(self, argv):
        return self.program.encode() in argv[:2]

    def signal_as_caller(self, sig, pid=None):
        """kill(1) run as the user against the program (or pid): the
        CompletedProcess says whether the signal was let through."""
        target = pid or self.program_pid()
        return self.session.as_user(self.user, ["kill", f"-{int(sig)}", str(target)], text=True)

    def read_line(self, timeout):
        """The next line of the program's standard output, without its line
        feed; None when the output ends or the time is up first."""
        deadline = time.monotonic() + timeout
        fd = self.stdout.fileno()
        while b"\n" not in self._partial:
            left = deadline - time.monotonic()
            ready = select.select([fd], [], [], max(left, 0))[0] if left > 0 else []
            data = os.read(fd, 65536) if ready else b""
            if not data:
                return None
            self._partial += data
        line, self._partial = self._partial.split(b"\n", 1)
        return line.decode("utf-8", "replace")

    def communicate(self, input=None, timeout=None):
        out, err = super().communicate(input=input, timeout=timeout)
        out, self._partial = self._partial + (out or b""), b""
        return out, err

    def finish(self, timeout=RUN_TIMEOUT, expect_status=0, mode=None):
        """The runs.Run once the program has ended (what read_line took is
        not in it), checked as runs.run_mode checks one of `mode`."""
        try:
            out, err = self.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"pkexec {self.argv} did not end in {timeout} s") from None
        return Run(self.argv, mode, self.returncode, out, err).check(expect_status)

    def close(self):
        # As root: the program first (it outlives its caller, see the
        # module's notes), then the caller.
        program = self.program_pid(timeout=0.5)
        if program is not None and self._runs_program(_argv(program)):
            _kill(program)
        if self.poll() is None:
            _kill(self.pid)
        for stream in (self.stdin, self.stdout, self.stderr):
            if stream:
                try:
                    stream.close()
                except BrokenPipeError:
                    pass
        self.wait()

    def __exit__(self, *exc):
        self.close()


def _kill(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def _argv(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return []


def parent_pid(pid):
    """The parent of process pid; None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return None


class PolkitTestCase(unittest.TestCase):
    """Tests sharing, per class, one sandbox (self.sb) with polkit running
    (self.polkit) for the users of RULES and the programs of EXTRA_ACTIONS."""

    RULES = {}
    EXTRA_ACTIONS = {}

    @classmethod
    def setUpClass(cls):
        cls.sb = Sandbox()
        try:
            cls.prepare_sandbox(cls.sb)
            cls.polkit = PolkitSession(cls.sb, cls.RULES, cls.EXTRA_ACTIONS)
        except BaseException:
            cls.sb.close()
            raise

    @classmethod
    def prepare_sandbox(cls, sb):
        """Files the class needs in place before polkit starts (probes)."""

    @classmethod
    def tearDownClass(cls):
        cls.polkit.close()
        cls.sb.close()
