"""The system's dnf configuration for reaching repositories: skip_if_unavailable
with repositories that cannot be fetched or loaded, proxies (with a real
forwarding proxy that logs what it passes on), TLS (a real https server with
a certificate signed by itself, client certificates), keepcache; each case
against dnf on an identical state, as in test_system_config.py. Then what no
setting lifts (the brief wait of a preview, the download library's range,
a stalled server's detection) and the load record watching dnf.conf."""

import contextlib
import time

from hostile_server import hostile_server
from local_processes import forwarding_proxy, http_server, https_server, self_signed_certificate
from outcomes import program_lines
from packages import PACKAGES
from previews import PreviewCase, installed_nevras
from runs import run_mode
from sandbox import FreshSandboxTestCase, Sandbox
from test_system_config import FILE, cf, dnf_install

APP, DEP = cf("cfapp-1.0"), cf("cfdep-1.0")
# A bound on a preview whose server never answers (a limit, not a
# measurement): the brief wait is 5 s for each of a few steps.
BRIEF_TIMEOUT = 60


def closed_port(sb):
    """A local port nothing listens on."""
    return sb.run(["python3", "-c", "import socket; s = socket.socket(); s.bind(('127.0.0.1', 0));"
                   " print(s.getsockname()[1])"], check=True, text=True).stdout.strip()


def repo_file(sb, repo_id, baseurl, *lines):
    sb.write_file(f"/etc/yum.repos.d/{repo_id}.repo",
                  "\n".join([f"[{repo_id}]", f"name={repo_id}", f"baseurl={baseurl}",
                             "gpgcheck=0", *lines, ""]))


def main_conf(sb, *lines):
    sb.write_file("/etc/dnf/dnf.conf", "\n".join(["[main]", *lines, ""]))


def unloadable(sb, repo_dir):
    """Metadata that downloads whole but cannot be loaded: primary.xml not
    XML, its checksums and sizes made to match."""
    sb.run(["python3", "-c", r"""
import gzip, hashlib, re, sys
repodata = sys.argv[1] + "/repodata"
repomd = open(repodata + "/repomd.xml").read()
record = re.search(r'<data type="primary">.*?</data>', repomd, re.S).group(0)
path = sys.argv[1] + "/" + re.search(r'href="([^"]+)"', record).group(1)
content = b"<metadata this is not xml"
packed = gzip.compress(content)
open(path, "wb").write(packed)
new = re.sub(r'(<checksum type="sha256">)[0-9a-f]+', lambda m: m.group(1) + hashlib.sha256(packed).hexdigest(), record)
new = re.sub(r'(<open-checksum type="sha256">)[0-9a-f]+', lambda m: m.group(1) + hashlib.sha256(content).hexdigest(), new)
new = re.sub(r"<size>\d+", f"<size>{len(packed)}", new)
new = re.sub(r"<open-size>\d+", f"<open-size>{len(content)}", new)
open(repodata + "/repomd.xml", "w").write(repomd.replace(record, new))
""", repo_dir], check=True)


class Compared(PreviewCase):
    """A case in sorvik (preview, then install) and in dnf."""

    def compare(self, setup, serve=None):
        """setup(sb, url) makes the state; serve(sb), if given, is a context
        manager around both runs yielding the url. Returns (preview,
        install's output, dnf's run, sorvik's sandbox)."""
        sb = self.fresh_sandbox()
        with (serve(sb) if serve else _nothing()) as url:
            setup(sb, url)
            preview = self.preview_install(FILE)
            out = self.install_and_compare(FILE, preview)
        ours = installed_nevras(sb)
        with Sandbox() as twin, (serve(twin) if serve else _nothing()) as url:
            setup(twin, url)
            dnf = dnf_install(twin)
            theirs = installed_nevras(twin)
        self.assertEqual(ours, theirs, f"dnf said:\n{dnf.stdout}\n{dnf.stderr}")
        verdict = program_lines(out)[-1]
        self.assertEqual(verdict in ("success", "install success"), dnf.returncode == 0,
                         f"{out}\ndnf said:\n{dnf.stdout}\n{dnf.stderr}")
        return preview, out, dnf, sb


class _nothing:
    def __enter__(self):
        return None

    def __exit__(self, *exc):
        return False


def served(directory="/srv/repos"):
    return lambda sb: http_server(sb, directory)


