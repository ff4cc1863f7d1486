"""Reading sorvik's previews in tests: the state a preview must leave as it
found, and what the real modes then do in the same state: a preview without
problems is followed by a run that does what it listed, and a preview with
problems by a run that fails for them. (The preview's own line is read, its
schema and key order checked, by the seam: runs.py, answers.py.)"""

import re

from events_check import of_type
from runs import run_mode
from sandbox import FreshSandboxTestCase

INCOMING = {"install", "upgrade", "downgrade", "reinstall"}
# The word install announces each action by (docs/output.md, install step 10).
WORDS = {"install": "Installing", "upgrade": "Upgrading", "downgrade": "Downgrading",
         "reinstall": "Reinstalling", "remove": "Removing", "obsoleted": "Obsoleting"}
TRANSACTION_LINE = re.compile(
    r"^(Installing|Upgrading|Downgrading|Reinstalling|Removing|Obsoleting|Cleaning up) "
    r"(\S+) \((\d+)/(\d+)\)$")
# What rpm -q writes for a package: its NEVRA as the previews write it
# (an epoch of 0 is left out, as the package-management library does).
NEVRA_FORMAT = "%{NAME}-%|EPOCH?{%{EPOCH}:}:{}|%{VERSION}-%{RELEASE}.%{ARCH}\\n"

# What a preview may write: sorvik's cache (and the directories that hold
# it), the rpm database's shared-memory index, which every reader of the
# database writes (rpm -q too), and /run, where the package-management
# library takes its metadata lock while it fetches and removes it again.
CACHE = "/var/cache/sorvik"
READERS_WRITE = {"/", "/var", "/var/cache", "/var/lib/rpm/rpmdb.sqlite-shm", "/run"}


def state(sb):
    """What a preview must leave as it found: the database, downloaded
    packages, libdnf's lock file, and rpm's lock free to take."""
    return {
        "installed": sorted(sb.installed()),
        "database": sb.sh("md5sum /var/lib/rpm/rpmdb.sqlite", text=True).stdout,
        "downloads": sb.sh("find /var/cache/sorvik -path '*/packages/*' 2>/dev/null | sort",
                           text=True).stdout,
        "library lock": sb.exists("/run/dnf-rpmdb.lock"),
        "rpm lock free": sb.run(["python3", "-c",
                                 "import fcntl\n"
                                 "f = open('/var/lib/rpm/.rpm.lock', 'a')\n"
                                 "fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"]).returncode == 0,
    }


def installed_nevras(sb):
    """NEVRA of every installed package (epochs told apart), sandbox-base left out."""
    out = sb.rpm("-qa", "--qf", NEVRA_FORMAT, text=True).stdout
    nevras = {line.replace("-0:", "-", 1) for line in out.splitlines()}
    return {n for n in nevras if not n.startswith(("sandbox-base-", "gpg-pubkey-"))}


def problem_texts(problems):
    """The texts of a preview's problems, in order."""
    return [problem["text"] for problem in problems]


def problem_lines(problems):
    """Each line of each problem: what install's message must hold."""
    return [line for text in problem_texts(problems) for line in text.splitlines() if line]


def has_problem(problems, kind, words):
    """Whether a problem of `kind` holds `words` in its text."""
    return any(p["kind"] == kind and words in p["text"] for p in problems)


