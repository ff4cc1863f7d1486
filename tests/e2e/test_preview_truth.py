"""What a preview says against what the real mode then does: each case sets
up a fresh sandbox, previews, then runs the real mode in that very state
(install for previewInstall, rpminstallrpm for the direct preview,
uninstallPkg for previewUninstall), and the two must agree: no problems
and the run does what was listed, in the listed order; problems and the run
fails for them (previews.py). Every preview is also checked to write nothing
outside sorvik's cache."""

import contextlib
import os

import fixtures
from fixtures import build_noarch
from local_processes import http_server
from outcomes import program_lines
from packages import (CONFLICTA, CONFLICTB, DEMO1, DEMO2, EPOCHY2, EPOCHY3, MULTI_AARCH64,
                      MULTI_I686, MULTI_X86_64, NEEDSBASE, NEEDSFILE, PACKAGES, PROTOBASE,
                      REPLACER)
from events_check import of_type
from previews import PreviewCase, altered, has_problem, installed_nevras, make_signing_key, sign
from sandbox import sanitizer_build


FILE = "/root/file.rpm"


def signed_copy(sb, host_path, to, import_key=True):
    """A signed copy of the package at `to`; the key imported unless told."""
    make_signing_key(sb)
    sb.copy_in(host_path, to)
    sign(sb, to)
    if import_key:
        sb.rpm("--import", "/root/key.asc")
    return to


def plain(file, installed=(), repo=(PROTOBASE,), gpgcheck=False):
    """A state built of test packages alone: some installed (one by one),
    a file:// repository, and the file to install."""
    def setup(sb):
        for path in installed:
            sb.install_packages(path)
        sb.add_repo("local", list(repo), gpgcheck=gpgcheck)
        sb.copy_in(file, FILE)
    return setup


def signed_dependency(import_key, offered=False, altered_at=None):
    """needsbase, its dependency signed in a gpgcheck repository; with
    `offered`, the repository's gpgkey= names the key; `altered_at`
    ("header" or "payload"): the signed dependency then altered."""
    def setup(sb):
        sb.add_repo("local", [], gpgcheck=True)
        target = "/srv/repos/local/protobase-1.0-1.noarch.rpm"
        signed_copy(sb, PROTOBASE, "/root/signed.rpm" if altered_at else target, import_key)
        if altered_at:
            altered(sb, "/root/signed.rpm", target, altered_at)
        sb.run(["createrepo_c", "--quiet", "/srv/repos/local"], check=True)
        if offered:
            sb.sh("echo gpgkey=file:///root/key.asc >> /etc/yum.repos.d/local.repo", check=True)
        sb.copy_in(NEEDSBASE, FILE)
    return setup


def modular_dependency(sb):
    """needsbase, its dependency only in a module stream that is neither
    enabled nor a default: the module filter hides it from resolving."""
    repo = sb.add_repo("local", [PROTOBASE])
    sb.write_file("/root/modules.yaml",
                  "---\ndocument: modulemd\nversion: 2\ndata:\n  name: protomod\n"
                  "  stream: \"1\"\n  version: 1\n  context: c0ffee42\n  arch: noarch\n"
                  "  summary: A module\n  description: A module.\n"
                  "  license:\n    module: [MIT]\n"
                  "  artifacts:\n    rpms: [protobase-0:1.0-1.noarch]\n...\n")
    sb.run(["modifyrepo_c", "--mdtype=modules", "/root/modules.yaml", f"{repo}/repodata"],
           check=True)
    sb.copy_in(NEEDSBASE, FILE)


def altered_file(signed, where):
    """protobase with one byte of its header or payload changed."""
    def setup(sb):
        sb.add_repo("local", [DEMO1])
        if signed:
            signed_copy(sb, PROTOBASE, "/root/original.rpm")
        else:
            sb.copy_in(PROTOBASE, "/root/original.rpm")
        altered(sb, "/root/original.rpm", FILE, where)
    return setup


def installonly_versions(sb, count):
    """Builds `count` versions of a package that is installed side by side
    (it provides installonlypkg(kernel)); their paths, oldest first."""
    return [build_noarch(sb, f"only{v}", ["Name: onlyone", f"Version: {v}.0", "Release: 1",
                                          "Provides: installonlypkg(kernel)"],
                         f"onlyone-{v}.0-1") for v in range(1, count + 1)]


