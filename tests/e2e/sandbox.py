"""A throwaway RPM-based system for end-to-end tests.

    with Sandbox() as sb:
        sb.install_packages(pkgs["demo-1.0-1.noarch.rpm"])
        out = sb.sorvik("--some-mode", "demo", text=True)

A Sandbox is a private mount namespace whose / is an overlay of the
machine's / with its writable layer on a tmpfs.  Commands run inside as root
and may install packages, write /etc or /boot: every change lands in that
tmpfs and is gone once the sandbox is closed.  The host's rpm database and
/etc are never written.

One long-lived "holder" process keeps the namespace alive; every command
joins it with nsenter, so installed packages and files persist between the
commands of one sandbox.  Inside, the layout is that of an RPM-based system:
the rpm database is /var/lib/rpm (Debian's rpm would put it under ~), no
repositories are configured and dnf's configuration is empty.

Run as a script (see tests/sandbox/run) it executes one command in a fresh
sandbox.
"""

import ctypes
import io
import os
import select
import shutil
import signal
import subprocess
import sys
import tarfile
import unittest
import time
import weakref
from pathlib import Path

REPO_DIR = Path(__file__).resolve().parents[2]

# Commands inside see only this environment (plus what callers pass), so
# variables of the developer's shell or of ctest do not leak in.
CLEAN_ENV = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root", "LANG": "C.UTF-8"}

DEFAULT_TIMEOUT = 300


def sorvik_on_host():
    """The sorvik under test: $SORVIK_BIN, or <repo>/build/sorvik."""
    return os.environ.get("SORVIK_BIN") or str(REPO_DIR / "build" / "sorvik")


def sanitizer_build():
    """Whether the sorvik under test is the sanitizer build: its runtime
    reserves terabytes of address space, needs descriptors of its own, keeps
    freed memory in quarantine and runs many times slower, so resource
    limits, peak memory and the largest transactions would try the runtime
    rather than sorvik."""
    try:
        with open(sorvik_on_host(), "rb") as f:
            return b"libasan.so" in f.read()
    except OSError:
        return False
SETUP_TIMEOUT = 60
READY_MARKER = "sandbox-ready"
BASE_PACKAGE = "sandbox-base-1.0-1.noarch.rpm"

# Runs as the holder, already in its own mount namespace with every mount
# private, so nothing below propagates to the host.  The scratch tmpfs goes
# over /tmp of this namespace only: the host's /tmp is not written.
_SETUP_SCRIPT = r"""
set -euo pipefail
mount -t tmpfs sandbox-scratch /tmp
mkdir /tmp/upper /tmp/work /tmp/root
root=/tmp/root
mount -t overlay sandbox -o lowerdir=/,upperdir=/tmp/upper,workdir=/tmp/work "$root"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/run"
mount -t tmpfs tmpfs "$root/tmp"

mkdir -p "$root/etc/rpm"
echo '%_dbpath /var/lib/rpm' > "$root/etc/rpm/macros"
rm -rf "$root/var/lib/rpm" "$root/var/lib/dnf" "$root/var/cache/dnf" "$root/etc/yum.repos.d"
mkdir -p "$root/var/lib/rpm" "$root/var/lib/dnf" "$root/var/cache/dnf" "$root/etc/yum.repos.d"
if [ -d "$root/etc/dnf" ]; then find "$root/etc/dnf" -mindepth 1 ! -type d -delete; fi
chroot "$root" rpm --initdb

# Announce readiness only from inside the chroot: a command that joined
# earlier would run on the host's files.
exec chroot "$root" bash -c 'echo "$READY_MARKER"; exec sleep infinity'
"""


class SandboxError(RuntimeError):
    """The sandbox could not be set up (missing root, unshare, ...)."""


class CommandFailed(subprocess.CalledProcessError):
    """A checked command failed; the message carries its output."""

    def __str__(self):
        def show(data):
            if isinstance(data, bytes):
                data = data.decode("utf-8", "replace")
            return (data or "").rstrip() or "(empty)"

        return (
            f"{self.cmd!r} exited with {self.returncode}\n"
            f"--- stdout\n{show(self.stdout)}\n--- stderr\n{show(self.stderr)}"
        )


def check_host():
    """Raise SandboxError when this machine cannot run sandboxes."""
    if os.geteuid() != 0:
        raise SandboxError("the sandbox needs root (mount namespaces, overlayfs, chroot)")
    for tool in ("unshare", "nsenter", "chroot", "rpm"):
        if shutil.which(tool) is None:
            raise SandboxError(f"the sandbox needs '{tool}' on PATH")