class PreviewCase(FreshSandboxTestCase):
    RUN_TIMEOUT = 120  # seconds for each run of sorvik

    def run_mode(self, mode, **kw):
        """A mode run to its end in self.sb and checked (runs.run_mode)."""
        kw.setdefault("timeout", self.RUN_TIMEOUT)
        return run_mode(self.sb, mode, **kw)

    def run_preview(self, mode, operand, *extra):
        """Runs a preview mode: one JSON line of its documented form (the
        seam reads it), nothing on standard error, and nothing written
        outside sorvik's cache."""
        before = state(self.sb)
        self.sb.mark_time()
        run = self.run_mode(mode, pkgname=operand, extra=extra)
        written = {p for p in self.sb.written_since_mark()
                   if p not in READERS_WRITE and p != CACHE and not p.startswith(CACHE + "/")}
        self.assertEqual(written, set(), "the preview wrote outside sorvik's cache")
        self.assertEqual(run.stderr, "")
        self.assertEqual(state(self.sb), before, "the preview changed the system")
        return run.answer

    def preview_install(self, path, *extra):
        return self.run_preview("previewInstall", path, *extra)

    def preview_uninstall(self, name):
        return self.run_preview("previewUninstall", name)

    def install_and_compare(self, path, preview):
        """Runs install in the state the preview saw. Without problems: the
        packages it changed are the preview's actions, announced in the
        preview's order with the preview's words. With problems: it fails,
        changes nothing, and its message holds every problem. A preview of
        the direct installation is compared as rpminstallrpm's."""
        if preview["isRepoError"]:
            return self.direct_install_and_compare(path, preview, "install").stdout
        before = installed_nevras(self.sb)
        run = self.install_with_events(path)
        out, events, lines = run.stdout, run.events, run.lines
        after = installed_nevras(self.sb)
        if preview["problems"]:
            self.assertIn(lines[-1], ("failed", "load error"), out)
            self.assertEqual(after, before, out)
            for line in problem_lines(preview["problems"]):
                self.assertIn(line, out)
            # The run's problem events are the preview's problems, of the
            # same kinds, whatever stage found them.
            self.assertEqual([(p["kind"], p["text"]) for p in of_type(events, "problem")],
                             [(p["kind"], p["text"]) for p in preview["problems"]], out)
            return out
        self.assertEqual(lines[-1], "success", out)
        incoming = {a["nevra"] for a in preview["actions"] if a["action"] in INCOMING}
        outgoing = {a["nevra"] for a in preview["actions"] if a["action"] not in INCOMING}
        outgoing |= {old for a in preview["actions"] for old in a["replaces"]}
        self.assertEqual(after - before, incoming, out)
        self.assertEqual(before - after, outgoing, out)
        listed = [(WORDS[a["action"]], a["nevra"]) for a in preview["actions"]]
        announced = [(m.group(1), m.group(2)) for m in map(TRANSACTION_LINE.match, lines) if m]
        expected = set(listed)
        self.assertEqual([a for a in announced if a in expected], listed, out)
        # The old versions that upgrades replace are cleaned up, and counted.
        cleaned = {n for w, n in announced if w == "Cleaning up"}
        self.assertEqual(cleaned, {old for a in preview["actions"] for old in a["replaces"]
                                   if a["action"] in ("upgrade", "downgrade")}, out)
        if announced:
            self.assertEqual(int(TRANSACTION_LINE.match(lines[-2]).group(4)), len(announced))
        return out

    def install_with_events(self, path):
        """Runs install with an event channel: the Run, its events checked."""
        return self.run_mode("install", pkgname=path, events=True)

    def direct_install_and_compare(self, path, preview, mode="rpminstallrpm"):
        """Runs rpminstallrpm (or install that falls back to it) in the state
        the direct preview saw: without problems it installs the file; with
        problems rpm refuses it for them (a file already installed is a
        success that changes nothing)."""
        before = installed_nevras(self.sb)
        run = self.run_mode(mode, pkgname=path)
        after = installed_nevras(self.sb)
        verdict = run.verdict
        if not preview["problems"]:
            self.assertEqual(verdict, "install success", run.stdout)
            self.assertEqual(after - before, {preview["package"]}, run.stdout)
            return run
        self.assertEqual(after, before, run.stdout)
        for line in problem_lines(preview["problems"]):
            self.assertIn(line, run.stderr)
        already = all(p["kind"] == "already-installed" for p in preview["problems"])
        self.assertEqual(verdict, "install success" if already else "install failed",
                         run.stdout)
        return run

    def uninstall_and_compare(self, name, preview):
        """Runs uninstallPkg in the state the removal preview saw: with
        nothing required and no problem it removes what was listed; with a
        protected package it refuses before rpm runs, in the preview's
        words; else rpm refuses, for the reasons listed."""
        before = installed_nevras(self.sb)
        database = self.sb.rpm("-qa", text=True).stdout  # the signing keys too
        run = self.run_mode("uninstallPkg", pkgname=name)
        after = installed_nevras(self.sb)
        verdict = run.all_lines[-1]
        protected = [p["text"] for p in preview["problems"] if p["kind"] == "protected"]
        if protected:
            # sorvik's own lines alone: rpm, which writes to standard error
            # on every run here, never ran.
            self.assertEqual(run.all_lines,
                             [f"uninstalling {name}", *protected, "uninstall failed"])
            self.assertEqual(run.stderr, "")
            self.assertEqual(problem_texts(preview["problems"]), protected)
            self.assertEqual(self.sb.rpm("-qa", text=True).stdout, database)
        elif preview["requiredBy"] or preview["problems"]:
            self.assertEqual(verdict, "uninstall failed", run.stdout)
            self.assertEqual(after, before)
            # rpm writes the first line of a problem as an error, the rest
            # (the packages named) to standard output.
            for line in problem_lines(preview["problems"]):
                self.assertIn(line, run.stderr + run.stdout)
            for needed in preview["requiredBy"]:
                self.assertIn(needed["capability"], run.stderr)
                self.assertIn(needed["nevra"], run.stderr)
        else:
            self.assertEqual(verdict, "uninstall success", run.stdout)
            self.assertEqual(before - after, set(preview["installed"]))
        return run