class InstallAgreementTest(PreviewCase):
    """previewInstall through the repositories, then install."""

    def check_cases(self, cases):
        for label, setup, words in cases:
            with self.subTest(label):
                sb = self.fresh_sandbox()
                setup(sb)
                preview = self.preview_install(FILE)
                self.assertFalse(preview["isRepoError"])
                if words is None:
                    self.assertEqual(preview["problems"], [])
                else:
                    self.assertTrue(has_problem(preview["problems"], *words), preview)
                out = self.install_and_compare(FILE, preview)
                # Messages name the user's path, not the one the library was given.
                self.assertNotIn("/run/sorvik", "\n".join(program_lines(out)))
                yield label, preview, out

    def test_transactions_that_go_ahead(self):
        def installonly(sb):
            *older, newest = installonly_versions(sb, 4)
            sb.rpm("-i", *older)
            sb.add_repo("local", [DEMO1])
            sb.run(["cp", newest, FILE], check=True)

        cases = [
            ("dependency", plain(NEEDSBASE), None),
            ("file dependency", plain(NEEDSFILE), None),
            ("upgrade", plain(DEMO2, installed=[DEMO1]), None),
            ("obsoletes", plain(REPLACER, installed=[PROTOBASE], repo=[DEMO1]), None),
            ("installonly", installonly, None),
            ("signed dependency, gpgcheck", signed_dependency(import_key=True), None),
            ("signed dependency, its key offered and imported",
             signed_dependency(import_key=True, offered=True), None),
            ("another arch beside", plain(MULTI_I686, installed=[MULTI_X86_64]), None),
        ]
        for label, preview, out in self.check_cases(cases):
            if label == "upgrade":
                self.assertIn("Upgrading demo-2.0-1.noarch (1/2)", out)
                self.assertIn("Cleaning up demo-1.0-1.noarch (2/2)", out)
            if label == "installonly":
                # The oldest goes to make room: a removal, said so.
                self.assertEqual([(a["action"], a["nevra"]) for a in preview["actions"]],
                                 [("install", "onlyone-4.0-1.noarch"),
                                  ("remove", "onlyone-1.0-1.noarch")])
                self.assertIn("Removing onlyone-1.0-1.noarch (2/2)", out)

    def test_transactions_install_refuses(self):
        def conflict_with_a_dependency(sb):
            # What the repository supplies for the file conflicts with an
            # installed package.
            needs = build_noarch(sb, "needsa", ["Name: needsa", "Version: 1.0", "Release: 1",
                                                "Requires: conflicta"], "needsa-1.0-1")
            sb.install_packages(CONFLICTB)
            sb.add_repo("local", [CONFLICTA])
            sb.run(["cp", needs, FILE], check=True)

        def obsoletes_a_protected_package(sb):
            # The system protects guard (/etc/dnf/protected.d): a file that
            # obsoletes it would remove it.
            sb.rpm("-i", build_noarch(sb, "guard", ["Name: guard", "Version: 1.0",
                                                    "Release: 1"], "guard-1.0-1"))
            sb.write_file("/etc/dnf/protected.d/guard.conf", "guard\n")
            sb.add_repo("local", [DEMO1])
            sb.run(["cp", build_noarch(sb, "replaces", ["Name: replaces", "Version: 1.0",
                                                        "Release: 1", "Obsoletes: guard"],
                                       "replaces-1.0-1"), FILE], check=True)

        def conflicts_with_installed(sb):
            sb.install_packages(DEMO1)
            sb.add_repo("local", [PROTOBASE])
            sb.run(["cp", build_noarch(sb, "rival", ["Name: rival", "Version: 1.0",
                                                     "Release: 1", "Conflicts: demo"],
                                       "rival-1.0-1"), FILE], check=True)

        def no_room(sb):
            # bulky-three brings 3 MiB to a filesystem of 1 MiB.
            sb.sh("mkdir -p /usr/share/bulky && "
                  "mount -t tmpfs -o size=1m sorvik-small /usr/share/bulky", check=True)
            plain(PACKAGES["bulky-three-1.0-1.noarch.rpm"])(sb)

        cases = [
            ("older than installed", plain(DEMO1, installed=[DEMO2]),
             ("newer-installed", "package demo-2.0-1.noarch (which is newer than "
              "demo-1.0-1.noarch) is already installed")),
            ("lower epoch", plain(EPOCHY2, installed=[EPOCHY3]),
             ("newer-installed", "(which is newer than epochy-2:2.0-1.noarch)")),
            ("file conflict", plain(CONFLICTB, installed=[CONFLICTA]),
             ("file-conflict", "file /usr/share/conflict/shared.txt from install of "
              "conflictb-1.0-1.noarch conflicts with file from package conflicta-1.0-1.noarch")),
            ("conflict with a dependency", conflict_with_a_dependency,
             ("file-conflict", "from install of conflicta-1.0-1.noarch conflicts with file from "
              "package conflictb-1.0-1.noarch")),
            ("unsigned dependency, gpgcheck", plain(NEEDSBASE, gpgcheck=True),
             ("unsigned", "package protobase-1.0-1.noarch cannot be verified and repo local is "
              "GPG enabled")),
            ("signed dependency, key not imported", signed_dependency(import_key=False),
             ("key-not-imported", "package protobase-1.0-1.noarch cannot be verified and repo "
              "local is GPG enabled: it is signed with key 0x")),
            ("signed dependency, its key offered, not imported",
             signed_dependency(import_key=False, offered=True),
             ("key-not-imported", "from file:///root/key.asc of repository local is not "
              "imported: protobase-1.0-1.noarch is signed with it")),
            ("signed dependency altered in its header, key imported",
             signed_dependency(import_key=True, offered=True, altered_at="header"),
             ("bad-signature", "cannot be verified and repo local is GPG enabled: its "
              "signature or its digests do not verify")),
            ("signed dependency altered in its payload, key imported",
             signed_dependency(import_key=True, offered=True, altered_at="payload"),
             ("bad-signature", "package protobase-1.0-1.noarch cannot be verified and repo "
              "local is GPG enabled: its signature or its digests do not verify")),
            ("header altered, signed", altered_file(True, "header"),
             ("bad-signature", f"signature does not verify for {FILE}")),
            ("header altered, unsigned", altered_file(False, "header"),
             ("bad-signature", f"signature does not verify for {FILE}")),
            ("payload altered, signed", altered_file(True, "payload"),
             ("bad-signature", "does not verify: Payload SHA256")),
            ("payload altered, unsigned", altered_file(False, "payload"),
             ("bad-signature", "does not verify: Payload SHA256")),
            ("already installed", plain(NEEDSBASE, installed=[PROTOBASE, NEEDSBASE]),
             ("already-installed", "package needsbase-1.0-1.noarch is already installed")),
            ("other arch", plain(MULTI_AARCH64),
             ("architecture", "does not have a compatible architecture")),
            ("unresolvable", plain(NEEDSBASE, repo=[DEMO1]),
             ("missing-dependency", "nothing provides protobase >= 1.0")),
            ("dependency in a module not enabled", modular_dependency,
             ("excluded", "is filtered out by modular filtering")),
            ("conflicts with an installed package", conflicts_with_installed,
             ("conflict", "package rival-1.0-1.noarch conflicts with demo provided by "
              "demo-1.0-1.noarch")),
            ("no room on a filesystem", no_room,
             ("disk-space", "installing package bulky-three-1.0-1.noarch needs")),
            ("obsoletes a protected package", obsoletes_a_protected_package,
             ("protected", "The operation would result in removing the following protected "
              "packages: guard")),
        ]
        for label, preview, out in self.check_cases(cases):
            if label.startswith("header altered"):
                self.assertIn(f"signature does not verify for {FILE}\n", out)

    def test_what_only_the_download_brings(self):
        # A package fetched by the download is named: its signature and its
        # payload are judged only then.
        for gpgcheck in (False, True):
            with self.subTest(gpgcheck=gpgcheck):
                sb = self.fresh_sandbox()
                sb.copy_in(NEEDSBASE, FILE)
                with http_server(sb, "/srv/repos") as url:
                    sb.add_repo("web", [PROTOBASE], baseurl=f"{url}/web", gpgcheck=gpgcheck)
                    preview = self.preview_install(FILE)
                    self.assertEqual(preview["checkedAfterDownload"], ["protobase-1.0-1.noarch"])
                    self.assertEqual(preview["problems"], [])
                    if not gpgcheck:
                        self.install_and_compare(FILE, preview)
                        continue
                    # Unsigned from a gpgcheck repository: install refuses it
                    # once downloaded, for the package the preview named.
                    run = self.install_with_events(FILE)
                    out, events = run.stdout, run.events
                    self.assertEqual(out.splitlines()[-1], "failed")
                    self.assertIn("package protobase-1.0-1.noarch cannot be verified", out)
                    self.assertEqual([(p["stage"], p["kind"]) for p in of_type(events, "problem")],
                                     [("transaction", "unsigned")])
                    self.assertEqual(sb.installed(), set())

    def test_an_altered_package_only_the_download_brings(self):
        # A signed dependency altered after signing, its repository's
        # metadata made for the altered file: the download is whole, its
        # signature is not.
        sb = self.sb
        sb.copy_in(NEEDSBASE, FILE)
        sb.add_repo("web", [], gpgcheck=True)
        signed_copy(sb, PROTOBASE, "/root/signed.rpm")
        altered(sb, "/root/signed.rpm", "/srv/repos/web/protobase-1.0-1.noarch.rpm", "payload")
        sb.run(["createrepo_c", "--quiet", "/srv/repos/web"], check=True)
        with http_server(sb, "/srv/repos") as url:
            sb.write_file("/etc/yum.repos.d/web.repo", sb.read_file("/etc/yum.repos.d/web.repo")
                          .replace(b"file:///srv/repos/web", f"{url}/web".encode()))
            preview = self.preview_install(FILE)
            self.assertEqual((preview["problems"], preview["checkedAfterDownload"]),
                             ([], ["protobase-1.0-1.noarch"]))
            run = self.install_with_events(FILE)
            out, events = run.stdout, run.events
        self.assertEqual(out.splitlines()[-1], "failed")
        # The trust rules judge what the download brought before the
        # transaction is made: the altered payload, for the package named.
        self.assertEqual([(p["stage"], p["kind"]) for p in of_type(events, "problem")],
                         [("transaction", "bad-signature")])
        self.assertIn("package protobase-1.0-1.noarch cannot be verified",
                      of_type(events, "problem")[0]["text"])
        self.assertEqual(installed_nevras(sb), set())

    def test_a_file_conflict_only_the_download_brings(self):
        # What the repository supplies over http conflicts with an installed
        # package: the preview names it as judged after the download; install
        # then refuses the transaction for the conflict, of its kind.
        sb = self.sb
        needs = build_noarch(sb, "needsa", ["Name: needsa", "Version: 1.0", "Release: 1",
                                            "Requires: conflicta"], "needsa-1.0-1")
        sb.run(["cp", needs, FILE], check=True)
        sb.install_packages(CONFLICTB)
        with http_server(sb, "/srv/repos") as url:
            sb.add_repo("web", [CONFLICTA], baseurl=f"{url}/web")
            preview = self.preview_install(FILE)
            self.assertEqual((preview["problems"], preview["checkedAfterDownload"]),
                             ([], ["conflicta-1.0-1.noarch"]))
            run = self.install_with_events(FILE)
            out, events = run.stdout, run.events
        self.assertEqual(out.splitlines()[-1], "failed")
        self.assertIn("conflicts with file from package conflictb-1.0-1.noarch", out)
        self.assertEqual([(p["stage"], p["kind"]) for p in of_type(events, "problem")],
                         [("transaction", "file-conflict")])
        self.assertEqual(installed_nevras(sb), {"conflictb-1.0-1.noarch"})

    def rpmbuild_tree(self):
        return self.sb.sh("find /root/rpmbuild 2>/dev/null | sort", text=True).stdout

    def test_source_package(self):
        # Refused by every installing mode and both previews before anything
        # runs; the reports still report it.
        self.sb.add_repo("local", [DEMO1])
        self.sb.copy_in(str(fixtures.SPECS_DIR / "demo.spec.in"), "/srv/build/SPECS/demo.spec")
        self.sb.run(["rpmbuild", "-bs", "--define", "_topdir /srv/build",
                     "/srv/build/SPECS/demo.spec"], check=True)
        self.sb.run(["cp", "/srv/build/SRPMS/demo-1.0-1.src.rpm", FILE], check=True)
        reason = "a source package (the sources to build a package from), not a package to install"
        # Installing a source package would unpack it below ~/rpmbuild; the
        # host's own may show through, so what matters is that nothing new lands.
        unpacked_before = self.rpmbuild_tree()
        for extra in ([], ["-isrepoerr", "true"]):
            with self.subTest(preview=extra):
                self.assertEqual(self.preview_install(FILE, *extra),
                                 {"file": FILE, "error": reason})
        self.assertEqual(self.run_mode("install", pkgname=FILE).lines,
                         [f"Failed to load {FILE}: {reason}", "load error"])
        for mode, lines in [
            ("rpminstallrpm", [f"cannot install {FILE}: {reason}", "install failed"]),
            ("reinstallPkg", [f"reinstalling {FILE}", f"cannot reinstall {FILE}: {reason}",
                              "failed"]),
        ]:
            with self.subTest(mode):
                self.assertEqual(self.run_mode(mode, pkgname=FILE).all_lines, lines)
        self.assertEqual(self.sb.installed(), set())
        self.assertEqual(self.rpmbuild_tree(), unpacked_before)
        for mode in ("rpmreadrpm", "getMultiInfo"):
            with self.subTest(mode):
                out = self.run_mode(mode, pkgs=[FILE]).stdout
                self.assertIn('"name": "demo"', out)


