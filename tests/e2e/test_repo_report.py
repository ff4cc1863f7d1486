"""Mode "getMultiInfo": the package report as the package-management library
sees the files, in a sandbox with real createrepo_c repositories."""

import os
import shlex
import socket
import unittest

import fixtures
from local_processes import http_server
from packages import PACKAGES
from runs import run_mode
from sandbox import FreshSandboxTestCase

THIRD_PARTY = fixtures.third_party_dir()
RELEASEVER = "12"


def closed_port():
    """A local TCP port that nothing listens on (bound, then released)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class RepoReportTest(FreshSandboxTestCase):
    def put(self, name, dest=None):
        dest = dest or f"/root/{name}"
        self.sb.copy_in(PACKAGES[name], dest)
        return dest

    def report(self, *paths):
        """The files' report: one line ending in "]" with nothing on
        standard error (the seam holds both)."""
        return run_mode(self.sb, "getMultiInfo", pkgs=paths, timeout=120).answer

    def test_local_file_depending_on_repository_package(self):
        self.sb.add_repo("base", [PACKAGES["protobase-1.0-1.noarch.rpm"]])
        path = self.put("needsbase-1.0-1.noarch.rpm")
        [entry] = self.report(path)
        self.assertEqual(entry, {
            "name": "needsbase", "dir": path, "arch": "noarch", "summary": "Needs protobase",
            "rpmVersionRelease": "1.0-1", "provides": ["needsbase = 1.0-1"],
            "requires": ["protobase >= 1.0",
                         "rpmlib(CompressedFileNames) <= 3.0.4-1",
                         "rpmlib(FileDigests) <= 4.6.0-1",
                         "rpmlib(PayloadFilesHavePrefix) <= 4.0-1"],
            "license": "MIT", "description": "Requires protobase 1.0 or newer.",
            "installed": "False", "installedVersionRelease": "None",
        })

    def test_installed_state(self):
        self.sb.install_packages(PACKAGES["demo-1.0-1.noarch.rpm"],
                                 PACKAGES["multiarch-1.0-1.i686.rpm"])
        demo2 = self.put("demo-2.0-1.noarch.rpm")
        multiarch = self.put("multiarch-1.0-1.x86_64.rpm")
        weird = self.put("weird-text-1.0-1.noarch.rpm")
        by_dir = {e["dir"]: e for e in self.report(demo2, multiarch, weird)}
        cases = [
            (demo2, "True", "1.0-1"),      # an older version of the same name
            (multiarch, "True", "1.0-1"),  # the same name for another arch
            (weird, "False", "None"),
        ]
        for path, state, version_release in cases:
            with self.subTest(path):
                self.assertEqual(by_dir[path]["installed"], state)
                self.assertEqual(by_dir[path]["installedVersionRelease"], version_release)
        self.assertEqual(by_dir[weird]["license"], 'MIT", "installed": "True')

    def test_failing_and_repeated_paths(self):
        self.sb.write_file("/root/empty.rpm", b"")
        demo = self.put("demo-1.0-1.noarch.rpm")
        cases = [
            ("all paths fail", ["/root/missing.rpm", "/root/empty.rpm", "/root"],
             [("解析失败", "/root/missing.rpm"), ("解析失败", "/root/empty.rpm"),
              ("解析失败", "/root")]),
            ("a path twice, failures last", [demo, "/root/missing.rpm", demo],
             [("demo", demo), ("demo", demo), ("解析失败", "/root/missing.rpm")]),
        ]
        for label, paths, expected in cases:
            with self.subTest(label):
                report = self.report(*paths)
                self.assertEqual([(e["name"], e["dir"]) for e in report], expected)
                for entry in report:
                    self.assertNotIn("isRepoError", entry)
                    if entry["name"] == "解析失败":
                        self.assertEqual(set(entry), {"name", "dir"})

    def test_unusable_repository_gives_header_based_report(self):
        demo = self.put("demo-1.0-1.noarch.rpm")
        protobase = [PACKAGES["protobase-1.0-1.noarch.rpm"]]
        cases = [
            ("missing file:// directory",
             lambda: self.sb.add_repo("gone", protobase, baseurl="file:///srv/no-such-repo")),
            ("closed http port",
             lambda: self.sb.add_repo("closed", protobase,
                                      baseurl=f"http://127.0.0.1:{closed_port()}/repo")),
            ("corrupted metadata", lambda: self.sb.sh(
                "set -e; d=" + shlex.quote(self.sb.add_repo("corrupt", protobase)) + "\n"
                'for f in "$d"/repodata/*primary.xml*; do echo garbage > "$f"; done',
                check=True)),
        ]
        # Also after reports that loaded a good repository, so that a record
        # of that load stands: anything unusable since still counts.
        after_loading = [(False, label, make) for label, make in cases] + \
            [(True, label, make) for label, make in cases] + \
            [(True, "the loaded repository gone", lambda: self.sb.sh(
                "rm -rf /srv/repos/base", check=True))]
        for warm, label, make_repo in after_loading:
            with self.subTest(label, warm=warm):
                self.sb.sh("rm -rf /etc/yum.repos.d/* /etc/dnf/dnf.conf /var/cache/sorvik",
                           check=True)
                if warm:
                    self.sb.add_repo("base", protobase)
                    first = self.report(demo)
                    self.assertNotIn("isRepoError", first[0])
                    # The second run loads directly, by the record the first left.
                    self.assertEqual(self.report(demo), first)
                make_repo()
                [entry] = self.report(demo)
                self.assertEqual(entry["name"], "demo")
                self.assertIs(entry.get("isRepoError"), True)
                self.assertIn("/bin/sh ", entry["requires"])  # name, space, empty version

    @unittest.skipIf(THIRD_PARTY is None, fixtures.THIRD_PARTY_MISSING)
    def test_dependencies_agree_with_dnf_repoquery(self):
        self.sb.copy_in(str(THIRD_PARTY), "/root/fx")
        names = sorted(n for n in os.listdir(THIRD_PARTY) if n != "INDEX.md")
        report = self.report(*[f"/root/fx/{n}" for n in names])
        parsed = [e for e in report if e["name"] != "解析失败"]
        self.assertGreater(len(parsed), 30)
        for entry in parsed:
            for kind in ("requires", "provides"):
                with self.subTest(file=entry["dir"], kind=kind):
                    dnf = self.sb.run(["dnf", "-q", "--releasever", RELEASEVER, "repoquery",
                                       f"--{kind}", entry["dir"]], text=True)
                    if dnf.returncode != 0 and "UnicodeDecodeError" in dnf.stderr:
                        self.skipTest("dnf cannot print dependencies that are not UTF-8")
                    self.assertEqual(dnf.returncode, 0, dnf.stderr)
                    # repoquery prints each distinct item once, sorted.
                    self.assertEqual(sorted(set(entry[kind])), sorted(dnf.stdout.splitlines()))

    def test_repository_with_module_metadata(self):
        # Module filtering is part of loading: metadata it cannot read makes
        # loading fail, as a broken primary does.
        module = ("---\ndocument: modulemd\nversion: 2\ndata:\n  name: protomod\n"
                  "  stream: \"1\"\n  version: 1\n  context: c0ffee42\n  arch: noarch\n"
                  "  summary: A module\n  description: A module.\n"
                  "  license:\n    module: [MIT]\n"
                  "  artifacts:\n    rpms: [protobase-0:1.0-1.noarch]\n...\n")
        malformed = "---\ndocument: modulemd\ndata: [unclosed\n"
        demo = self.put("demo-1.0-1.noarch.rpm")
        for label, yaml, header_based in [("valid", module, False), ("malformed", malformed, True)]:
            with self.subTest(label):
                self.sb.sh("rm -rf /etc/yum.repos.d/* /var/cache/sorvik", check=True)
                repo = self.sb.add_repo("modular", [PACKAGES["protobase-1.0-1.noarch.rpm"]])
                self.sb.write_file("/root/modules.yaml", yaml)
                self.sb.run(["modifyrepo_c", "--mdtype=modules", "/root/modules.yaml",
                             f"{repo}/repodata"], check=True)
                run = run_mode(self.sb, "getMultiInfo", pkgs=[demo], timeout=120)
                [entry] = run.answer
                self.assertEqual(entry["name"], "demo")
                self.assertEqual(entry.get("isRepoError", False), header_based)
                # The library's complaint about the YAML stays off standard error.
                self.assertEqual(run.stderr, "")

    def test_second_run_reuses_metadata_cache(self):
        self.sb.add_repo("local", [PACKAGES["protobase-1.0-1.noarch.rpm"]])
        demo = self.put("demo-1.0-1.noarch.rpm")
        snapshot = ("find /var/cache/sorvik -type f -printf '%P %s %T@\\n' | sort")
        with http_server(self.sb, "/srv/repos") as url:
            self.sb.add_repo("web", [PACKAGES["protobase-1.0-1.noarch.rpm"]],
                             baseurl=f"{url}/web")
            self.report(demo)
            first = self.sb.sh(snapshot, text=True, check=True).stdout
            self.report(demo)
            second = self.sb.sh(snapshot, text=True, check=True).stdout
        self.assertIn("solv/web.solv", first)  # parsed once, stored
        self.assertIn("solv/local.solv", first)
        self.assertIn("repomd.xml", first)
        self.assertEqual(first, second)


if __name__ == "__main__":
    unittest.main()