class SkipIfUnavailable(Compared):
    def good_and_broken(self, sb, broken_conf="", main=("skip_if_unavailable=True",),
                        file=APP):
        """A good file:// repository with cfdep and one that cannot be reached."""
        sb.add_repo("good", [DEP])
        repo_file(sb, "broken", f"http://127.0.0.1:{closed_port(sb)}/repo", *broken_conf)
        main_conf(sb, *main)
        sb.copy_in(file, FILE)

    def test_skipped_as_dnf_skips(self):
        cases = {
            "[main] says skip": lambda sb, _: self.good_and_broken(sb),
            "the broken repository's own section says skip": lambda sb, _: self.good_and_broken(
                sb, ["skip_if_unavailable=True"], main=()),
        }
        for label, setup in cases.items():
            with self.subTest(label):
                preview, out, dnf, sb = self.compare(setup)
                self.assertEqual(dnf.returncode, 0, dnf.stderr)
                self.assertFalse(preview["isRepoError"])
                [skipped] = preview["skippedRepositories"]
                self.assertEqual(skipped["repository"], "broken")
                self.assertIn("Couldn't connect to server", skipped["reason"])
                self.assertIn("repository broken skipped (skip_if_unavailable): cannot update "
                              "repo 'broken'", out)
                self.assertEqual(program_lines(out)[-1], "success")

    def test_not_skipped_unless_allowed(self):
        # The repositories are unusable: install falls back to rpm, which
        # cannot supply the dependency; dnf fails too.
        preview, out, dnf, _ = self.compare(
            lambda sb, _: self.good_and_broken(sb, main=("skip_if_unavailable=False",)))
        self.assertTrue(preview["isRepoError"])
        self.assertEqual(preview["skippedRepositories"], [])
        self.assertIn("repositories unusable (cannot update repo 'broken'", out)

    def test_metadata_that_cannot_be_loaded_is_skipped_too(self):
        def setup(sb, _):
            sb.add_repo("good", [DEP])
            unloadable(sb, sb.add_repo("bad", [cf("cfdep-2.0")]))
            main_conf(sb, "skip_if_unavailable=True")
            sb.copy_in(APP, FILE)

        preview, out, dnf, sb = self.compare(setup)
        self.assertEqual([s["repository"] for s in preview["skippedRepositories"]], ["bad"])
        self.assertIn("cfdep-1.0-1.noarch", [a["nevra"] for a in preview["actions"]])
        # The next run skips it again, as the first did.
        again = self.preview_install(FILE)
        self.assertEqual([s["repository"] for s in again["skippedRepositories"]], ["bad"])

    def test_every_repository_skipped(self):
        # The package set holds the installed packages alone: a file that
        # needs nothing installs, one that needs a dependency does not.
        for label, file in (("needs nothing", cf("cfguard-1.0")), ("needs cfdep", APP)):
            with self.subTest(label):
                def setup(sb, _):
                    repo_file(sb, "broken", f"http://127.0.0.1:{closed_port(sb)}/repo")
                    main_conf(sb, "skip_if_unavailable=True")
                    sb.copy_in(file, FILE)

                preview, out, _, _ = self.compare(setup)
                self.assertFalse(preview["isRepoError"])
                self.assertEqual([s["repository"] for s in preview["skippedRepositories"]],
                                 ["broken"])

    def test_report_through_the_repositories_left(self):
        # getMultiInfo: the report is the repositories' (no isRepoError).
        self.good_and_broken(self.sb)
        events = run_mode(self.sb, "getMultiInfo", pkgs=[FILE], events=True).events
        [report] = [e["entry"] for e in events if e["type"] == "report"]
        self.assertNotIn("isRepoError", report)
        self.assertEqual([e["repository"] for e in events if e["type"] == "skipped"], ["broken"])

    def test_events_name_it(self):
        self.good_and_broken(self.sb)
        events = run_mode(self.sb, "install", pkgname=FILE, events=True).events
        [skipped] = [e for e in events if e["type"] == "skipped"]
        self.assertEqual(skipped["repository"], "broken")
        self.assertIn("Couldn't connect to server", skipped["reason"])
        # Named before resolving starts.
        phases = [e["phase"] for e in events if e["type"] == "phase"]
        self.assertLess(events.index(skipped),
                        events.index(next(e for e in events if e.get("phase") == "resolving")))
        self.assertIn("done", phases)


