"""The one way the end-to-end tests run sorvik, and what they read of a run.

    run = run_mode(sb, "install", pkgname="/root/a.rpm", events=True)
    run.verdict              # its last line of its own: "success"
    run.lines                # its own lines, the log records left out
    run.events               # the event channel, checked as events_check checks it
    run = run_mode(sb, "getMultiInfo", pkgs=[path])
    run.answer               # the report, read strictly (reports.parse_report)
    started = start_mode(sb, "install", pkgname=path, own_group=True)
    started.send(signal.SIGINT, to_group=True)
    run = started.finish(expect_status=-signal.SIGINT)

By default a run must end with status 0, and a mode that answers in JSON
(the reports and the previews) must answer in one line of strict JSON that
its schema and its documented key order accept, with nothing on standard
error: a front end reads it so. A test that expects otherwise says so
(expect_status=2, empty_stderr=False, answer=False).

Standard output and standard error are kept as bytes (out, err) and as
text (stdout, stderr: decoded as UTF-8, ill-formed bytes replaced, line
ends left as they came); a JSON answer and the events are decoded strictly.

Where sorvik runs: in the sandbox's namespace (Sandbox.command), with the
sandbox's clean environment plus `env`; through a shell only where the run
needs one (a working directory, `setup` commands such as a resource limit,
`redirect`ions of the standard descriptors, or the event channel on a file
of the sandbox's, which the shell opens as descriptor 3). The variants:
start_mode (started, not waited for: interruption, concurrency, a channel
on a pipe of the test's), terminal.run_mode_on_terminal (a pseudo-terminal)
and PolkitSession.run_mode (through pkexec, as an ordinary user), each
giving this Run or one shaped like it.
"""

import fcntl
import os
import select
import subprocess
import threading
import time
import unittest

import events_check
from answers import read_answer
from outcomes import LOG_LINE, program_lines
from sandbox import CLEAN_ENV

# Far above what any run needs: a run that hangs fails, it does not hold the suite.
RUN_TIMEOUT = 300
# The file of the sandbox's that gets a run's events (events=True).
EVENTS = "/run/events.jsonl"
JSON_MODES = {"rpmreadrpm", "getMultiInfo", "previewInstall", "previewUninstall"}

# The seam's own checks, with unittest's messages, outside any test case.
_check = unittest.TestCase()
_check.maxDiff = None


class Run:
    """A run of sorvik that has ended: what it wrote and how it ended."""

    def __init__(self, argv, mode, status, out, err, event_data=None):
        self.argv = list(argv)  # sorvik's arguments
        self.mode = mode
        self.status = status
        self.out, self.err = out or b"", err or b""
        self.event_data = event_data  # the channel's bytes, when it had one
        self.events = None  # set by check(): the parsed, checked events
        self.answer = None  # set by check(): the report or preview
        self.key_orders = None  # the answer's objects' key orders, innermost first

    # --- the streams ---------------------------------------------------------

    @property
    def stdout(self):
        return self.out.decode("utf-8", "replace")

    @property
    def stderr(self):
        return self.err.decode("utf-8", "replace")

    @property
    def all_lines(self):
        """Every line of standard output, the log records included."""
        return self.stdout.splitlines()

    @property
    def lines(self):
        """The program's own lines: standard output without the log records."""
        return program_lines(self.stdout)

    @property
    def log_lines(self):
        return [line for line in self.all_lines if LOG_LINE.match(line)]

    @property
    def log_messages(self):
        """The log records' messages, without their time stamps."""
        return [LOG_LINE.sub("", line, count=1) for line in self.log_lines]

    @property
    def verdict(self):
        """The last of the program's own lines (None when it wrote none)."""
        lines = self.lines
        return lines[-1] if lines else None

    def __repr__(self):
        def show(text, most=200):
            lines = text.rstrip().splitlines()
            if len(lines) > most:
                lines = [f"({len(lines) - most} lines before these)", *lines[-most:]]
            return "\n".join(lines) or "(empty)"
        return (f"sorvik {' '.join(self.argv)!r} ended with {self.status}\n"
                f"--- stdout\n{show(self.stdout)}\n--- stderr\n{show(self.stderr)}")

    __str__ = __repr__

    # --- what holds by default --------------------------------------------------

    def check(self, expect_status=0, empty_stderr=None, answer=None, cancelled=False):
        """The checks a test asks for; None takes the mode's default (see the
        module's notes). Returns the run."""
        if expect_status is not None:
            _check.assertEqual(self.status, expect_status, self)
        ran = self.status == 0
        json_mode = self.mode in JSON_MODES
        if empty_stderr is None:
            empty_stderr = json_mode and ran
        if empty_stderr:
            _check.assertEqual(self.stderr, "", self)
        if answer is None:
            answer = json_mode and ran
        if answer:
            self.answer, self.key_orders = read_answer(self.mode, self.out)
        if self.event_data is not None:
            self.events = events_check.check_stream(_check, self.event_data, self.mode or "",
                                                    cancelled=cancelled)
        return self


