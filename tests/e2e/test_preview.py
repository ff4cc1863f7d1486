"""Modes "previewInstall" and "previewUninstall": what install and
uninstallPkg would do, checked against what they then really do, in a
sandbox with real repositories; and that a preview changes nothing."""

import unittest

from answers import REMOVAL_KEYS
from local_processes import http_server
from packages import DEMO1, DEMO2, NEEDSBASE, PACKAGES, PROTOBASE, REPLACER
from previews import (INCOMING, PreviewCase, altered, make_signing_key, sign,
                      signature_data_offset)


class InstallPreviewTest(PreviewCase):
    def test_dependency_from_a_repository(self):
        self.sb.copy_in(NEEDSBASE, "/root/needsbase.rpm")
        with http_server(self.sb, "/srv/repos") as url:
            self.sb.add_repo("web", [PROTOBASE], baseurl=f"{url}/web")
            preview = self.preview_install("/root/needsbase.rpm")
            self.assertEqual(preview["package"], "needsbase-1.0-1.noarch")
            self.assertEqual(preview["signature"], "unsigned")
            self.assertIsNone(preview["keyId"])
            self.assertFalse(preview["isRepoError"])
            self.assertEqual(preview["problems"], [])
            self.assertEqual([(a["action"], a["nevra"], a["from"]) for a in preview["actions"]],
                             [("install", "protobase-1.0-1.noarch", "web"),
                              ("install", "needsbase-1.0-1.noarch", "@commandline")])
            protobase = preview["actions"][0]
            size = self.sb.sh("stat -c %s /srv/repos/web/*.rpm", text=True).stdout
            self.assertEqual(protobase["downloadSize"], int(size))
            self.assertEqual(preview["actions"][1]["downloadSize"], 0)
            self.assertEqual(preview["installSize"],
                             sum(a["installSize"] for a in preview["actions"]))
            out = self.install_and_compare("/root/needsbase.rpm", preview)
        self.assertIn("Downloading 1 package", out)

    def test_upgrade_and_obsoletes(self):
        cases = [
            # (installed first, file, expected actions)
            ("upgrade", [DEMO1], DEMO2,
             [("upgrade", "demo-2.0-1.noarch", ["demo-1.0-1.noarch"])]),
            ("obsoletes", [PROTOBASE], REPLACER,
             [("install", "replacer-1.0-1.noarch", ["protobase-1.0-1.noarch"]),
              ("obsoleted", "protobase-1.0-1.noarch", [])]),
        ]
        for label, preinstalled, file, expected in cases:
            with self.subTest(label):
                sb = self.fresh_sandbox()
                sb.install_packages(*preinstalled)
                sb.add_repo("local", [DEMO1])  # usable, with nothing to offer here
                sb.copy_in(file, "/root/file.rpm")
                preview = self.preview_install("/root/file.rpm")
                self.assertEqual(
                    [(a["action"], a["nevra"], a["replaces"]) for a in preview["actions"]],
                    expected)
                self.assertEqual(preview["problems"], [])
                # The net change: what comes minus what goes.
                gone = {a["nevra"]: a["installSize"] for a in preview["actions"]
                        if a["action"] not in INCOMING}
                self.assertEqual(preview["installSize"],
                                 preview["actions"][0]["installSize"]
                                 - sum(gone.values())
                                 - (0 if gone else int(sb.rpm("-q", "--qf", "%{LONGSIZE}",
                                                              "demo", text=True).stdout)))
                self.install_and_compare("/root/file.rpm", preview)

    def test_unresolvable_file(self):
        self.sb.add_repo("local", [DEMO1])
        self.sb.copy_in(NEEDSBASE, "/root/needsbase.rpm")
        preview = self.preview_install("/root/needsbase.rpm")
        self.assertEqual(preview["actions"], [])
        self.assertFalse(preview["isRepoError"])
        self.assertEqual(len(preview["problems"]), 1)
        self.assertEqual(preview["problems"][0]["kind"], "missing-dependency")
        self.assertIn("nothing provides protobase >= 1.0 needed by needsbase-1.0-1.noarch",
                      preview["problems"][0]["text"])
        out = self.install_and_compare("/root/needsbase.rpm", preview)
        # Each problem's lines stand in install's message as they are.
        for line in preview["problems"][0]["text"].splitlines():
            self.assertIn(line, out)

    def test_file_already_installed(self):
        # The resolver calls it a reinstallation; install's transaction
        # refuses it and changes nothing: the preview says so in rpm's words.
        self.sb.add_repo("local", [PROTOBASE])
        self.sb.install_packages(PROTOBASE, NEEDSBASE)
        self.sb.copy_in(NEEDSBASE, "/root/needsbase.rpm")
        preview = self.preview_install("/root/needsbase.rpm")
        self.assertFalse(preview["isRepoError"])
        self.assertEqual([a["action"] for a in preview["actions"]], ["reinstall"])
        self.assertEqual(preview["problems"], [{"kind": "already-installed", "text":
                                                "package needsbase-1.0-1.noarch is already installed"}])
        out = self.install_and_compare("/root/needsbase.rpm", preview)
        self.assertIn("is already installed", out)
        self.assertEqual(out.splitlines()[-1], "failed")

    def test_unusable_repositories(self):
        self.sb.add_repo("gone", [PROTOBASE], baseurl="file:///srv/no-such-repository")
        self.sb.copy_in(NEEDSBASE, "/root/needsbase.rpm")
        self.sb.copy_in(PROTOBASE, "/root/protobase.rpm")
        for extra in ([], ["-isrepoerr", "true"]):
            with self.subTest(extra=extra):
                preview = self.preview_install("/root/needsbase.rpm", *extra)
                self.assertTrue(preview["isRepoError"])
                self.assertEqual([(a["action"], a["from"]) for a in preview["actions"]],
                                 [("install", "@commandline")])
                self.assertEqual(preview["problems"],
                                 [{"kind": "missing-dependency",
                                   "text": "protobase >= 1.0 is needed by needsbase-1.0-1.noarch"}])
        # The direct installation then refuses it, and takes the file that resolves.
        self.assertEqual(self.run_mode("install", pkgname="/root/needsbase.rpm").all_lines[-1],
                         "install failed")
        self.assertEqual(self.sb.installed(), set())
        preview = self.preview_install("/root/protobase.rpm")
        self.assertEqual(preview["problems"], [])
        self.assertTrue(preview["isRepoError"])
        self.install_and_compare("/root/protobase.rpm", preview)
        # Installed now: rpm -i would refuse it again.
        self.assertEqual(self.preview_install("/root/protobase.rpm")["problems"],
                         [{"kind": "already-installed",
                           "text": "package protobase-1.0-1.noarch is already installed"}])

    def test_unreadable_file(self):
        self.sb.write_file("/root/empty.rpm", b"")
        self.sb.copy_in(NEEDSBASE, "/root/needsbase.rpm")
        self.sb.sh("head -c 2000 /root/needsbase.rpm > /root/truncated.rpm", check=True)
        for repos_usable in (True, False):
            if repos_usable:
                self.sb.add_repo("local", [PROTOBASE])
            else:
                self.sb.add_repo("local", [], baseurl="file:///srv/no-such-repository")
            for path in ["/root/empty.rpm", "/root/truncated.rpm", "/root/missing.rpm", "/root"]:
                with self.subTest(path=path, repos_usable=repos_usable):
                    preview = self.preview_install(path)
                    self.assertEqual(list(preview), ["file", "error"])
                    self.assertEqual(preview["file"], path)
                    if repos_usable:
                        # install's own words for the file
                        out = self.run_mode("install", pkgname=path).stdout
                        self.assertIn(f"Failed to load {path}: {preview['error']}", out)
        self.assertEqual(self.preview_install("/root")["error"], "is a directory")
        self.assertEqual(self.preview_install("/root/missing.rpm")["error"],
                         "No such file or directory")

    def test_error_of_a_path_with_a_line_feed_is_the_reason_alone(self):
        # install writes such a path escaped in its load error; the preview's
        # error is still only what follows it.
        self.sb.add_repo("local", [PROTOBASE])
        for extra in ((), ("-isrepoerr", "true")):
            with self.subTest(extra=extra):
                self.assertEqual(self.preview_install("/root/a\nb.rpm", *extra),
                                 {"file": "/root/a\nb.rpm", "error": "No such file or directory"})