class Proxies(Compared):
    def through_proxy(self, *main, credentials=""):
        """An http repository reached through a forwarding proxy named in
        [main]; what the proxy passed on, per sandbox (sorvik's, then
        dnf's), in self.logs."""
        self.logs = []

        @contextlib.contextmanager
        def serve(sb):
            with http_server(sb, "/srv/repos") as url, \
                    forwarding_proxy(sb, credentials) as (proxy_url, log):
                yield url, proxy_url
                self.logs.append(log.requests())

        def setup(sb, urls):
            url, proxy_url = urls
            sb.add_repo("web", [DEP], baseurl=f"{url}/web")
            main_conf(sb, *[line.format(proxy=proxy_url) for line in main])
            sb.copy_in(APP, FILE)
        return self.compare(setup, serve)

    def test_fetched_through_the_proxy(self):
        preview, out, dnf, _ = self.through_proxy("proxy={proxy}")
        self.assertEqual(program_lines(out)[-1], "success")
        ours, theirs = self.logs
        for requests in (ours, theirs):
            self.assertTrue(any(r.startswith("GET http://") and r.endswith("/repomd.xml")
                                for r in requests), requests)
        # sorvik's download of the package went through it too.
        self.assertTrue(any(r.endswith("/web/cfdep-1.0-1.noarch.rpm") for r in ours), ours)

    def test_proxy_credentials(self):
        preview, out, dnf, _ = self.through_proxy(
            "proxy={proxy}", "proxy_username=fetcher", "proxy_password=s3cret",
            credentials="fetcher:s3cret")
        self.assertEqual(program_lines(out)[-1], "success")
        ours = self.logs[0]
        self.assertTrue(any(r.startswith("GET ") for r in ours), ours)

    def test_a_proxy_that_cannot_be_reached(self):
        for label, extra in (("not skipped", ()), ("skipped", ("skip_if_unavailable=True",))):
            with self.subTest(label):
                def setup(sb, url):
                    sb.add_repo("web", [DEP], baseurl=f"{url}/web")
                    main_conf(sb, f"proxy=http://127.0.0.1:{closed_port(sb)}", *extra)
                    sb.copy_in(APP, FILE)

                preview, out, dnf, _ = self.compare(setup, served())
                self.assertNotEqual(dnf.returncode, 0)
                if extra:
                    self.assertEqual([s["repository"] for s in preview["skippedRepositories"]],
                                     ["web"])
                else:
                    self.assertTrue(preview["isRepoError"])
                    self.assertIn("Couldn't connect to server", preview["repoErrorReason"])


class Tls(Compared):
    def serve_https(self, client_ca=False):
        def serve(sb):
            cert, key = self_signed_certificate(sb)
            return https_server(sb, "/srv/repos", cert, key,
                                client_ca=cert if client_ca else None)
        return serve

    def test_a_certificate_signed_by_itself(self):
        cert = "/root/tls/cert.pem"
        cases = [
            ("not trusted", (), False),
            ("sslverify=False in [main]", ("sslverify=False",), True),
            ("sslcacert in [main]", (f"sslcacert={cert}",), True),
        ]
        for label, main, installs in cases:
            with self.subTest(label):
                def setup(sb, url):
                    sb.add_repo("web", [DEP], baseurl=f"{url}/web")
                    main_conf(sb, *main)
                    sb.copy_in(APP, FILE)

                preview, out, dnf, _ = self.compare(setup, self.serve_https())
                self.assertEqual(dnf.returncode == 0, installs, dnf.stderr)
                self.assertEqual(preview["isRepoError"], not installs)
                if not installs:
                    self.assertIn("SSL peer certificate", preview["repoErrorReason"])

    def test_client_certificate(self):
        cert, key = "/root/tls/cert.pem", "/root/tls/key.pem"
        for label, lines, installs in (
                ("without one", (f"sslcacert={cert}",), False),
                ("sslclientcert and sslclientkey", (f"sslcacert={cert}", f"sslclientcert={cert}",
                                                    f"sslclientkey={key}"), True)):
            with self.subTest(label):
                def setup(sb, url):
                    sb.add_repo("web", [DEP], baseurl=f"{url}/web")
                    sb.sh(f"printf '%s\\n' {' '.join(lines)} >> /etc/yum.repos.d/web.repo",
                          check=True)
                    sb.copy_in(APP, FILE)

                preview, out, dnf, _ = self.compare(setup, self.serve_https(client_ca=True))
                self.assertEqual(dnf.returncode == 0, installs, dnf.stderr)
                self.assertEqual(preview["isRepoError"], not installs)


class KeepCache(Compared):
    def test_downloaded_packages_kept_or_removed(self):
        for keep in (False, True):
            with self.subTest(keepcache=keep):
                def setup(sb, url):
                    sb.add_repo("web", [DEP], baseurl=f"{url}/web")
                    main_conf(sb, f"keepcache={keep}")
                    sb.copy_in(APP, FILE)

                _, out, _, sb = self.compare(setup, served())
                self.assertEqual(program_lines(out)[-1], "success")
                kept = sb.sh("find /var/cache/sorvik -name 'cfdep-*.rpm'", text=True).stdout
                self.assertEqual(bool(kept.strip()), keep, kept)