# A key for signing test packages: made with gpg in the sandbox.
KEY_PARAMS = """\
%no-protection
Key-Type: RSA
Key-Length: 2048
Name-Real: {name}
Name-Email: {email}
Expire-Date: 0
%commit
"""
EMAIL = "preview@example.invalid"


def make_signing_key(sb, email=EMAIL, name="Preview Test", path="/root/key.asc"):
    """Makes a key in the sandbox's gpg and exports it to `path`; its 64-bit
    id in lower-case hex."""
    sb.write_file("/root/key.params", KEY_PARAMS.format(name=name, email=email))
    sb.run(["gpg", "--batch", "--gen-key", "/root/key.params"], check=True)
    sb.sh(f"gpg --export --armor {email} > {path}", check=True)
    return key_listing(sb, email)[0]


def key_listing(sb, email=EMAIL):
    """(64-bit id, fingerprint) of the key, lower-case hex, as gpg lists it."""
    listing = sb.run(["gpg", "--with-colons", "--fingerprint", email],
                     check=True, text=True).stdout.splitlines()
    fields = [line.split(":") for line in listing]
    key_id = next(f[4] for f in fields if f[0] == "pub").lower()
    fingerprint = next(f[9] for f in fields if f[0] == "fpr").lower()
    return key_id, fingerprint


def sign(sb, path, email=EMAIL):
    """Signs the package file in place with the key of make_signing_key."""
    sb.run(["rpmsign", "--addsign", "--define", "__gpg /usr/bin/gpg",
            "--define", f"_gpg_name {email}", path], check=True)


def signature_data_offset(data, tag=268):
    """Offset of the RSA header signature's bytes in a package file."""
    start = 96  # after the lead
    assert data[start:start + 3] == b"\x8e\xad\xe8", "no signature header"
    count = int.from_bytes(data[start + 8:start + 12], "big")
    store = start + 16 + 16 * count
    for i in range(count):
        entry = data[start + 16 + 16 * i:start + 32 + 16 * i]
        if int.from_bytes(entry[:4], "big") == tag:
            return store + int.from_bytes(entry[8:12], "big"), int.from_bytes(entry[12:], "big")
    raise AssertionError("no RSA header signature")


def altered(sb, path, to, where):
    """Copies the package file with one byte changed: "payload" (near its
    end) or "header" (the case of a letter of its name in the header, whose
    layout stays whole)."""
    data = bytearray(sb.read_file(path))
    if where == "payload":
        data[-10] ^= 0xFF
    else:
        name = data[10:76].split(b"\0")[0].split(b"-")[0]  # the lead's name
        data[data.index(name, 96)] ^= 0x20
    sb.write_file(to, bytes(data))
    return to
