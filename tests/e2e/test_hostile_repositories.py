"""Repositories made hostile or broken, for the modes that use them: damaged
metadata, packages whose download is damaged or not of the promised size,
servers that cut, stall or flood a download, and a metadata cache on a full
filesystem.

Each run ends in its mode's own failure text: install in the error block
ending in "failed", or, when the repositories cannot be loaded at all, in
the direct installation's lines; getMultiInfo in one whole report. Nothing
is half installed, the rpm database still passes rpm -qa and
rpmdb --verifydb, and once the repository is sound again a new run installs.

The local file is needsbase, whose dependency protobase only the repository
supplies, served over http://127.0.0.1.
"""

import gzip
import hashlib
import os
import re
import time
import unittest
import zlib

import outcomes
from events_check import of_type
from fixtures import build_noarch
from hostile_server import FLOOD_LIMIT, hostile_server
from local_processes import http_server
from packages import DEMO1, DEMO2, NEEDSBASE, NEEDSFILE, PACKAGES, PROTOBASE
from runs import run_mode
from sandbox import FreshSandboxTestCase, sanitizer_build

REPO = "/srv/repos/web"
PACKAGE_FILE = f"{REPO}/protobase-1.0-1.noarch.rpm"
LOCAL_FILE = "/root/needsbase.rpm"
CACHE = "/var/cache/sorvik"
RUN_TIMEOUT = 120
# A bound on a preview or report whose server never answers: far below the
# two minutes libdnf's own timeouts would take (a limit, not a measurement).
BRIEF_TIMEOUT = 60
BOMB_TIMEOUT = 400


# --- damaging a repository (host side, through the sandbox's files) -------------

def metadata_record(sb, kind):
    """(repomd.xml text, the <data> record of kind, its file's path)."""
    repomd = sb.read_file(f"{REPO}/repodata/repomd.xml").decode()
    record = re.search(rf'<data type="{kind}">.*?</data>', repomd, re.S).group(0)
    href = re.search(r'href="([^"]+)"', record).group(1)
    return repomd, record, f"{REPO}/{href}"


def replace_metadata(sb, kind, content):
    """Writes content as the (gzipped) metadata file of kind, with sizes and
    checksums in repomd.xml made to match: the damage is in the content only."""
    repomd, record, path = metadata_record(sb, kind)
    packed = gzip.compress(content)
    sb.write_file(path, packed)
    new = re.sub(r'(<checksum type="sha256">)[0-9a-f]+',
                 lambda m: m.group(1) + hashlib.sha256(packed).hexdigest(), record)
    new = re.sub(r'(<open-checksum type="sha256">)[0-9a-f]+',
                 lambda m: m.group(1) + hashlib.sha256(content).hexdigest(), new)
    new = re.sub(r"<size>\d+", f"<size>{len(packed)}", new)
    new = re.sub(r"<open-size>\d+", f"<open-size>{len(content)}", new)
    sb.write_file(f"{REPO}/repodata/repomd.xml", repomd.replace(record, new))


def replace_metadata_streamed(sb, kind, pieces):
    """As replace_metadata, for content too large to hold: the pieces are
    compressed as they come."""
    repomd, record, path = metadata_record(sb, kind)
    packer = zlib.compressobj(1, zlib.DEFLATED, 31)  # gzip framing
    open_digest, open_size, packed = hashlib.sha256(), 0, []
    for piece in pieces:
        open_digest.update(piece)
        open_size += len(piece)
        packed.append(packer.compress(piece))
    packed.append(packer.flush())
    data = b"".join(packed)
    sb.write_file(path, data)
    new = re.sub(r'(<checksum type="sha256">)[0-9a-f]+',
                 lambda m: m.group(1) + hashlib.sha256(data).hexdigest(), record)
    new = re.sub(r'(<open-checksum type="sha256">)[0-9a-f]+',
                 lambda m: m.group(1) + open_digest.hexdigest(), new)
    new = re.sub(r"<size>\d+", f"<size>{len(data)}", new)
    new = re.sub(r"<open-size>\d+", f"<open-size>{open_size}", new)
    sb.write_file(f"{REPO}/repodata/repomd.xml", repomd.replace(record, new))


def edit_primary(sb, edit):
    """Rewrites primary.xml through edit(text), checksums made to match."""
    _, _, path = metadata_record(sb, "primary")
    text = gzip.decompress(sb.read_file(path)).decode()
    edited = edit(text)
    assert edited != text, "the edit changed nothing"
    replace_metadata(sb, "primary", edited.encode())


def flip_byte(sb, path, offset):
    data = bytearray(sb.read_file(path))
    data[offset] ^= 0xFF
    sb.write_file(path, bytes(data))


class RepositoryTest(FreshSandboxTestCase):
    """A fresh sandbox per test: the local file, and the repository at REPO."""

    def prepare(self):
        self.sb.copy_in(NEEDSBASE, LOCAL_FILE)

    def add_repo(self, url, extra_conf=""):
        self.sb.add_repo("web", [PROTOBASE], baseurl=f"{url}/web")
        if extra_conf:
            self.sb.sh(f"echo '{extra_conf}' >> /etc/yum.repos.d/web.repo", check=True)

    def install(self, timeout=RUN_TIMEOUT):
        """install of the local file: its program lines."""
        return run_mode(self.sb, "install", pkgname=LOCAL_FILE, timeout=timeout).lines

    def report(self, timeout=RUN_TIMEOUT):
        """getMultiInfo of the local file: its entries."""
        return run_mode(self.sb, "getMultiInfo", pkgs=[LOCAL_FILE], timeout=timeout).answer

    def preview(self, timeout=BRIEF_TIMEOUT):
        """previewInstall of the local file: the preview."""
        return run_mode(self.sb, "previewInstall", pkgname=LOCAL_FILE, timeout=timeout).answer

    def assert_nothing_installed(self):
        self.assertEqual(outcomes.installed_names(self.sb), [])
        self.assertFalse(self.sb.exists("/usr/share/protobase/marker"))
        outcomes.check_database(self.sb)

    def assert_installs_once_sound(self):
        """The repository made sound again (and served plainly): a new run
        installs, whatever the failed one left in the cache."""
        with http_server(self.sb, "/srv/repos") as url:
            self.add_repo(url)
            lines = self.install()
        self.assertEqual(lines[-1], "success", lines)
        self.assertEqual(outcomes.installed_names(self.sb), ["needsbase", "protobase"])
        outcomes.check_whole(self.sb, "protobase")
        outcomes.check_database(self.sb)