class Bounds(FreshSandboxTestCase):
    """What no setting lifts, each held value named in a log record."""

    def messages(self, events):
        return [e["message"] for e in events if e["type"] == "log" and e["source"] == "sorvik"]

    def test_a_preview_waits_briefly_whatever_the_timeout(self):
        self.sb.copy_in(APP, FILE)
        with hostile_server(self.sb, "/srv/repos", "silent", "repomd.xml") as server:
            self.sb.add_repo("silent", [DEP], baseurl=f"{server.url}/silent")
            self.sb.sh("echo timeout=600 >> /etc/yum.repos.d/silent.repo", check=True)
            main_conf(self.sb, "timeout=900", "minrate=0")
            run = run_mode(self.sb, "previewInstall", pkgname=FILE, events=True,
                           timeout=BRIEF_TIMEOUT)
        preview, events = run.answer, run.events
        self.assertTrue(preview["isRepoError"])
        self.assertIn("Timeout was reached", preview["repoErrorReason"])
        messages = self.messages(events)
        self.assertIn("timeout=600 for repository silent is more than a preview or a report "
                      "waits for a server that does not answer: 5 s used", messages)
        self.assertIn("minrate=0 for repository silent would let a stalled server hold the run "
                      "for ever: 1 B/s used", messages)

    def test_install_holds_parallel_downloads_and_timeout(self):
        with http_server(self.sb, "/srv/repos") as url:
            self.sb.add_repo("web", [DEP], baseurl=f"{url}/web")
            main_conf(self.sb, "max_parallel_downloads=10000", "timeout=100000")
            self.sb.copy_in(APP, FILE)
            run = run_mode(self.sb, "install", pkgname=FILE, events=True, timeout=120)
        self.assertEqual(run.verdict, "success")
        for message in (
                "max_parallel_downloads=10000 for repository web is outside the download "
                "library's range (1 to 20): 20 used",
                "timeout=100000 for repository web is more than install waits for a server "
                "that does not answer: 120 s used"):
            self.assertIn(message, self.messages(run.events))
            self.assertIn(f" : {message}", run.stdout)  # also a log line


class LoadRecord(FreshSandboxTestCase):
    """A change of dnf.conf sends the next run through the bounded child."""

    def loading(self):
        out = run_mode(self.sb, "install", pkgname=FILE, timeout=120).stdout
        for record in ("loading the repositories in a bounded child first",
                       "repositories unchanged since they last loaded in a bounded child: "
                       "loading them directly"):
            if f" : {record}" in out:
                return record.split()[0] if record.startswith("loading") else "directly"
        self.fail(out)

    def test_dnf_conf_watched(self):
        self.sb.add_repo("local", [DEP])
        main_conf(self.sb, "best=False")
        self.sb.copy_in(cf("cfguard-1.0"), FILE)
        self.assertEqual(self.loading(), "loading")
        self.sb.rpm("-e", "cfguard")
        self.assertEqual(self.loading(), "directly")
        self.sb.rpm("-e", "cfguard")
        main_conf(self.sb, "best=False", "excludepkgs=cfnothing")
        self.assertEqual(self.loading(), "loading")
        self.sb.rpm("-e", "cfguard")
        self.assertEqual(self.loading(), "directly")


class MetadataExpire(FreshSandboxTestCase):
    """Metadata cached by an earlier run, then newer metadata on the server:
    used as cached until metadata_expire says it is old, as dnf uses its own
    cache (the two caches apart, each warmed by its own tool)."""

    def newest_dependency(self, sb, tool, expire):
        with http_server(sb, "/srv/repos") as url:
            sb.add_repo("web", [DEP], baseurl=f"{url}/web")
            main_conf(sb, *expire)
            sb.copy_in(APP, FILE)
            if tool == "dnf":
                sb.run(["dnf", "--releasever=1", "makecache"], check=True)
            else:
                run_mode(sb, "getMultiInfo", pkgs=[FILE])
            sb.copy_in(cf("cfdep-2.0"), "/srv/repos/web/cfdep-2.0-1.noarch.rpm")
            sb.run(["createrepo_c", "--quiet", "--update", "/srv/repos/web"], check=True)
            time.sleep(2)  # the cache is now older than metadata_expire=1
            if tool == "dnf":
                dnf_install(sb)
            else:
                run_mode(sb, "install", pkgname=FILE)
            return sorted(n for n in installed_nevras(sb) if n.startswith("cfdep-"))

    def test_as_dnf(self):
        for expire, newest in (((), "cfdep-1.0-1.noarch"),
                               (("metadata_expire=1",), "cfdep-2.0-1.noarch"),
                               (("metadata_expire=never",), "cfdep-1.0-1.noarch")):
            with self.subTest(expire=expire):
                ours = self.newest_dependency(self.fresh_sandbox(), "sorvik", expire)
                with Sandbox() as twin:
                    theirs = self.newest_dependency(twin, "dnf", expire)
                self.assertEqual(ours, [newest])
                self.assertEqual(theirs, ours)