def _die_with_parent():
    # A test runner that is killed must not leave a holder sleeping forever.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def processes_in_namespace_of(pid):
    """(pid, argv) of every process in the mount namespace of process pid,
    pid included: the one walk over /proc. argv is a list of bytes, empty
    when it cannot be read (a zombie); processes gone meanwhile are left out."""
    try:
        namespace = os.readlink(f"/proc/{pid}/ns/mnt")
    except OSError:
        return []
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{entry}/ns/mnt") != namespace:
                continue
        except OSError:
            continue  # gone meanwhile
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            argv = []
        found.append((int(entry), argv))
    return found


def _stop_holder(holder):
    """Kill everything still running in the holder's namespace, then the holder."""
    killed = []
    for pid, _ in processes_in_namespace_of(holder.pid):
        if pid == holder.pid:
            continue
        try:
            os.kill(pid, signal.SIGKILL)
            killed.append(pid)
        except OSError:
            pass  # gone meanwhile
    holder.kill()
    holder.wait()
    # SIGKILL is asynchronous; the sandbox is only gone once they are.
    deadline = time.monotonic() + 10
    while any(_alive(pid) for pid in killed) and time.monotonic() < deadline:
        time.sleep(0.01)


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Sandbox:
    def __init__(self, base_packages=True):
        """Start a fresh sandbox.

        base_packages installs sandbox-base, which provides /bin/sh and
        /bin/bash to rpm: a fresh database provides nothing, so packages
        with scriptlets could not be installed otherwise.
        """
        check_host()
        self._holder = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private",
             "bash", "-c", _SETUP_SCRIPT],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env={**CLEAN_ENV, "READY_MARKER": READY_MARKER},
            preexec_fn=_die_with_parent,
        )
        # Also stops the holder if a test forgets close(), at the latest on exit.
        self._finalizer = weakref.finalize(self, _stop_holder, self._holder)
        self._sorvik_path = None
        try:
            self._wait_ready()
            if base_packages:
                self.install_packages(_fixtures().build_packages()[BASE_PACKAGE])
        except BaseException:
            self.close()
            raise

    def _wait_ready(self):
        holder = self._holder
        ready, _, _ = select.select([holder.stdout], [], [], SETUP_TIMEOUT)
        line = holder.stdout.readline().decode() if ready else ""
        if line.strip() != READY_MARKER:
            if holder.poll() is None:
                holder.kill()
            err = holder.stderr.read().decode("utf-8", "replace")
            holder.wait()
            raise SandboxError(f"sandbox setup failed (exit {holder.returncode}): {err.strip()}")
        if os.path.samestat(os.stat(self.root), os.stat("/")):
            raise SandboxError("the holder is not inside its sandbox root")
        # The holder never writes again; do not keep its pipes open.
        holder.stdout.close()
        holder.stderr.close()

    def close(self):
        """Kill the holder and everything inside; the sandbox's files vanish."""
        self._finalizer()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def pid(self):
        return self._holder.pid

    @property
    def root(self):
        """The sandbox's / as seen from the host.

        Beware: absolute symlinks below it (e.g. /var/run -> /run) resolve
        against the host's /.  read_file/write_file resolve inside instead.
        """
        return f"/proc/{self.pid}/root"

    # --- commands -------------------------------------------------------

    def command(self, argv):
        """argv as a command line that runs it inside: the one way in (the
        sandbox's mount namespace, its root and its working directory), for
        run() and for whoever starts a process of their own with Popen."""
        return ["nsenter", "-t", str(self.pid), "-m", "-r", "-w", *[str(a) for a in argv]]

    def processes(self):
        """(pid, argv) of every process in the sandbox's mount namespace, the
        holder included; argv is a list of bytes, empty if it cannot be read."""
        return processes_in_namespace_of(self.pid)

    def run(self, argv, *, input=None, env=None, check=False, timeout=DEFAULT_TIMEOUT, text=False):
        """Run argv inside as root with cwd /; returns a CompletedProcess.

        env entries are added to CLEAN_ENV (a None value removes one).
        Output is captured as bytes, or as str with text=True.
        """
        if not self._finalizer.alive:
            raise SandboxError("the sandbox is closed")
        full_env = dict(CLEAN_ENV)
        for key, value in (env or {}).items():
            if value is None:
                full_env.pop(key, None)
            else:
                full_env[key] = value
        argv = [str(a) for a in argv]
        encoding = {"encoding": "utf-8", "errors": "replace"} if text else {}
        result = subprocess.run(
            self.command(argv),
            input=input, capture_output=True, env=full_env, timeout=timeout, **encoding,
        )
        result.args = argv
        if check and result.returncode != 0:
            raise CommandFailed(result.returncode, argv, result.stdout, result.stderr)
        return result

    def sh(self, script, **kw):
        """Run a bash script inside."""
        return self.run(["bash", "-c", script], **kw)

    def rpm(self, *args, check=True, **kw):
        return self.run(["rpm", *args], check=check, **kw)

    def sorvik(self, *args, **kw):
        """Run the sorvik under test: $SORVIK_BIN, or <repo>/build/sorvik."""
        return self.run([self.sorvik_path(), *args], **kw)

    def sorvik_path(self):
        """The sorvik binary's path inside the sandbox."""
        if self._sorvik_path is None:
            host_path = sorvik_on_host()
            if not os.path.isabs(host_path):
                raise SandboxError(f"SORVIK_BIN must be an absolute path, not {host_path!r}")
            if not os.path.isfile(host_path):
                raise SandboxError(f"{host_path} does not exist; build sorvik first")
            self._sorvik_path = host_path
            # The overlay shows the host's build tree at the same path, but
            # not what lies under /tmp or /run (fresh tmpfs inside). The
            # libdnf module sorvik loads lies beside the binary: copy it along.
            if not self.exists(host_path):
                inside_dir = "/usr/local/libexec/sorvik-under-test"
                self._sorvik_path = f"{inside_dir}/sorvik"
                self.copy_in(host_path, self._sorvik_path)
                module = os.path.join(os.path.dirname(host_path), "sorvik-dnf.so")
                if os.path.isfile(module):
                    self.copy_in(module, f"{inside_dir}/sorvik-dnf.so")
        return self._sorvik_path

    # --- what was written --------------------------------------------------

    # In the holder's namespace (outside the chroot): the overlay's writable
    # layer, the chroot's own tmpfs on /run and /tmp, and a mark beside them.
    _WRITABLE = {"/tmp/upper": "", "/tmp/root/run": "/run", "/tmp/root/tmp": "/tmp"}
    _MARK = "/tmp/sandbox-mark"

    def _outside(self, argv):
        return subprocess.run(["nsenter", "-t", str(self.pid), "-m", *argv],
                              capture_output=True, text=True, check=True, timeout=60).stdout

    def mark_time(self):
        """Marks now: written_since_mark() lists what is written after it.
        The sorvik under test is put in place first (copied in when the
        build tree is not visible inside, as under /tmp), so that its copy
        never counts as written by the run that follows."""
        self.sorvik_path()
        self._outside(["touch", self._MARK])
        time.sleep(0.05)  # later writes get a later time than the mark's, coarse as it is

    def written_since_mark(self):
        """Paths (as seen inside) created, changed or removed since
        mark_time(): anything written anywhere in the sandbox shows here."""
        listed = self._outside(["find", *self._WRITABLE, "-newer", self._MARK])
        paths = set()
        for line in listed.splitlines():
            for below, inside in self._WRITABLE.items():
                if line == below or line.startswith(below + "/"):
                    paths.add((inside + line[len(below):]) or "/")
                    break
        return paths

    # --- files (paths are inside the sandbox) -----------------------------

    def write_file(self, path, data, mode=None):
        """Write data (str or bytes) to path, creating parent directories."""
        if isinstance(data, str):
            data = data.encode()
        script = 'mkdir -p -- "$(dirname -- "$1")" && cat > "$1"'
        if mode is not None:
            script += f' && chmod {mode:o} -- "$1"'
        self.run(["bash", "-c", script, "write_file", path], input=data, check=True)

    def read_file(self, path):
        """The bytes of the file at path."""
        return self.run(["cat", "--", path], check=True).stdout

    def exists(self, path):
        """Whether path exists (a dangling symlink counts)."""
        return self.run(["bash", "-c", '[ -e "$1" ] || [ -L "$1" ]', "exists", path]).returncode == 0

    def copy_in(self, host_path, sandbox_path):
        """Copy a host file or directory tree to sandbox_path (the full destination)."""
        if os.path.isdir(host_path):
            buffer = io.BytesIO()
            with tarfile.open(fileobj=buffer, mode="w") as tar:
                tar.add(host_path, arcname=".")
            self.run(["bash", "-c", 'mkdir -p -- "$1" && tar -x -C "$1"', "copy_in", sandbox_path],
                     input=buffer.getvalue(), check=True)
        else:
            with open(host_path, "rb") as f:
                data = f.read()
            self.write_file(sandbox_path, data, mode=os.stat(host_path).st_mode & 0o7777)

    # --- packages and repositories ----------------------------------------

    def installed(self):
        """NVRAs of the installed packages, sandbox-base left out."""
        out = self.rpm("-qa", "--qf", "%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}\\n", text=True).stdout
        return {line for line in out.splitlines() if not line.startswith("sandbox-base-")}

    def installed_names(self):
        """Names of the installed packages, sorted, sandbox-base left out."""
        out = self.rpm("-qa", "--qf", "%{NAME}\\n", text=True).stdout.split()
        return sorted(name for name in out if name != "sandbox-base")

    def remove_installed(self):
        """Back to a database holding sandbox-base alone: every other package
        removed, whatever needs it, without running its scriptlets."""
        for nvra in self.installed():
            self.rpm("-e", "--nodeps", "--noscripts", nvra)

    def install_packages(self, *paths, nodeps=False):
        """Install host .rpm files with the real `rpm -i`."""
        inside = []
        for path in paths:
            dest = f"/var/tmp/sandbox-packages/{os.path.basename(path)}"
            self.copy_in(path, dest)
            inside.append(dest)
        return self.rpm("-i", *(["--nodeps"] if nodeps else []), *inside)

    def add_repo(self, repo_id, packages, *, gpgcheck=False, baseurl=None, enabled=True):
        """Make a createrepo_c repository of host .rpm files and configure it.

        Returns the repository's directory inside the sandbox.
        """
        repo_dir = f"/srv/repos/{repo_id}"
        self.run(["rm", "-rf", "--", repo_dir], check=True)
        self.run(["mkdir", "-p", "--", repo_dir], check=True)
        for path in packages:
            self.copy_in(path, f"{repo_dir}/{os.path.basename(path)}")
        self.run(["createrepo_c", "--quiet", repo_dir], check=True)
        self.write_file(
            f"/etc/yum.repos.d/{repo_id}.repo",
            f"[{repo_id}]\n"
            f"name={repo_id}\n"
            f"baseurl={baseurl or 'file://' + repo_dir}\n"
            f"enabled={int(enabled)}\n"
            f"gpgcheck={int(gpgcheck)}\n",
        )
        return repo_dir