class SignatureTest(PreviewCase):
    """The signature state is the whole file's, its payload included, as
    rpm -K judges it; the key id is given whenever there is a signature."""

    def setUp(self):
        super().setUp()
        sb = self.sb
        sb.add_repo("local", [PROTOBASE])
        self.key_id = make_signing_key(sb)
        sb.copy_in(PROTOBASE, "/root/signed.rpm")
        sign(sb, "/root/signed.rpm")
        data = sb.read_file("/root/signed.rpm")
        offset, length = signature_data_offset(data)
        last = offset + length - 1  # inside the signature value itself
        damaged = data[:last] + bytes([data[last] ^ 0xFF]) + data[last + 1:]
        sb.write_file("/root/damaged.rpm", damaged)
        sb.copy_in(PROTOBASE, "/root/unsigned.rpm")
        for name in ("signed", "unsigned"):
            for where in ("payload", "header"):
                altered(sb, f"/root/{name}.rpm", f"/root/{name}-{where}.rpm", where)

    def test_states(self):
        cases = [
            # (file, key imported, state, signed)
            ("/root/unsigned.rpm", False, "unsigned", False),
            ("/root/signed.rpm", False, "unknown key", True),
            ("/root/signed.rpm", True, "trusted", True),
            ("/root/damaged.rpm", True, "bad", True),
            ("/root/signed-payload.rpm", True, "bad", True),
            ("/root/unsigned-payload.rpm", True, "bad", False),
            ("/root/signed-header.rpm", True, "bad", True),
            ("/root/unsigned-header.rpm", True, "bad", False),
        ]
        for path, imported, expected, signed in cases:
            with self.subTest(path=path, imported=imported):
                if imported:
                    self.sb.rpm("--import", "/root/key.asc")
                # A damaged header leaves rpm nothing to install directly.
                direct = [] if path.endswith("-header.rpm") else [["-isrepoerr", "true"]]
                for extra in [[], *direct]:
                    preview = self.preview_install(path, *extra)
                    self.assertEqual(preview["signature"], expected)
                    self.assertEqual(preview["keyId"], self.key_id if signed else None)
                checked = self.sb.rpm("-K", path, check=False, text=True).stdout
                whole_ok = checked.endswith(" OK\n") and "NOT OK" not in checked
                self.assertEqual(whole_ok, expected in ("trusted", "unsigned"), checked)