class BrokenMetadata(RepositoryTest):
    """Metadata that cannot be loaded: the repositories are unusable, so
    install hands the file to the rpm program (which cannot supply the
    dependency) and getMultiInfo gives the header-based report."""

    CASES = {
        "repomd.xml is not XML":
            lambda sb: sb.write_file(f"{REPO}/repodata/repomd.xml", "not xml\n"),
        "repomd.xml cut short":
            lambda sb: sb.sh(f"truncate -s 700 {REPO}/repodata/repomd.xml", check=True),
        "primary damaged, so its checksum fails":
            lambda sb: flip_byte(sb, metadata_record(sb, "primary")[2], 100),
        "primary missing":
            lambda sb: sb.run(["rm", metadata_record(sb, "primary")[2]], check=True),
        "primary not XML, checksums matching":
            lambda sb: replace_metadata(sb, "primary", b"<metadata this is not xml"),
        "primary cut short, checksums matching":
            lambda sb: edit_primary(sb, lambda text: text[:len(text) // 2]),
        "primary empty, checksums matching":
            lambda sb: replace_metadata(sb, "primary", b""),
    }

    def test_each_ends_in_the_fallback(self):
        for label, damage in self.CASES.items():
            with self.subTest(label):
                self.fresh_sandbox()
                with http_server(self.sb, "/srv/repos") as url:
                    self.add_repo(url)
                    damage(self.sb)
                    self.assertEqual(self.install(),
                                     [f"installing {LOCAL_FILE}", outcomes.DIRECT_INSTALL_FAILED])
                    entries = self.report()
                self.assertEqual([(e["name"], e.get("isRepoError")) for e in entries],
                                 [("needsbase", True)])
                self.assert_nothing_installed()
                self.assert_installs_once_sound()


class BrokenDownloads(RepositoryTest):
    """Metadata that loads, but a package download that goes wrong: the
    error block, with the library's reason."""

    def check_download_fails(self, behaviour, message_part, damage=None, extra_conf="",
                             recovers=True):
        with hostile_server(self.sb, "/srv/repos", behaviour) as server:
            self.add_repo(server.url, extra_conf)
            if damage:
                damage(self.sb)
            run = run_mode(self.sb, "install", pkgname=LOCAL_FILE, events=True,
                           timeout=RUN_TIMEOUT)
        lines = run.lines
        # Only documented lines before the block: the front end reads them.
        outcomes.check_install_lines(lines)
        self.assertIn("===== deal dependency =====", lines)
        self.assertIn(message_part, outcomes.error_block(lines, transaction=False))
        problems = of_type(run.events, "problem")
        self.assertEqual([(p["stage"], p["kind"]) for p in problems],
                         [("download", "download-failed")])
        self.assert_nothing_installed()
        if recovers:
            self.assert_installs_once_sound()

    def test_damaged_or_wrongly_sized_package(self):
        size = os.path.getsize(PROTOBASE)
        # When the metadata itself is wrong, a later run uses it as cached
        # until it expires (metadata_expire, 48 h unless the repository
        # says otherwise), as dnf does: no recovery is expected before.
        cases = {
            # label: (damage, part of the message, whether a sound repository
            # installs at once afterwards)
            "a byte flipped": (lambda sb: flip_byte(sb, PACKAGE_FILE, size // 2),
                               "checksum doesn't match", True),
            "shorter than promised": (
                lambda sb: sb.sh(f"truncate -s {size - 100} {PACKAGE_FILE}", check=True),
                "Inconsistent server data", True),
            "longer than promised": (
                lambda sb: sb.sh(f"echo trailing >> {PACKAGE_FILE}", check=True),
                "Inconsistent server data", True),
            "missing": (lambda sb: sb.run(["rm", PACKAGE_FILE], check=True), "404", True),
            "metadata promising another size": (
                lambda sb: edit_primary(sb, lambda t: re.sub(r'<size package="\d+"',
                                                             '<size package="4000"', t)),
                "Inconsistent server data", False),
            "metadata promising another checksum": (
                lambda sb: edit_primary(sb, lambda t: re.sub(
                    r'(<checksum type="sha256" pkgid="YES">)[0-9a-f]+',
                    lambda m: m.group(1) + "0" * 64, t)),
                "checksum doesn't match", False),
        }
        for label, (damage, message_part, recovers) in cases.items():
            with self.subTest(label):
                self.fresh_sandbox()
                self.check_download_fails("plain", message_part, damage, recovers=recovers)

    def test_server_closing_the_connection_mid_body(self):
        self.check_download_fails("cut", "Transferred a partial file")

    def test_server_stalling_mid_body(self):
        # librepo gives up on a transfer slower than minrate (1000 B/s) for
        # `timeout` seconds, and tries each mirror a few times: with the
        # default timeout of 30 s a stalled server ends the run after about
        # 2 1/4 minutes. The repository's own timeout=2 keeps this short.
        self.check_download_fails("stall", "Operation too slow", extra_conf="timeout=2")

    def test_flood_is_cut_off_near_the_promised_size(self):
        # No Content-Length, and far more bytes than the metadata promises
        # (repomd.xml has no promised size: it may grow to a few MiB). The
        # download library would write it all to the cache; sorvik stops the
        # transfer once the file passes its limit, within what arrives in a
        # few milliseconds. A package's flood ends in the error block; a
        # metadata file's leaves the repositories unusable.
        unusable = [f"installing {LOCAL_FILE}", outcomes.DIRECT_INSTALL_FAILED]
        cases = {
            # target suffix: the end of install's output
            ".rpm": ["Download of protobase-1.0-1.noarch stopped: the server sent more than the "
                     f"{os.path.getsize(PROTOBASE)} bytes the repository's metadata gives as its "
                     "size", "", "===================================", "", "failed"],
            "repomd.xml": unusable,
            "primary.xml.gz": unusable,
        }
        for target, ending in cases.items():
            with self.subTest(target):
                self.fresh_sandbox()
                with hostile_server(self.sb, "/srv/repos", "flood", target) as server:
                    self.add_repo(server.url)
                    lines = self.install()
                    event = server.next_event(timeout=10)
                if ending != unusable:
                    outcomes.check_install_lines(lines)
                self.assertEqual(lines[-len(ending):], ending, lines)
                self.assertTrue(event.startswith("flooded "), event)
                self.assertLess(int(event.split()[-1]), FLOOD_LIMIT // 4, "bytes the client took")
                # Nothing of the flood stays in the cache.
                self.assertEqual(self.sb.sh(f"find {CACHE} -type f -size +1M", text=True,
                                            check=True).stdout, "")
                self.assert_nothing_installed()
                self.assert_installs_once_sound()


class SilentServer(RepositoryTest):
    """A server that accepts the connection and never answers: previewInstall
    and getMultiInfo answer within seconds that the repositories are
    unusable, saying why."""

    def test_preview_and_report_say_the_server_did_not_answer(self):
        with hostile_server(self.sb, "/srv/repos", "silent", "repomd.xml") as server:
            self.add_repo(server.url)
            preview = self.preview()
            entries = self.report(timeout=BRIEF_TIMEOUT)
            self.assertEqual(server.next_event(0), "silent /web/repodata/repomd.xml")
        self.assertTrue(preview["isRepoError"])
        self.assertEqual([a["nevra"] for a in preview["actions"]], ["needsbase-1.0-1.noarch"])
        for reason in (preview["repoErrorReason"], entries[0]["repoErrorReason"]):
            self.assertIn("repomd.xml", reason)
            self.assertIn("Timeout was reached", reason)
        self.assertEqual([(e["name"], e["isRepoError"]) for e in entries], [("needsbase", True)])
        self.assert_nothing_installed()


class Aftermath:
    """What must hold after any run against a hostile repository."""

    def assert_nothing_left(self):
        # No process of sorvik's: its loading child, a key agent.
        for program in ("sorvik", "gpg-agent"):
            self.assertEqual(outcomes.processes_named(self.sb, program), [], program)
        # /tmp (where the download library put its temporary files) untouched,
        # the cache without any large file.
        self.assertEqual(self.sb.sh("find /tmp -mindepth 1", text=True, check=True).stdout, "")
        self.assertEqual(self.sb.sh(f"find {CACHE} -type f -size +1M", text=True,
                                    check=True).stdout, "")


class FloodsOutsideTheCache(RepositoryTest, Aftermath):
    """A mirror list or metalink without end: the download library writes
    them to temporary files, not to the cache's metadata directory. They are
    held to the same 4 MiB as repomd.xml, wherever they are written."""

    def test_mirror_list_or_metalink_without_end(self):
        unusable = [f"installing {LOCAL_FILE}", outcomes.DIRECT_INSTALL_FAILED]
        for option, name in (("mirrorlist", "mirrors.txt"), ("metalink", "metalink.xml")):
            with self.subTest(option):
                self.fresh_sandbox()
                with hostile_server(self.sb, "/srv/repos", "flood", name) as server:
                    self.sb.add_repo("web", [PROTOBASE])
                    self.sb.write_file(f"/srv/repos/{name}", f"{server.url}/web\n")
                    self.sb.write_file("/etc/yum.repos.d/web.repo",
                                       f"[web]\nname=web\n{option}={server.url}/{name}\n"
                                       "enabled=1\ngpgcheck=0\n")
                    self.assertEqual(self.install(), unusable)
                    event = server.next_event(timeout=10)
                    self.assertTrue(event.startswith("flooded "), event)
                    self.assertLess(int(event.split()[-1]), FLOOD_LIMIT // 4,
                                    "bytes the client took")
                    self.assertEqual([e.get("isRepoError") for e in self.report()], [True])
                self.assert_nothing_left()
                self.assert_nothing_installed()

    def test_mirror_list_from_an_endless_file(self):
        self.sb.add_repo("web", [PROTOBASE])
        self.sb.write_file("/etc/yum.repos.d/web.repo",
                           "[web]\nname=web\nmirrorlist=file:///dev/zero\nenabled=1\ngpgcheck=0\n")
        self.assertEqual([e.get("isRepoError") for e in self.report()], [True])
        self.assert_nothing_left()


class LocalFilesNotRegular(RepositoryTest, Aftermath):
    """A file:// repository (often a user's own directory) whose files are
    not regular files: a FIFO blocked every open of it for good, a link to
    /dev/zero was read without end. Each mode answers at once: the metadata,
    a mirror list or a metalink so makes the repositories unusable, with the
    file named in the reason; a package file ends install in the error block
    and is the preview's problem."""

    NEAR = "/srv/repos/near"

    def primary(self):
        repomd = self.sb.read_file(f"{self.NEAR}/repodata/repomd.xml").decode()
        return f"{self.NEAR}/" + re.search(r'<data type="primary">.*?href="([^"]+)"',
                                           repomd, re.S).group(1)

    def swap(self, path, kind):
        make = {"a FIFO": f"mkfifo {path}", "a character device": f"ln -s /dev/zero {path}"}
        self.sb.sh(f"rm -f {path} && {make[kind]}", check=True)

    def listed_at(self, option, path, kind):
        """The repository reached through a mirror list or metalink at path."""
        self.swap(path, kind)
        self.sb.write_file("/etc/yum.repos.d/near.repo",
                           f"[near]\nname=near\n{option}=file://{path}\nenabled=1\ngpgcheck=0\n")

    def test_each_mode_answers_at_once(self):
        # label: (the damage, given the test; the file named; its kind;
        # whether it is a package file)
        cases = {
            "repomd.xml a FIFO": (lambda: f"{self.NEAR}/repodata/repomd.xml", "a FIFO", False),
            "primary a FIFO": (self.primary, "a FIFO", False),
            "primary linked to /dev/zero": (self.primary, "a character device", False),
            "repomd.xml.asc a FIFO": (lambda: f"{self.NEAR}/repodata/repomd.xml.asc", "a FIFO",
                                      False),
            "the package a FIFO": (lambda: f"{self.NEAR}/protobase-1.0-1.noarch.rpm", "a FIFO",
                                   True),
            "the package linked to /dev/zero": (
                lambda: f"{self.NEAR}/protobase-1.0-1.noarch.rpm", "a character device", True),
        }
        for label, (target, kind, package) in cases.items():
            with self.subTest(label):
                self.fresh_sandbox()
                self.sb.add_repo("near", [PROTOBASE])
                path = target()
                self.swap(path, kind)
                self.check_answers(path, kind, package)

    def test_mirror_list_or_metalink_not_regular(self):
        for option, kind in (("mirrorlist", "a FIFO"), ("metalink", "a FIFO"),
                             ("mirrorlist", "a character device")):
            with self.subTest(option=option, kind=kind):
                self.fresh_sandbox()
                self.sb.add_repo("near", [PROTOBASE])
                self.listed_at(option, "/srv/list", kind)
                self.check_answers("/srv/list", kind, False)

    def test_mirror_list_as_a_file_still_serves(self):
        # A regular mirror list naming the repository: read (from a copy of
        # what was checked), and the repository used.
        self.sb.add_repo("near", [PROTOBASE])
        self.sb.write_file("/srv/list", f"file://{self.NEAR}\n")
        self.sb.write_file("/etc/yum.repos.d/near.repo",
                           "[near]\nname=near\nmirrorlist=file:///srv/list\nenabled=1\n"
                           "gpgcheck=0\n")
        self.assertNotIn("isRepoError", self.report()[0])
        self.assertEqual(self.install()[-1], "success")

    def check_answers(self, path, kind, package):
        refusal = f"{path} is {kind}"
        entries = self.report(timeout=BRIEF_TIMEOUT)
        preview = self.preview()
        lines = self.install(timeout=BRIEF_TIMEOUT)
        if package:
            # The metadata is sound: the report has the repositories.
            self.assertNotIn("isRepoError", entries[0])
            self.assertFalse(preview["isRepoError"], preview)
            self.assertTrue(any(refusal in p["text"] for p in preview["problems"]), preview)
            outcomes.check_install_lines(lines)
            self.assertIn(refusal, outcomes.error_block(lines))
        else:
            self.assertIn(refusal, entries[0]["repoErrorReason"])
            self.assertTrue(preview["isRepoError"], preview)
            self.assertIn(refusal, preview["repoErrorReason"])
            self.assertEqual(lines, [f"installing {LOCAL_FILE}", outcomes.DIRECT_INSTALL_FAILED])
        self.assert_nothing_left()
        self.assert_nothing_installed()


class SkippableRepository(RepositoryTest):
    """The repository that serves the dependency cannot be loaded, and its
    definition lets it be skipped (skip_if_unavailable=1): the library left
    it out of the package set with no more than a warning, and install and
    the preview answered that nothing provides protobase without a word of
    why. It is still left out, as dnf leaves it out, but named as skipped
    in the log, the preview and the report's run; beside it a sound
    repository of other packages."""

    def test_each_mode_names_the_repository_it_skips(self):
        cases = {
            "a server that is not there": "http://127.0.0.1:9/deps",
            "a file:// directory that is gone": "file:///srv/no-such-repo",
        }
        for label, baseurl in cases.items():
            with self.subTest(label):
                self.fresh_sandbox()
                self.sb.add_repo("other", [DEMO1])
                self.sb.add_repo("deps", [PROTOBASE], baseurl=baseurl)
                self.sb.sh("echo skip_if_unavailable=1 >> /etc/yum.repos.d/deps.repo",
                           check=True)
                run = run_mode(self.sb, "install", pkgname=LOCAL_FILE, timeout=RUN_TIMEOUT)
                lines = run.all_lines
                self.assertIn("nothing provides protobase >= 1.0", outcomes.error_block(run.lines))
                self.assertTrue(any("repository deps skipped (skip_if_unavailable): " in line
                                    for line in lines), lines)
                preview = self.preview()
                self.assertFalse(preview["isRepoError"], preview)
                self.assertEqual([r["repository"] for r in preview["skippedRepositories"]],
                                 ["deps"])
                self.assertEqual([p["kind"] for p in preview["problems"]],
                                 ["missing-dependency"])
                self.assertEqual([e.get("isRepoError") for e in self.report(BRIEF_TIMEOUT)],
                                 [None])
                self.assert_nothing_installed()


class MetadataBombs(RepositoryTest, Aftermath):
    """Metadata whose checksums and sizes all match, made to cost libsolv
    without bound as it loads it: the repositories count as unusable (the
    direct installation, the header-based report), the run gives its verdict,
    and a sound repository installs afterwards."""

    @staticmethod
    def huge_description(sb):
        # 2.2 GB of text in one field (2 MB compressed): libsolv ended the
        # whole run with SIGSEGV, without a word.
        _, _, path = metadata_record(sb, "primary")
        text = gzip.decompress(sb.read_file(path))
        head, tail = text.split(b"<description>", 1)
        chunk = b"a" * 2**24

        def pieces():
            yield head + b"<description>"
            for _ in range(2_200_000_000 // len(chunk)):
                yield chunk
            yield tail
        replace_metadata_streamed(sb, "primary", pieces())

    @unittest.skipIf(sanitizer_build(),
                     "the memory limit that ends these loads is off under the address "
                     "sanitizer, whose allocator reserves far more than it uses")
    def test_each_ends_in_the_fallback(self):
        # Each bomb also after a warm run whose cache then expires: the
        # metadata fetched anew goes through the bounded child again.
        for label, bomb, warm_first in (
                ("a text field past 2 GiB", self.huge_description, False),
                ("a text field past 2 GiB, fetched once a warm cache expires",
                 self.huge_description, True)):
            with self.subTest(label):
                self.fresh_sandbox()
                with http_server(self.sb, "/srv/repos") as url:
                    self.add_repo(url)
                    if warm_first:
                        for _ in range(2):
                            self.assertEqual([e.get("isRepoError") for e in self.report()],
                                             [None])
                    bomb(self.sb)
                    if warm_first:
                        # Older than the library's 48 hours.
                        self.sb.sh(f"touch -d '-3 days' {CACHE}/metadata/web-*/repodata/repomd.xml",
                                   check=True)
                    # The loading child reaches its memory limit after about
                    # a minute of decompressing and parsing.
                    self.assertEqual([e.get("isRepoError") for e in self.report(BOMB_TIMEOUT)],
                                     [True])
                    # A second run after the failed one is bounded as well.
                    self.assertEqual(self.install(BOMB_TIMEOUT),
                                     [f"installing {LOCAL_FILE}", outcomes.DIRECT_INSTALL_FAILED])
                self.assert_nothing_left()
                self.assert_nothing_installed()
                self.assert_installs_once_sound()


class KeyAgent(RepositoryTest, Aftermath):
    """A gpgcheck=1 repository with a gpgkey: importing the key started a
    gpg-agent for a key directory in the cache, which used to outlive the run
    (now only repo_gpgcheck imports keys there: KeyFiles)."""

    def test_no_agent_outlives_the_run(self):
        self.sb.sh("export GNUPGHOME=/root/keys && mkdir -m 700 $GNUPGHOME && "
                   "gpg --batch --passphrase '' --quick-gen-key 'Repo <repo@example.org>' "
                   "rsa2048 sign never 2>/dev/null && gpg --export --armor > /srv/key.asc && "
                   "gpgconf --kill all", check=True)
        deadline = time.monotonic() + 10  # the key maker's own agent ends
        while outcomes.processes_named(self.sb, "gpg-agent") and time.monotonic() < deadline:
            time.sleep(0.1)
        self.sb.run(["rm", "-rf", "/root/keys"], check=True)
        with http_server(self.sb, "/srv/repos") as url:
            self.sb.add_repo("web", [PROTOBASE], baseurl=f"{url}/web", gpgcheck=True)
            self.sb.sh("echo gpgkey=file:///srv/key.asc >> /etc/yum.repos.d/web.repo", check=True)
            self.assertNotIn("isRepoError", self.report()[0])
            self.assert_nothing_left()
            # The key its repository offers is not imported: install refuses.
            lines = self.install()
            self.assertEqual(lines[-1], "failed", lines)
            self.assert_nothing_left()


class KeyFiles(RepositoryTest, Aftermath):
    """What a repository's gpgkey= names, when it is no key file: a root-only
    file, /etc/shadow, a device, a FIFO, an endless download. The library
    used to copy each file:// address into the cache itself, readable by
    everyone (mode 754) and for good, /dev/zero until the cache's filesystem
    was full, a FIFO for ever (no answer). Now each is read only if it is a
    regular file, within 4 MiB, and nothing of it is kept unless it parses
    as a public key."""

    SECRET = "/root/secret.key"
    FIFO = "/root/key.fifo"

    def prepare(self):
        super().prepare()
        # A cache on a filesystem of its own, small enough to fill.
        self.sb.sh(f"mkdir -p {CACHE} && mount -t tmpfs -o size=64m sorvik-cache {CACHE}",
                   check=True)
        self.sb.write_file(self.SECRET, "secret: root's own, not a key\n", mode=0o600)
        self.sb.run(["mkfifo", "-m", "600", self.FIFO], check=True)

    def cache_holding(self, content):
        """The cache's files whose content is `content`."""
        script = ("import os, sys\n"
                  "want = open(sys.argv[2], 'rb').read()\n"
                  "for d, _, names in os.walk(sys.argv[1]):\n"
                  "    for n in names:\n"
                  "        p = os.path.join(d, n)\n"
                  "        if os.path.isfile(p) and not os.path.islink(p) and "
                  "os.path.getsize(p) == len(want) and open(p, 'rb').read() == want:\n"
                  "            print(p)\n")
        return self.sb.run(["python3", "-c", script, CACHE, content], text=True,
                           check=True).stdout.split()

    def assert_cache_keeps_nothing_of(self, path):
        if path in (self.SECRET, "/etc/shadow"):
            self.assertEqual(self.cache_holding(path), [])
        name = os.path.basename(path)
        self.assertEqual(self.sb.sh(f"find {CACHE} -name '{name}'", text=True,
                                    check=True).stdout, "")
        # Nothing there is more than a public key's 644.
        self.assertEqual(self.sb.sh(f"find {CACHE} -type f -perm /133", text=True,
                                    check=True).stdout, "")
        self.assert_nothing_left()

    def test_addresses_that_are_no_key_file(self):
        for path in (self.SECRET, "/etc/shadow", "/dev/zero", self.FIFO):
            with self.subTest(path):
                self.fresh_sandbox()
                with http_server(self.sb, "/srv/repos") as url:
                    self.sb.add_repo("web", [PROTOBASE], baseurl=f"{url}/web", gpgcheck=True)
                    self.sb.sh(f"echo gpgkey=file://{path} >> /etc/yum.repos.d/web.repo",
                               check=True)
                    self.assertNotIn("isRepoError", self.report(BRIEF_TIMEOUT)[0])
                    self.assert_cache_keeps_nothing_of(path)
                    preview = self.preview()
                    self.assertEqual((preview["isRepoError"], preview["keysToImport"]),
                                     (False, []))
                    self.assertEqual(preview["checkedAfterDownload"], ["protobase-1.0-1.noarch"])
                    self.assert_cache_keeps_nothing_of(path)
                    # protobase is not signed: refused once downloaded, by its name.
                    lines = self.install()
                    message = outcomes.error_block(lines, transaction=True)
                    self.assertIn("package protobase-1.0-1.noarch cannot be verified and repo web "
                                  "is GPG enabled: the package is not signed", message)
                    self.assertNotIn(CACHE, message)
                    self.assert_cache_keeps_nothing_of(path)
                self.assert_nothing_installed()

    def test_what_an_older_run_left_goes(self):
        # A copy of the root-only file that the library made before, in the
        # repository's cache directory: removed by the next load.
        with http_server(self.sb, "/srv/repos") as url:
            self.sb.add_repo("web", [PROTOBASE], baseurl=f"{url}/web", gpgcheck=True)
            self.sb.sh(f"echo gpgkey=file://{self.SECRET} >> /etc/yum.repos.d/web.repo",
                       check=True)
            self.report()
            self.sb.sh(f"for d in {CACHE}/metadata/web-*/; do cp {self.SECRET} $d && "
                       f"chmod 754 $d/secret.key; done", check=True)
            self.assertNotEqual(self.cache_holding(self.SECRET), [])
            self.sb.sh(f"touch -d '-3 days' {CACHE}/metadata/web-*/repodata/repomd.xml",
                       check=True)
            self.report()
        self.assert_cache_keeps_nothing_of(self.SECRET)

    def test_key_download_without_end(self):
        # The address served without end: held to 4 MiB like repomd.xml.
        self.sb.write_file("/srv/repos/key.asc", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n")
        with hostile_server(self.sb, "/srv/repos", "flood", "key.asc") as server:
            self.sb.add_repo("web", [PROTOBASE], baseurl=f"{server.url}/web", gpgcheck=True)
            self.sb.sh(f"echo gpgkey={server.url}/key.asc >> /etc/yum.repos.d/web.repo",
                       check=True)
            self.assertEqual(self.preview()["keysToImport"], [])
            event = server.next_event(timeout=10)
            self.assertTrue(event.startswith("flooded /key.asc "), event)
            self.assertLess(int(event.split()[-1]), FLOOD_LIMIT // 4, "bytes the client took")
        self.assert_nothing_left()

    def test_key_server_that_does_not_answer(self):
        # A preview waits for a key as briefly as for metadata.
        self.sb.write_file("/srv/repos/key.asc", "")
        with hostile_server(self.sb, "/srv/repos", "silent", "key.asc") as server:
            self.sb.add_repo("web", [PROTOBASE], baseurl=f"{server.url}/web", gpgcheck=True)
            self.sb.sh(f"echo gpgkey={server.url}/key.asc >> /etc/yum.repos.d/web.repo",
                       check=True)
            self.assertEqual(self.preview()["keysToImport"], [])
            self.assertEqual(server.next_event(timeout=10), "silent /key.asc")
        self.assert_nothing_left()

    def test_keys_for_the_metadata_signature(self):
        # repo_gpgcheck: the library checks repomd.xml's signature with the
        # keys sorvik fetched and kept as keys alone; with none that is a
        # key, the repositories are unusable and the reason says why.
        self.sb.sh("export GNUPGHOME=/root/gpg && mkdir -m 700 $GNUPGHOME && "
                   "gpg --batch --passphrase '' --quick-gen-key 'Repo <repo@example.org>' "
                   "rsa2048 sign never 2>/dev/null && gpg --export --armor > /root/repo.asc",
                   check=True)
        with http_server(self.sb, "/srv/repos") as url:
            self.sb.add_repo("web", [PROTOBASE], baseurl=f"{url}/web")
            self.sb.sh("GNUPGHOME=/root/gpg gpg --batch --detach-sign --armor "
                       f"{REPO}/repodata/repomd.xml && GNUPGHOME=/root/gpg gpgconf --kill all",
                       check=True)
            for path, usable in (("/root/repo.asc", True), (self.SECRET, False),
                                 ("/dev/zero", False), (self.FIFO, False)):
                with self.subTest(path):
                    self.sb.run(["rm", "-rf", f"{CACHE}/metadata", f"{CACHE}/load-record"],
                                check=True)
                    self.sb.write_file("/etc/yum.repos.d/web.repo",
                                       f"[web]\nname=web\nbaseurl={url}/web\ngpgcheck=0\n"
                                       f"repo_gpgcheck=1\ngpgkey=file://{path}\n")
                    entry = self.report(BRIEF_TIMEOUT)[0]
                    if usable:
                        self.assertNotIn("isRepoError", entry)
                        self.assertNotEqual(self.sb.sh(f"ls {CACHE}/metadata/web-*/gpgdir",
                                                       text=True, check=True).stdout, "")
                    else:
                        self.assertIn(f"none of its keys can be used (file://{path}: ",
                                      entry["repoErrorReason"])
                    self.assert_cache_keeps_nothing_of(path)


class WarmCache(RepositoryTest):
    """A run that would load nothing new, after a run whose bounded child
    loaded everything, loads without the child; anything new to load goes
    through it again. Observed through the log records of install runs that
    cannot resolve (nothing provides protobase), so that the rpm database,
    which counts as new to load, stays as it is."""

    RECORDS = {
        "child": "loading the repositories in a bounded child first",
        "direct": "repositories unchanged since they last loaded in a bounded child: "
                  "loading them directly",
    }

    def prepare(self):
        super().prepare()
        self.server = http_server(self.sb, "/srv/repos")
        url = self.server.__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)
        self.sb.add_repo("web", [DEMO1], baseurl=f"{url}/web")
        self.sb.add_repo("near", [DEMO2])  # file://

    def loading(self):
        """How an install run loaded the repositories: "child" or "direct"."""
        run = run_mode(self.sb, "install", pkgname=LOCAL_FILE, timeout=RUN_TIMEOUT)
        lines = run.all_lines
        self.assertIn("nothing provides protobase", outcomes.error_block(run.lines))
        ways = [way for way, record in self.RECORDS.items()
                if any(outcomes.LOG_LINE.match(line) and line.endswith(" : " + record)
                       for line in lines)]
        self.assertEqual(len(ways), 1, lines)
        return ways[0]

    def report(self, timeout=RUN_TIMEOUT):
        entries = super().report(timeout)
        self.assertEqual([e.get("isRepoError") for e in entries], [None])

    def test_second_run_loads_directly(self):
        self.assertEqual(self.loading(), "child")
        self.assertEqual(self.loading(), "direct")
        # A report loads for reading only: its first run goes through the
        # child, which leaves the install runs' record standing.
        self.report()
        self.report()
        self.assertEqual(self.loading(), "direct")

    def report_loading(self):
        """How a report loaded the repositories, read from the log events of
        its event channel (its standard output is the report alone)."""
        events = run_mode(self.sb, "getMultiInfo", pkgs=[LOCAL_FILE], events=True,
                          timeout=RUN_TIMEOUT).events
        messages = [event.get("message") for event in events]
        return [way for way, record in self.RECORDS.items() if record in messages]

    def test_reports_and_installs_taking_turns(self):
        # An install's load for resolving writes the solv cache otherwise
        # than a report's for reading: the report's proof still holds.
        self.assertEqual(self.report_loading(), ["child"])
        self.assertEqual(self.loading(), "child")
        self.assertEqual(self.report_loading(), ["direct"])
        self.assertEqual(self.loading(), "direct")

    def test_a_direct_run_that_writes_the_solv_cache(self):
        # A local file naming a path no one had asked for: the library writes
        # the solv cache again while resolving it, from the metadata the
        # record proves; the next run still loads directly.
        self.assertEqual(self.loading(), "child")
        solv = self.sb.sh(f"stat -c %i.%Y.%s {CACHE}/solv/*.solv", text=True, check=True).stdout
        path = build_noarch(self.sb, "pathdep", ["Name: pathdep", "Version: 1.0", "Release: 1",
                                                 "Requires: /usr/bin/pathdep-tool"],
                            "pathdep-1.0-1")
        out = run_mode(self.sb, "install", pkgname=path, timeout=RUN_TIMEOUT).stdout
        self.assertIn(" : " + self.RECORDS["direct"], out)
        self.assertIn("nothing provides /usr/bin/pathdep-tool", out)
        self.assertNotEqual(
            self.sb.sh(f"stat -c %i.%Y.%s {CACHE}/solv/*.solv", text=True, check=True).stdout,
            solv)
        self.assertEqual(self.loading(), "direct")

    def test_anything_new_goes_through_the_child(self):
        cache_repomd = f"{CACHE}/metadata/web-*/repodata/repomd.xml"
        for label, change in (
                ("a new repository", lambda: self.sb.add_repo("more", [DEMO1])),
                ("a repository's definition edited",
                 lambda: self.sb.sh("echo cost=500 >> /etc/yum.repos.d/web.repo", check=True)),
                ("new metadata on the server, the cached copy past its expiry",
                 lambda: self.sb.sh("createrepo_c --quiet --update /srv/repos/web && "
                                    f"touch -d '-3 days' {cache_repomd}", check=True)),
                ("the cached metadata rewritten as it was",
                 lambda: self.sb.sh(f"for f in {cache_repomd}; do cp -p $f $f.x; mv $f.x $f; "
                                    "done", check=True)),
                ("the solv cache removed",
                 lambda: self.sb.sh(f"rm {CACHE}/solv/web.solv", check=True)),
                ("a local repository's metadata made again",
                 lambda: self.sb.add_repo("near", [DEMO2, DEMO1]))):
            with self.subTest(label):
                self.fresh_sandbox()
                self.assertEqual(self.loading(), "child")
                self.assertEqual(self.loading(), "direct")
                change()
                self.assertEqual(self.loading(), "child")
                self.assertEqual(self.loading(), "direct")

    def test_installed_packages_changed_loads_once(self):
        # rpm's database is the system's own: a change of what is installed
        # alone does not send the unchanged metadata through the child again.
        self.assertEqual(self.loading(), "child")
        self.sb.install_packages(DEMO1)
        self.assertEqual(self.loading(), "direct")

    def test_metadata_expiring_soon_goes_through_the_child(self):
        # Half a minute is within the margin kept for the library's own check.
        self.sb.sh("echo metadata_expire=30 >> /etc/yum.repos.d/web.repo", check=True)
        self.assertEqual(self.loading(), "child")
        self.assertEqual(self.loading(), "child")


class FileListsRemembered(RepositoryTest):
    """A repository package (needsfile) depends on a path that only file
    lists answer. The run that finds the need through its bounded child
    records it for that metadata; later runs load the file lists from the
    start, once, directly while nothing has changed. New metadata is judged
    afresh. Observed through install's log records, the record's field and
    the solv cache, which a load without the file lists would make again."""

    NEED_FOUND = "a dependency names a path that only file lists answer: loading them"
    REMEMBERED = ("this metadata needed the file lists when it last loaded: "
                  "loading them with it")
    SOLV = f"{CACHE}/solv/paths.solv"

    def prepare(self):
        super().prepare()
        self.sb.add_repo("paths", [PROTOBASE, NEEDSFILE])
        # Local files without file dependencies of their own: the need for
        # the file lists comes from the repository's needsfile alone.
        for name in ("bulky-one-1.0-1", "bulky-three-1.0-1", "needsfileuser-1.0-1"):
            self.sb.copy_in(PACKAGES[f"{name}.noarch.rpm"], f"/root/{name}.rpm")

    def loading(self, name):
        """Installs /root/NAME.rpm: (how it loaded, "child" or "direct",
        and the log records about file lists among its lines)."""
        run = run_mode(self.sb, "install", pkgname=f"/root/{name}.rpm", timeout=RUN_TIMEOUT)
        lines = run.all_lines
        self.assertEqual(run.verdict, "success", lines)
        records = [line.split(" : ", 1)[1] for line in run.log_lines]
        ways = [way for way, record in WarmCache.RECORDS.items() if record in records]
        self.assertEqual(len(ways), 1, lines)
        return ways[0], [r for r in records if r in (self.NEED_FOUND, self.REMEMBERED)]

    def needed_for(self):
        record = self.sb.read_file(f"{CACHE}/load-record").decode()
        return re.search(r"^file-lists-needed-for (\S+)$", record, re.M).group(1)

    def solv_cache(self):
        return self.sb.sh(f"stat -c %i.%Y {self.SOLV}", text=True, check=True).stdout

    def test_later_runs_load_once_with_the_file_lists(self):
        # The child finds the need; the run's own load takes the file lists
        # from the start, from the cache the child left.
        self.assertEqual(self.loading("bulky-one-1.0-1"), ("child", []))
        self.assertNotEqual(self.needed_for(), "none")
        solv = self.solv_cache()
        self.assertEqual(self.loading("bulky-three-1.0-1"), ("direct", [self.REMEMBERED]))
        self.assertEqual(self.loading("needsfileuser-1.0-1"), ("direct", [self.REMEMBERED]))
        self.assertEqual(self.solv_cache(), solv)
        for name in ("needsfileuser", "needsfile", "protobase", "bulky-one", "bulky-three"):
            self.assertIn(name, outcomes.installed_names(self.sb))

    def test_unchanged_metadata_through_the_child(self):
        # Something else new (a report, whose loading leaves the file lists
        # out; a repository's definition edited): the child, which takes the
        # file lists from the start, then one direct load again.
        self.assertEqual(self.loading("bulky-one-1.0-1"), ("child", []))
        self.assertNotIn("isRepoError", self.report()[0])
        self.sb.sh("echo cost=500 >> /etc/yum.repos.d/paths.repo", check=True)
        solv = self.solv_cache()
        self.assertEqual(self.loading("bulky-three-1.0-1"), ("child", []))
        self.assertEqual(self.solv_cache(), solv)
        self.assertEqual(self.loading("needsfileuser-1.0-1"), ("direct", [self.REMEMBERED]))
        self.assertIn("needsfile", outcomes.installed_names(self.sb))

    def test_new_metadata_is_judged_afresh(self):
        self.assertEqual(self.loading("bulky-one-1.0-1"), ("child", []))
        self.sb.add_repo("paths", [PROTOBASE, DEMO2])
        self.assertEqual(self.loading("bulky-three-1.0-1"), ("child", []))
        self.assertEqual(self.needed_for(), "none")
        self.sb.add_repo("paths", [PROTOBASE, NEEDSFILE])
        self.assertEqual(self.loading("needsfileuser-1.0-1"), ("child", []))
        self.assertNotEqual(self.needed_for(), "none")
        self.assertIn("needsfile", outcomes.installed_names(self.sb))


class FullCache(RepositoryTest):
    """The metadata cache on a small tmpfs that is full."""

    def mount_cache(self, options):
        self.sb.sh(f"mkdir -p {CACHE} && mount -t tmpfs -o {options} sorvik-cache {CACHE}",
                   check=True)

    def fill_space(self):
        self.sb.sh(f"dd if=/dev/zero of={CACHE}/filler bs=4k 2>/dev/null; true", check=True)
        self.assertEqual(self.sb.sh(f"df --output=avail {CACHE} | tail -1", text=True,
                                    check=True).stdout.strip(), "0")

    def fill_inodes(self):
        self.sb.sh(f"mkdir {CACHE}/inodes && i=0 && "
                   f"while touch {CACHE}/inodes/$i 2>/dev/null; do i=$((i+1)); done", check=True)

    def free_cache(self):
        self.sb.run(["rm", "-rf", f"{CACHE}/filler", f"{CACHE}/inodes"], check=True)

    def test_no_room_for_the_metadata(self):
        self.mount_cache("size=64k")
        self.fill_space()
        with http_server(self.sb, "/srv/repos") as url:
            self.add_repo(url)
            self.assertEqual(self.install(),
                             [f"installing {LOCAL_FILE}", outcomes.DIRECT_INSTALL_FAILED])
            self.assertEqual([e.get("isRepoError") for e in self.report()], [True])
        self.assert_nothing_installed()
        self.free_cache()
        self.assert_installs_once_sound()

    def test_no_room_for_the_package(self):
        # The metadata is cached by a report first; then the filesystem
        # fills up, of bytes or of inodes.
        for label, fill, message_part in (
                ("no bytes", self.fill_space, "Not enough free space"),
                ("no inodes", self.fill_inodes, "No space left on device")):
            with self.subTest(label):
                self.fresh_sandbox()
                self.mount_cache("size=2m,nr_inodes=64")
                with http_server(self.sb, "/srv/repos") as url:
                    self.add_repo(url)
                    self.assertNotIn("isRepoError", self.report()[0])
                    # The package's directory exists, so only the file itself
                    # needs room.
                    self.sb.sh(f"for d in {CACHE}/metadata/web-*/; do mkdir $d/packages; done",
                               check=True)
                    fill()
                    lines = self.install()
                outcomes.check_install_lines(lines)
                self.assertIn(message_part, outcomes.error_block(lines, transaction=False))
                self.assert_nothing_installed()
                self.free_cache()
                self.assert_installs_once_sound()


if __name__ == "__main__":
    unittest.main()
