"""Processes that end-to-end tests run inside a sandbox for the length of a
block: a local http server for repositories (also over TLS with a
certificate signed by itself), a forwarding proxy that logs what it passes
on, and a stand-in for another program holding a lock. Each is always
stopped when the block ends."""

import contextlib
import os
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


_HTTPS_SERVER = r"""
import functools, http.server, ssl, sys
directory, cert, key, client_ca = sys.argv[1:5]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=directory)
handler.log_message = lambda *args: None
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
if client_ca:
    context.verify_mode = ssl.CERT_REQUIRED
    context.load_verify_locations(client_ca)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(f"https://127.0.0.1:{server.server_address[1]}", flush=True)
server.serve_forever()
"""


def self_signed_certificate(sb, directory="/root/tls"):
    """A certificate for 127.0.0.1 signed by itself, made with openssl inside
    the sandbox; its (certificate, key) paths there."""
    cert, key = f"{directory}/cert.pem", f"{directory}/key.pem"
    sb.run(["mkdir", "-p", directory], check=True)
    sb.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
            "-keyout", key, "-out", cert], check=True)
    return cert, key


@contextlib.contextmanager
def https_server(sb, directory, cert, key, client_ca=None):
    """python3's http.server over TLS with the given certificate, inside the
    sandbox on a free port; yields the base URL. With `client_ca`, it
    serves only clients with a certificate that one signed. Always stopped."""
    proc = _start(sb, ["python3", "-u", "-c", _HTTPS_SERVER, directory, cert, key,
                       client_ca or ""])
    try:
        line = _first_line(proc).strip()
        if not line.startswith("https://"):
            raise RuntimeError(f"the https server did not start: {line!r}")
        yield line
    finally:
        _stop(proc)


_PROXY = r"""
import base64, http.server, select, socket, sys, urllib.request
credentials = sys.argv[1] if len(sys.argv) > 1 else ""
# Straight to the server, whatever proxy the environment names.
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

class Proxy(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def allowed(self):
        if not credentials:
            return True
        wanted = "Basic " + base64.b64encode(credentials.encode()).decode()
        if self.headers.get("Proxy-Authorization") == wanted:
            return True
        print(f"refused {self.command} {self.path}", flush=True)
        self.send_response(407)
        self.send_header("Proxy-Authenticate", 'Basic realm="test"')
        self.send_header("Content-Length", "0")
        self.end_headers()
        return False

    def do_GET(self):
        if not self.allowed():
            return
        print(f"GET {self.path}", flush=True)
        try:
            with opener.open(self.path, timeout=30) as answer:
                body = answer.read()
                self.send_response(answer.status)
        except urllib.error.HTTPError as error:
            body = error.read()
            self.send_response(error.code)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_CONNECT(self):
        if not self.allowed():
            return
        print(f"CONNECT {self.path}", flush=True)
        host, port = self.path.rsplit(":", 1)
        upstream = socket.create_connection((host, int(port)), timeout=30)
        self.send_response(200)
        self.end_headers()
        sockets = [self.connection, upstream]
        while True:
            readable, _, _ = select.select(sockets, [], [], 30)
            if not readable:
                break
            for s in readable:
                data = s.recv(65536)
                if not data:
                    upstream.close()
                    return
                (upstream if s is self.connection else self.connection).sendall(data)

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Proxy)
print(f"http://127.0.0.1:{server.server_address[1]}", flush=True)
server.serve_forever()
"""


class _ProxyLog:
    def __init__(self, proc):
        self._fd = proc.stdout.fileno()
        self._pending = b""

    def requests(self, settle=0.5):
        """The requests the proxy has passed on since the last call ("GET
        URL", "CONNECT HOST:PORT", "refused ..."), read until nothing has come
        for `settle` seconds."""
        while select.select([self._fd], [], [], settle)[0]:
            chunk = os.read(self._fd, 65536)
            if not chunk:
                break
            self._pending += chunk
        *lines, self._pending = self._pending.split(b"\n")
        return [line.decode().strip() for line in lines]


@contextlib.contextmanager
def forwarding_proxy(sb, credentials=""):
    """A small forwarding proxy inside the sandbox on a free port (GET of
    absolute URLs, CONNECT tunnels for https), that requires `credentials`
    ("user:password", Basic) when given; yields (its URL, its log)."""
    proc = _start(sb, ["python3", "-u", "-c", _PROXY, credentials])
    try:
        # Its first line alone: what follows is the log's.
        ready, _, _ = select.select([proc.stdout], [], [], START_TIMEOUT)
        line = os.read(proc.stdout.fileno(), 200).decode().strip() if ready else ""
        if not line.startswith("http://"):
            raise RuntimeError(f"the proxy did not start: {line!r}")
        yield line, _ProxyLog(proc)
    finally:
        _stop(proc)