class SandboxTestCase(unittest.TestCase):
    """Tests sharing one sandbox per class, as self.sb."""

    @classmethod
    def setUpClass(cls):
        cls.sb = Sandbox()

    @classmethod
    def tearDownClass(cls):
        cls.sb.close()


class FreshSandboxTestCase(unittest.TestCase):
    """Tests with a sandbox of their own, as self.sb: made when a test first
    uses it and readied by prepare(). A test whose cases each need a fresh
    one calls fresh_sandbox() before each case; the one in use is closed."""

    _current = None

    def prepare(self):
        """Ready a new self.sb: files and repositories every test needs."""

    @property
    def sb(self):
        if self._current is None:
            self._current = Sandbox()
            self.addCleanup(self._current.close)
            self.prepare()
        return self._current

    def fresh_sandbox(self):
        if self._current is not None:
            self._current.close()
            self._current = None
        return self.sb


def _fixtures():
    # Imported late: fixtures builds its packages in a Sandbox of its own.
    if __package__:
        from . import fixtures
    else:
        import fixtures
    return fixtures


def main(argv):
    """tests/sandbox/run [--no-base] CMD ARGS...: CMD in a fresh sandbox."""
    base = True
    if argv[:1] == ["--no-base"]:
        base, argv = False, argv[1:]
    if not argv or argv[0] in ("-h", "--help"):
        print("usage: tests/sandbox/run [--no-base] CMD ARGS...\n"
              "Runs CMD as root in a fresh throwaway sandbox (an overlay of / whose\n"
              "changes vanish afterwards). --no-base skips installing sandbox-base.",
              file=sys.stderr)
        return 2
    try:
        with Sandbox(base_packages=base) as sb:
            # Interactive: the terminal is passed through, nothing captured.
            env = {**CLEAN_ENV, "TERM": os.environ.get("TERM", "dumb")}
            return subprocess.run(sb.command(argv),
                                  env=env).returncode
    except SandboxError as e:
        print(f"sandbox: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