class DirectAgreementTest(PreviewCase):
    """The direct preview (-isrepoerr true), then rpminstallrpm."""

    def test_cases(self):
        def installed_then_file(installed_lines, file_lines, nvr):
            # Two one-off builds of the same file name: the first installed.
            def setup(sb):
                sb.rpm("-i", build_noarch(sb, "installed", installed_lines, nvr))
                sb.run(["rm", "-r", "/srv/build/RPMS"], check=True)
                sb.run(["cp", build_noarch(sb, "file", file_lines, nvr), FILE], check=True)
            return setup

        epochs = ["Name: epochs", "Version: 1.0", "Release: 1"]
        zero = ["Name: zero", "Version: 1.0", "Release: 1"]
        cases = [
            ("older than installed", plain(DEMO1, installed=[DEMO2]),
             ("newer-installed", "is already installed")),
            ("lower epoch", plain(EPOCHY2, installed=[EPOCHY3]),
             ("newer-installed", "(which is newer than epochy-2:2.0-1.noarch)")),
            ("file conflict", plain(CONFLICTB, installed=[CONFLICTA]),
             ("file-conflict", "conflicts with file from package conflicta")),
            ("other arch", plain(MULTI_AARCH64),
             ("architecture",
              "package multiarch-1.0-1.aarch64 is intended for a different architecture")),
            ("unmet dependency", plain(NEEDSBASE, repo=[]),
             ("missing-dependency", "protobase >= 1.0 is needed by needsbase-1.0-1.noarch")),
            ("payload altered", altered_file(False, "payload"),
             ("bad-signature", "does not verify: Payload SHA256")),
            # rpm -i puts epochs-3:1.0-1 beside epochs-1:1.0-1: not the same package.
            ("higher epoch beside",
             installed_then_file(epochs + ["Epoch: 1"], epochs + ["Epoch: 3"], "epochs-1.0-1"),
             None),
            ("epoch 0 where none is installed",
             installed_then_file(zero, zero + ["Epoch: 0"], "zero-1.0-1"),
             ("already-installed", "is already installed")),
            ("no epoch where epoch 0 is installed",
             installed_then_file(zero + ["Epoch: 0"], zero, "zero-1.0-1"),
             ("already-installed", "is already installed")),
            ("another arch beside", plain(MULTI_I686, installed=[MULTI_X86_64]), None),
        ]
        for label, setup, words in cases:
            with self.subTest(label):
                sb = self.fresh_sandbox()
                setup(sb)
                preview = self.preview_install(FILE, "-isrepoerr", "true")
                self.assertTrue(preview["isRepoError"])
                if words is None:
                    self.assertEqual(preview["problems"], [])
                else:
                    self.assertTrue(has_problem(preview["problems"], *words), preview)
                result = self.direct_install_and_compare(FILE, preview)
                if "epoch 0" in label:
                    # The file's package is what is installed: no epoch is epoch 0.
                    self.assertEqual(result.stdout.splitlines()[-2:],
                                     ["installed zero-1.0-1.noarch", "install success"])


