"""The real binary on a pseudo-terminal, its screen rendered by a terminal
emulator (pyte) after every chunk of output, as a person would see it."""

import fcntl
import os
import pty
import select
import struct
import subprocess
import termios
import time

import pyte  # the Debian package python3-pyte

from sandbox import CLEAN_ENV

ROWS = 40
RUN_TIMEOUT = 180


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