class UninstallPreviewTest(PreviewCase):
    def test_removal_blocked_by_a_dependent(self):
        self.sb.install_packages(PROTOBASE, NEEDSBASE, DEMO1)
        preview = self.preview_uninstall("protobase")
        self.assertEqual(preview, {"name": "protobase", "installed": ["protobase-1.0-1.noarch"],
                                   "requiredBy": [{"nevra": "needsbase-1.0-1.noarch",
                                                   "capability": "protobase >= 1.0"}],
                                   "problems": []})
        out = self.run_mode("uninstallPkg", pkgname="protobase").stdout
        self.assertEqual(out.splitlines()[-1], "uninstall failed")
        # Nothing depends on demo: the removal goes ahead.
        preview = self.preview_uninstall("demo")
        self.assertEqual(preview["requiredBy"], [])
        before = self.sb.installed()
        out = self.run_mode("uninstallPkg", pkgname="demo").stdout
        self.assertEqual(out.splitlines()[-1], "uninstall success")
        self.assertEqual(before - self.sb.installed(), set(preview["installed"]))

    def test_operand_forms(self):
        self.sb.install_packages(PROTOBASE, PACKAGES["multiarch-1.0-1.x86_64.rpm"],
                                 PACKAGES["multiarch-1.0-1.i686.rpm"])
        both = ["multiarch-1.0-1.x86_64", "multiarch-1.0-1.i686"]
        cases = [
            ("protobase", ["protobase-1.0-1.noarch"]),
            ("protobase-1.0", ["protobase-1.0-1.noarch"]),
            ("protobase-1.0-1.noarch", ["protobase-1.0-1.noarch"]),
            ("protobase.noarch", ["protobase-1.0-1.noarch"]),
            ("protobase-0:1.0-1", ["protobase-1.0-1.noarch"]),
            ("multiarch.i686", ["multiarch-1.0-1.i686"]),
            ("multiarch", both),
            ("protobase-1*", []),
            ("protobase-1", []),
            ("nosuchpackage", []),
        ]
        for operand, installed in cases:
            with self.subTest(operand):
                preview = self.preview_uninstall(operand)
                self.assertEqual(list(preview), REMOVAL_KEYS)
                self.assertEqual(preview["name"], operand)
                self.assertEqual(sorted(preview["installed"]), sorted(installed))
                self.assertEqual(preview["requiredBy"], [])
                # rpm takes one package per operand.
                self.assertEqual([p["kind"] for p in preview["problems"]],
                                 ["multiple-packages"] * (len(installed) > 1))

    def test_unreadable_database(self):
        self.sb.write_file("/var/lib/rpm/rpmdb.sqlite", b"not a database\n" * 100)
        preview = self.run_mode("previewUninstall", pkgname="demo").answer
        self.assertEqual(preview, {"name": "demo", "error": "cannot read the rpm database"})
        # uninstallPkg then gives no success either.
        out = self.run_mode("uninstallPkg", pkgname="demo").stdout
        self.assertEqual(out.splitlines()[-1], "uninstall failed")


if __name__ == "__main__":
    unittest.main()