class RemovalAgreementTest(PreviewCase):
    """previewUninstall, then uninstallPkg."""

    def test_cases(self):
        cases = [
            # (installed, operand, rpm refuses)
            ([DEMO1, DEMO2], "demo", True),
            ([MULTI_X86_64, MULTI_I686], "multiarch", True),
            ([MULTI_X86_64, MULTI_I686], "multiarch.i686", False),
            ([PROTOBASE, NEEDSBASE], "protobase", True),
            ([PROTOBASE, NEEDSBASE], "needsbase", False),
            ([DEMO1], "demo", False),
        ]
        for installed, operand, refused in cases:
            with self.subTest(operand=operand, installed=len(installed)):
                sb = self.fresh_sandbox()
                for path in installed:
                    sb.install_packages(path)  # one by one: two versions side by side
                preview = self.preview_uninstall(operand)
                self.assertEqual(bool(preview["requiredBy"] or preview["problems"]), refused)
                self.uninstall_and_compare(operand, preview)

    def test_several_packages_named(self):
        self.sb.install_packages(DEMO1)
        self.sb.install_packages(DEMO2)
        preview = self.preview_uninstall("demo")
        self.assertEqual(preview["installed"], ["demo-1.0-1.noarch", "demo-2.0-1.noarch"])
        self.assertEqual(preview["problems"], [{"kind": "multiple-packages",
                                                "text": '"demo" specifies multiple packages:\n'
                                                "  demo-1.0-1.noarch\n  demo-2.0-1.noarch"}])


