"""Processes that end-to-end tests run inside a sandbox for the length of a
block: a local http server for repositories, and a stand-in for another
program holding a lock. Each is always stopped when the block ends."""

import contextlib
import re
import select
import subprocess

START_TIMEOUT = 30
STOP_TIMEOUT = 30


def _start(sb, argv):
    return subprocess.Popen(sb.command(argv),
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)


def _first_line(proc):
    """The process's first output line, or "" if none comes in time."""
    ready, _, _ = select.select([proc.stdout], [], [], START_TIMEOUT)
    return proc.stdout.readline() if ready else ""


def _stop(proc):
    proc.kill()
    proc.wait(timeout=STOP_TIMEOUT)
    proc.stdout.close()


@contextlib.contextmanager
def http_server(sb, directory):
    """python3's http.server inside the sandbox on a free port; yields the base URL.

    Always stopped, even when the test fails."""
    proc = _start(sb, ["python3", "-u", "-m", "http.server", "--bind", "127.0.0.1",
                       "--directory", directory, "0"])
    try:
        # "Serving HTTP on 127.0.0.1 port 43127 (http://127.0.0.1:43127/) ..."
        line = _first_line(proc)
        match = re.search(r"port (\d+)", line)
        if not match:
            raise RuntimeError(f"http.server did not start: {line!r}")
        yield f"http://127.0.0.1:{match.group(1)}"
    finally:
        _stop(proc)


@contextlib.contextmanager
def held_process(sb, script):
    """A python3 script running inside the sandbox until the block ends; it
    must print one line once it is ready."""
    proc = _start(sb, ["python3", "-u", "-c", script])
    try:
        if not _first_line(proc):
            raise RuntimeError("the held process did not get ready")
        yield proc
    finally:
        _stop(proc)