def mode_args(mode, pkgname=None, pkgs=None, extra=(), joined=False, loglevel=None):
    """sorvik's arguments for a mode and its operands: `-mode MODE`, then
    `-pkgname VALUE` (`-pkgname=VALUE` when joined, for a value that starts
    with a dash) or `-pkgs A B ...`, then `extra`, then `-loglevel`."""
    args = ["-mode", mode]
    if pkgname is not None:
        args += [f"-pkgname={pkgname}"] if joined else ["-pkgname", pkgname]
    if pkgs is not None:
        args += ["-pkgs", *pkgs]
    args += [str(a) for a in extra]
    if loglevel:
        args += ["-loglevel", loglevel]
    return args


def command(sb, args, *, program=None, events=None, cwd=None, setup=None, wrapper=(),
            redirect=None):
    """The command line (inside the sandbox) that runs sorvik with args: the
    binary under test, or `program`; `events`, a path of the sandbox's that
    gets the event channel (descriptor 3); through a shell only where one is
    needed."""
    argv = [*wrapper, program or sb.sorvik_path(), *args]
    if not (events or cwd or setup or redirect):
        return argv
    steps = []
    if cwd:
        steps.append('cd -- "$0"')
    if setup:
        steps.append(setup)
    if events:
        steps.append(f"exec 3>{events}")
    steps.append('exec "$@"' + (" -eventfd 3" if events else "") +
                 (f" {redirect}" if redirect else ""))
    return ["bash", "-c", " && ".join(steps), cwd or "bash", *argv]


def run_args(sb, *args, mode=None, timeout=RUN_TIMEOUT, on_timeout=None, expect_status=0,
             empty_stderr=None, answer=None, cancelled=False, **how):
    """sorvik run with these arguments to its end; `mode` says how to read
    it (None: no answer to read, no events to expect of a mode). `how`: as
    for start_args (env, program, events, cwd, setup, wrapper, redirect)."""
    started = start_args(sb, *args, mode=mode, **how)
    return started.finish(timeout=timeout, on_timeout=on_timeout, expect_status=expect_status,
                          empty_stderr=empty_stderr, answer=answer, cancelled=cancelled)


def run_mode(sb, mode, *, pkgname=None, pkgs=None, extra=(), joined=False, loglevel=None,
             **kw):
    """A mode run to its end and checked (see the module's notes): a Run."""
    return run_args(sb, *mode_args(mode, pkgname, pkgs, extra, joined, loglevel), mode=mode, **kw)


def start_mode(sb, mode, *, pkgname=None, pkgs=None, extra=(), joined=False, loglevel=None,
               **kw):
    """A mode started, not waited for: a Started."""
    return start_args(sb, *mode_args(mode, pkgname, pkgs, extra, joined, loglevel), mode=mode,
                      **kw)


def start_args(sb, *args, mode=None, env=None, program=None, events=False, cwd=None,
               setup=None, wrapper=(), redirect=None, own_group=False, pipe_size=None,
               read_events=True):
    """sorvik started with these arguments; see Started."""
    return Started(sb, [str(a) for a in args], mode, env=env, program=program, events=events,
                   cwd=cwd, setup=setup, wrapper=wrapper, redirect=redirect,
                   own_group=own_group, pipe_size=pipe_size, read_events=read_events)


def _read_to_end(pipe):
    """A thread reading `pipe` to its end, so that the writer never waits
    on it; join it, then take thread.data."""
    thread = threading.Thread(target=lambda: setattr(thread, "data", pipe.read()), daemon=True)
    thread.start()
    return thread