class DeepTransactionTest(PreviewCase):
    """A dependency chain 10,000 packages deep, fetched over http, and a
    cycle of 1,000: the preview answers, and install then does what it
    listed, in its order."""

    RUN_TIMEOUT = 900  # fetching and installing ten thousand packages takes minutes

    def test_chain_and_cycle(self):
        for head, count, over_http in (("chain0", 10000, True), ("ring0", 1000, False)):
            with self.subTest(head):
                if count > 1000 and sanitizer_build():
                    # Ten thousand installs under the sanitizers' runtime take
                    # longer than CI allows; the ring runs the same code there.
                    self.skipTest("the sanitizer build is too slow for a 10,000-package install")
                sb = self.fresh_sandbox()
                # The spec's packages lie together in the fixtures' cache.
                built = os.path.dirname(PACKAGES[f"{head}-1.0-1.noarch.rpm"])
                sb.copy_in(built, "/srv/repos/deep")
                sb.run(["mv", f"/srv/repos/deep/{head}-1.0-1.noarch.rpm", FILE], check=True)
                sb.run(["createrepo_c", "--quiet", "/srv/repos/deep"], check=True)
                server = http_server(sb, "/srv/repos") if over_http else \
                    contextlib.nullcontext("file:///srv/repos")
                with server as url:
                    sb.write_file("/etc/yum.repos.d/deep.repo",
                                  f"[deep]\nname=deep\nbaseurl={url}/deep\ngpgcheck=0\n")
                    preview = self.preview_install(FILE)
                    self.assertEqual(preview["problems"], [])
                    self.assertEqual(len(preview["actions"]), count)
                    self.assertEqual(len(preview["checkedAfterDownload"]),
                                     count - 1 if over_http else 0)
                    # What a package needs comes first: the chain's far end.
                    if head == "chain0":
                        self.assertEqual([preview["actions"][i]["nevra"] for i in (0, -1)],
                                         ["chain9999-1.0-1.noarch", "chain0-1.0-1.noarch"])
                    self.install_and_compare(FILE, preview)
