"""The real binary on a pseudo-terminal, its screen rendered by a terminal
emulator (pyte) after every chunk of output, as a person would see it.

    run = run_mode_on_terminal(sb, "install", 80, pkgname=path)
    run.screens, run.rows, run.verdict   # every screen, the last one's rows, its last row
"""

import fcntl
import os
import pty
import select
import struct
import subprocess
import termios
import time

import pyte  # the Debian package python3-pyte

from runs import command, mode_args
from sandbox import CLEAN_ENV

ROWS = 40
RUN_TIMEOUT = 180


class TerminalRun:
    """A run of sorvik on the pseudo-terminal, shaped like runs.Run where
    a terminal allows: its status and what the screen showed (both output
    streams go to the terminal, so there is no stdout of its own)."""

    def __init__(self, args, mode, status, screens):
        self.args, self.mode, self.status, self.screens = args, mode, status, screens

    @property
    def rows(self):
        """The last screen's rows that hold anything."""
        return [row for row in self.screens[-1] if row] if self.screens else []

    @property
    def verdict(self):
        rows = self.rows
        return rows[-1] if rows else None


def run_mode_on_terminal(sb, mode, columns, *, pkgname=None, pkgs=None, extra=(), **kw):
    """A mode run on a pseudo-terminal `columns` wide: a TerminalRun."""
    return run_args_on_terminal(sb, mode_args(mode, pkgname, pkgs, extra), columns, mode=mode,
                                **kw)


def run_args_on_terminal(sb, args, columns, *, mode=None, expect_status=0, timeout=RUN_TIMEOUT,
                         term="xterm-256color", raw=None):
    """sorvik run with args on a pseudo-terminal (see run_on_terminal); its
    status must be expect_status (None: not checked)."""
    screens, status = run_on_terminal(sb, command(sb, args), columns, timeout=timeout, term=term,
                                      raw=raw)
    if expect_status is not None and status != expect_status:
        raise AssertionError(f"sorvik {' '.join(args)} ended with {status}, not "
                             f"{expect_status}, on the terminal:\n" +
                             "\n".join(screens[-1] if screens else []))
    return TerminalRun(args, mode, status, screens)


def run_on_terminal(sb, argv, columns, timeout=RUN_TIMEOUT, term="xterm-256color", raw=None):
    """Runs argv inside the sandbox on a pseudo-terminal `columns` wide, with
    TERM=`term`.

    Returns the screens seen after each chunk of output (as lists of rows
    without trailing blanks) and the process's exit status; `raw`, a
    bytearray, gets every byte written."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, columns, 0, 0))
    proc = subprocess.Popen(sb.command(argv),
                            stdin=slave, stdout=slave, stderr=slave,
                            env={**CLEAN_ENV, "TERM": term})
    os.close(slave)
    screen = pyte.Screen(columns, ROWS)
    stream = pyte.ByteStream(screen)
    screens = []
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 1)
            if not ready:
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: every writer is gone
                break
            if not chunk:
                break
            stream.feed(chunk)
            if raw is not None:
                raw += chunk
            screens.append([row.rstrip() for row in screen.display])
        status = proc.wait(timeout=max(1, deadline - time.monotonic()))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(master)
    return screens, status
