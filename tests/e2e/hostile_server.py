"""An http server for repositories that misbehave, run inside a sandbox.

    with hostile_server(sb, "/srv/repos", "stall") as server:
        sb.add_repo("web", [...], baseurl=f"{server.url}/web")
        ...
        server.next_event(timeout=30)  # -> "stalled /web/protobase-1.0-1.noarch.rpm"

It serves a directory on 127.0.0.1 like python3's http.server, except for
the target files (package files, or repomd.xml), which it serves as the
behaviour says:

  plain  as they are;
  cut    the full Content-Length announced, half the body sent, then the
         connection closed;
  stall  the full Content-Length announced, the first KiB sent, then
         nothing more until the server is stopped;
  flood  no Content-Length, the file and then zero bytes without pause,
         up to FLOOD_LIMIT bytes per request;
  slow   whole and correct, but at THROTTLE_RATE bytes a second per
         request, as a distant mirror would;
  spread as it is, but spread over SPREAD_SECONDS, so a test can act while
         the download runs;
  silent the request read, then no answer at all until the server is
         stopped;
  delay  whole and correct, but each answer held back DELAY_SECONDS (or
         the seconds given as "delay=S"), as a distant server's round trip.

Each hostile request is reported as one line ("cut PATH", "stalled PATH",
"flooded PATH BYTES" with the bytes the client took, "sent PATH" once a
slow transfer ends, "spread PATH" as a spread body starts, "silent PATH", "delayed PATH N" with N
the target requests then in flight, this one included). The server is always
stopped when the block ends.

Run as a script (inside the sandbox) it is the server itself:
    python3 hostile_server.py DIRECTORY BEHAVIOUR TARGET_SUFFIX
"""

import contextlib
import os
import select
import subprocess
import sys
import time

START_TIMEOUT = 30
STOP_TIMEOUT = 30
FLOOD_LIMIT = 256 * 2**20
STALL_LIMIT = 600  # seconds; the test stops the server long before
THROTTLE_RATE = 768 * 1024
THROTTLE_CHUNK = 32 * 1024
SPREAD_SECONDS = 4
DELAY_SECONDS = 0.05


@contextlib.contextmanager
def hostile_server(sb, directory, behaviour, target=".rpm"):
    with open(__file__) as f:
        source = f.read()
    proc = subprocess.Popen(
        sb.command(["python3", "-u", "-c", source, directory, behaviour, target]),
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        server = _Server(proc)
        server.url = server.next_event(START_TIMEOUT)
        if not server.url.startswith("http://"):
            raise RuntimeError(f"the server did not start: {server.url!r}")
        yield server
    finally:
        proc.kill()
        proc.wait(timeout=STOP_TIMEOUT)
        proc.stdout.close()


class _Server:
    def __init__(self, proc):
        self._proc = proc
        self._pending = b""  # read, not yet returned: lines come several at once
        self.url = None

    def next_event(self, timeout):
        """The server's next line, or "" if none comes in time."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self._pending:
            ready, _, _ = select.select([self._proc.stdout], [], [],
                                        max(0, deadline - time.monotonic()))
            chunk = os.read(self._proc.stdout.fileno(), 4096) if ready else b""
            if not chunk:
                return ""
            self._pending += chunk
        line, _, self._pending = self._pending.partition(b"\n")
        return line.decode().strip()


def _serve(directory, behaviour, target):
    import functools
    import http.server
    import threading

    hold = DELAY_SECONDS
    if behaviour.startswith("delay="):
        behaviour, hold = "delay", float(behaviour.split("=", 1)[1])
    in_flight = [0]
    counting = threading.Lock()

    class Handler(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            path = self.translate_path(self.path)
            if behaviour == "plain" or not path.endswith(target) or not os.path.isfile(path):
                return super().do_GET()
            if behaviour == "delay":
                with counting:
                    in_flight[0] += 1
                    print(f"delayed {self.path} {in_flight[0]}", flush=True)
                try:
                    time.sleep(hold)
                    return super().do_GET()
                finally:
                    with counting:
                        in_flight[0] -= 1
            if behaviour == "silent":
                print(f"silent {self.path}", flush=True)
                time.sleep(STALL_LIMIT)
                return
            with open(path, "rb") as f:
                data = f.read()
            self.close_connection = True
            self.send_response(200)
            if behaviour == "flood":
                self.end_headers()
                sent = 0
                try:
                    self.wfile.write(data)
                    sent = len(data)
                    chunk = bytes(65536)
                    while sent < FLOOD_LIMIT:
                        self.wfile.write(chunk)
                        sent += len(chunk)
                    self.wfile.flush()
                except OSError:
                    pass  # the client gave up
                print(f"flooded {self.path} {sent}", flush=True)
                return
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if behaviour == "cut":
                self.wfile.write(data[:len(data) // 2])
                self.wfile.flush()
                print(f"cut {self.path}", flush=True)
            elif behaviour == "slow":
                try:
                    for start in range(0, len(data), THROTTLE_CHUNK):
                        self.wfile.write(data[start:start + THROTTLE_CHUNK])
                        self.wfile.flush()
                        time.sleep(THROTTLE_CHUNK / THROTTLE_RATE)
                except OSError:
                    pass  # the client gave up
                print(f"sent {self.path}", flush=True)
            elif behaviour == "spread":
                print(f"spread {self.path}", flush=True)
                pieces = 16
                step = -(-len(data) // pieces)
                for start in range(0, len(data), step):
                    time.sleep(SPREAD_SECONDS / pieces)
                    self.wfile.write(data[start:start + step])
                    self.wfile.flush()
            elif behaviour == "stall":
                self.wfile.write(data[:1024])
                self.wfile.flush()
                print(f"stalled {self.path}", flush=True)
                time.sleep(STALL_LIMIT)

    class Server(http.server.ThreadingHTTPServer):
        # A real server's listen queue (nginx's is 511). Python's default of
        # 5 drops connections when ten arrive at once, and the client then
        # waits for its own retransmission: a local stall no mirror has.
        request_queue_size = 128
        daemon_threads = True

    server = Server(("127.0.0.1", 0), functools.partial(Handler, directory=directory))
    print(f"http://127.0.0.1:{server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    _serve(*sys.argv[1:4])