class Started:
    """sorvik started in the sandbox without waiting for it.

    events: True, the channel on EVENTS in the sandbox (as run_mode has it);
    "pipe", on a pipe of the test's, read to its end in the background
    unless read_events=False (then the test reads events_pipe itself), with
    pipe_size bytes of room if given. own_group: in a process group of its
    own, as at a terminal, so that a signal can go to the group (sorvik and
    its children) as Ctrl-C sends it."""

    def __init__(self, sb, args, mode, *, env, program, events, cwd, setup, wrapper, redirect,
                 own_group, pipe_size, read_events):
        self.sb, self.args, self.mode = sb, args, mode
        self.lines = []  # program lines read so far by wait_for_line
        self._read = b""  # the output read so far by wait_for_line
        self._events_file = EVENTS if events is True else None
        self.events_pipe = None
        self._events_reader = None
        pass_fds, args = (), list(args)
        write_end = None
        if events == "pipe":
            read_end, write_end = os.pipe()
            if pipe_size:
                fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, pipe_size)
            args += ["-eventfd", str(write_end)]
            pass_fds = (write_end,)
            self.events_pipe = os.fdopen(read_end, "rb")
        full_env = dict(CLEAN_ENV)
        for key, value in (env or {}).items():
            if value is None:
                full_env.pop(key, None)
            else:
                full_env[key] = value
        argv = command(sb, args, program=program, events=self._events_file, cwd=cwd,
                       setup=setup, wrapper=wrapper, redirect=redirect)
        # nsenter joins the namespace and execs (and so does the shell):
        # this is sorvik's pid.
        self.proc = subprocess.Popen(sb.command(argv), stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE,
                                     env=full_env, pass_fds=pass_fds,
                                     start_new_session=own_group)
        if write_end is not None:
            os.close(write_end)
            if read_events:
                self._events_reader = _read_to_end(self.events_pipe)

    def poll(self):
        return self.proc.poll()

    def send(self, signum, to_group=False):
        """A signal to sorvik alone, or to its process group (own_group)."""
        if to_group:
            os.killpg(self.proc.pid, signum)
        else:
            self.proc.send_signal(signum)

    def wait_for_line(self, wanted, timeout):
        """Reads output until a program line equal to wanted; False if the
        output ends or the time is up first."""
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while time.monotonic() < deadline:
            # Unbuffered reads: a buffered reader could hold the wanted line
            # while select waits for more.
            ready, _, _ = select.select([fd], [], [], deadline - time.monotonic())
            data = os.read(fd, 65536) if ready else b""
            if not data:
                break
            self._read += data
            whole = self._read[:self._read.rfind(b"\n") + 1]
            self.lines = program_lines(whole.decode("utf-8", "replace"))
            if wanted in self.lines:
                return True
        return False

    def wait_exit(self, timeout):
        """sorvik's exit status, without waiting for children that may
        still hold its output open; AssertionError if it runs on."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self._give_up()
            raise AssertionError(f"sorvik {self.args} did not end in {timeout} s") from None

    def _give_up(self, on_timeout=None):
        # Not communicate(): a child sorvik left may hold the pipes for good.
        self.proc.kill()
        if on_timeout:
            on_timeout()
        self.proc.wait()
        for stream in (self.proc.stdout, self.proc.stderr, self.events_pipe):
            if stream:
                stream.close()

    def finish(self, timeout=RUN_TIMEOUT, on_timeout=None, expect_status=0, empty_stderr=None,
               answer=None, cancelled=False):
        """The Run, once sorvik and whatever holds its output open have
        ended, checked (Run.check); AssertionError if that takes longer
        than timeout seconds (after on_timeout(), given, has cleaned up)."""
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self._give_up(on_timeout)
            raise AssertionError(f"sorvik {' '.join(self.args)} did not end within "
                                 f"{timeout} s") from None
        out = self._read + (out or b"")
        data = None
        if self._events_file:
            data = self.sb.read_file(self._events_file)
        elif self._events_reader:
            self._events_reader.join(timeout)
            _check.assertFalse(self._events_reader.is_alive(), "the event channel never ended")
            self.events_pipe.close()
            data = self._events_reader.data
        run = Run(self.args, self.mode, self.proc.returncode, out, err, data)
        return run.check(expect_status, empty_stderr, answer, cancelled)
