"""Verdicts a front end can believe: each one checked against the rpm
database after the run, and no operand or package text that adds, splits or
hides a line of sorvik's own."""

import os
import re
import unittest

from fixtures import build_noarch
from packages import DEMO1, EPOCHY3, MULTI_I686, MULTI_X86_64, PROTOBASE
from runs import run_mode
from sandbox import Sandbox, SandboxTestCase, sorvik_on_host


LOG_LINE = re.compile(r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} : ")
MULTI = {"multiarch-1.0-1.x86_64", "multiarch-1.0-1.i686"}
# What no line of sorvik's holds raw: controls (C0 but the line feed, DEL,
# C1), the line and paragraph separators, the bidirectional controls.
STEERING = re.compile("[\x00-\x09\x0b-\x1f\x7f-\x9f\u2028\u2029\u061c\u200e\u200f"
                      "\u202a-\u202e\u2066-\u2069]")


def lines_as_any_reader_splits(text):
    """Lines split as the most eager reader would: on LF, CR, VT, FF, the
    file separators, NEL and the Unicode line separators."""
    return text.splitlines()


class EmptiedSandboxTest(SandboxTestCase):
    """One sandbox per class, emptied of packages before each test (and each
    case that needs it)."""

    def setUp(self):
        self.sb.remove_installed()


class RemovalLabelTest(EmptiedSandboxTest):
    """uninstallPkg takes every label form rpm takes, decides by exact text
    what it names, and says success only when nothing it names is left."""

    def test_label_forms_against_installed_sets(self):
        demo = {"demo-1.0-1.noarch"}
        cases = [
            # installed, operand, verdict, left installed afterwards
            ([DEMO1], "demo", "uninstall success", set()),
            ([DEMO1], "demo-1.0", "uninstall success", set()),
            ([DEMO1], "demo-1.0-1", "uninstall success", set()),
            ([DEMO1], "demo-1.0-1.noarch", "uninstall success", set()),
            ([DEMO1], "demo.noarch", "uninstall success", set()),
            ([DEMO1], "demo-0:1.0-1.noarch", "uninstall success", set()),
            ([EPOCHY3], "epochy-3:1.0-1", "uninstall success", set()),
            ([EPOCHY3], "epochy-1.0-1.noarch", "uninstall success", set()),
            ([MULTI_X86_64, MULTI_I686], "multiarch.i686", "uninstall success",
             {"multiarch-1.0-1.x86_64"}),
            ([MULTI_X86_64, MULTI_I686], "multiarch-1.0-1.x86_64", "uninstall success",
             {"multiarch-1.0-1.i686"}),
            # rpm refuses an operand that names two packages.
            ([MULTI_X86_64, MULTI_I686], "multiarch", "uninstall failed", MULTI),
            ([MULTI_X86_64, MULTI_I686], "multiarch-1.0-1", "uninstall failed", MULTI),
            # Names nothing installed, exactly: nothing to remove, rpm not run.
            ([DEMO1], "demo-1.0-2", "uninstall success", demo),
            ([DEMO1], "demo.x86_64", "uninstall success", demo),
            ([DEMO1], "demo-*", "uninstall success", demo),
            ([DEMO1], "demo-1.0-1.noarch ", "uninstall success", demo),
            ([DEMO1], "--eval=%(touch /tmp/owned)", "uninstall success", demo),
            ([EPOCHY3], "epochy-2:1.0-1", "uninstall success", {"epochy-1.0-1.noarch"}),
        ]
        for packages, operand, verdict, left in cases:
            with self.subTest(operand=operand, installed=len(packages)):
                self.sb.remove_installed()
                self.sb.install_packages(*packages)
                result = run_mode(self.sb, "uninstallPkg", pkgname=operand, joined=True)
                lines = result.stdout.splitlines()
                self.assertEqual(lines[0], f"uninstalling {operand}")
                self.assertEqual(lines[-1], verdict, result.stdout + result.stderr)
                before = {os.path.basename(p)[:-len(".rpm")] for p in packages}
                self.assertEqual(self.sb.installed(), left)
                if verdict == "uninstall success" and left == before:
                    # Names nothing installed: rpm was not run, only sorvik's lines.
                    self.assertEqual(len(lines), 2, result.stdout)
        self.assertFalse(self.sb.exists("/tmp/owned"))

    def test_unreadable_database_is_never_success(self):
        self.sb.install_packages(DEMO1)
        self.sb.sh("cp -a /var/lib/rpm /var/lib/rpm.good", check=True)
        try:
            for damage in ("echo garbage > /var/lib/rpm/rpmdb.sqlite",
                           "truncate -s 8192 /var/lib/rpm/rpmdb.sqlite && "
                           "rm -f /var/lib/rpm/rpmdb.sqlite-*"):
                for operand in ("demo", "nosuchpackage"):
                    with self.subTest(damage=damage, operand=operand):
                        self.sb.sh(f"rm -rf /var/lib/rpm && cp -a /var/lib/rpm.good /var/lib/rpm "
                                   f"&& {damage}", check=True)
                        result = run_mode(self.sb, "uninstallPkg", pkgname=operand)
                        self.assertEqual(result.stdout.splitlines()[-1], "uninstall failed",
                                         result.stdout)
        finally:
            self.sb.sh("rm -rf /var/lib/rpm && mv /var/lib/rpm.good /var/lib/rpm", check=True)


class OneLineTest(EmptiedSandboxTest):
    """Operand text that holds line ends or terminal commands stays inside
    sorvik's own line, in every mode that echoes it."""

    OPERANDS = [
        "/tmp/missing\nsuccess\n",
        "/tmp/y\rinstall success.rpm",
        "/tmp/z\x1b[1A\x1b[2Kinstall success.rpm",
        "/tmp/u\u2028success\x85.rpm",
        # An 8-bit CSI that clears a screen, and a name that displays reversed.
        "/tmp/c\x9b2J\u202egpj.rpm",
    ]

    def assert_own_lines_whole(self, out, operand, first, verdicts):
        lines = lines_as_any_reader_splits(out)
        self.assertEqual(out.count("\n"), len(lines), repr(out))
        for line in lines[:-1]:
            self.assertNotIn(line, verdicts, repr(out))
        self.assertIn(lines[-1], verdicts, repr(out))
        if first is not None:
            self.assertTrue(lines[0].startswith(first), repr(out))
        self.assertFalse(STEERING.search(out), repr(out))

    def test_missing_files(self):
        for operand in self.OPERANDS:
            cases = [
                ("rpminstallrpm", None, ["install failed"]),
                ("reinstallPkg", "reinstalling /tmp/", ["failed"]),
                ("uninstallPkg", "uninstalling /tmp/", ["uninstall success"]),
                ("install", None, ["load error"]),
            ]
            for mode, first, verdicts in cases:
                with self.subTest(mode=mode, operand=operand):
                    result = run_mode(self.sb, mode, pkgname=operand)
                    own = "".join(line + "\n" for line in result.stdout.split("\n")[:-1]
                                  if not LOG_LINE.match(line))
                    self.assert_own_lines_whole(own, operand, first,
                                                verdicts + ["success", "install success"])

    def test_real_files_under_hostile_names(self):
        for operand in self.OPERANDS:
            with self.subTest(operand=operand):
                self.sb.remove_installed()
                with open(DEMO1, "rb") as f:
                    self.sb.write_file(operand, f.read())
                result = run_mode(self.sb, "rpminstallrpm", pkgname=operand)
                self.assert_own_lines_whole(result.stdout, operand, "installing /tmp/",
                                            ["install success", "install failed"])
                self.assertEqual(result.stdout.splitlines()[-2:],
                                 ["installed demo-1.0-1.noarch", "install success"])
                result = run_mode(self.sb, "reinstallPkg", pkgname=operand)
                self.assert_own_lines_whole(result.stdout, operand, "reinstalling /tmp/",
                                            ["success", "failed"])
                self.assertEqual(result.stdout.splitlines()[-1], "success")
                self.assertEqual(self.sb.installed(), {"demo-1.0-1.noarch"})
                self.sb.run(["rm", "-f", operand], check=True)


    def test_json_answers_stay_one_line(self):
        # Valid JSON either way, but a reader that splits on U+2028 or NEL
        # would read three answers, and a terminal showing the line would
        # obey the CSI and reverse the name.
        for operand in self.OPERANDS:
            with self.subTest(operand=operand):
                with open(DEMO1, "rb") as f:
                    self.sb.write_file(operand, f.read())
                self.addCleanup(self.sb.run, ["rm", "-f", operand])
                cases = [
                    ("rpmreadrpm", {"pkgs": [operand]}, lambda a: a[0]["dir"]),
                    ("previewInstall", {"pkgname": operand, "extra": ["-isrepoerr", "true"]},
                     lambda a: a["file"]),
                    ("previewUninstall", {"pkgname": operand}, lambda a: a["name"]),
                ]
                for mode, operands, given in cases:
                    result = run_mode(self.sb, mode, **operands)
                    self.assertEqual(len(lines_as_any_reader_splits(result.stdout)), 1,
                                     repr(result.stdout))
                    self.assertFalse(STEERING.search(result.stdout.rstrip("\n")),
                                     repr(result.stdout))
                    self.assertEqual(given(result.answer), operand)


class ReinstallRefusalTest(SandboxTestCase):
    def test_a_file_that_is_not_a_package_never_reaches_rpm(self):
        self.sb.copy_in(DEMO1, "/srv/p/demo-1.0-1.noarch.rpm")
        self.sb.copy_in(PROTOBASE, "/srv/p/protobase-1.0-1.noarch.rpm")
        cases = [
            ("/srv/list.txt", "/srv/p/*.rpm\n"),  # rpm would install every package listed
            ("/srv/secret", "root:$6$hash:19000:0:99999:7:::\n"),  # rpm would echo it
            ("/srv/empty.rpm", ""),
        ]
        for path, content in cases:
            with self.subTest(path=path):
                self.sb.write_file(path, content, mode=0o600)
                result = run_mode(self.sb, "reinstallPkg", pkgname=path)
                self.assertEqual(result.stdout.splitlines(),
                                 [f"reinstalling {path}",
                                  f"cannot reinstall {path}: not a readable package file",
                                  "failed"])
                self.assertEqual(self.sb.installed(), set())


class DirectInstallVerdictTest(EmptiedSandboxTest):
    def test_rpm_messages_name_the_given_path(self):
        # A package signed with a key the database does not hold: rpm warns
        # and names the file it was given.
        self.sb.copy_in(DEMO1, "/var/tmp/demo.rpm")
        self.sb.run(["mkdir", "-p", "/srv/a dir"], check=True)
        sign = self.sb.sh(
            "set -e; export GNUPGHOME=/tmp/gnupg; mkdir -m 700 -p $GNUPGHOME;"
            "printf '%s\\n' 'Key-Type: RSA' 'Key-Length: 2048' 'Name-Real: sorvik test'"
            " 'Name-Email: test@sorvik.invalid' '%no-protection' '%commit' > /tmp/keyspec;"
            "gpg --batch --quiet --gen-key /tmp/keyspec;"
            "cp /var/tmp/demo.rpm '/srv/a dir/demo.rpm';"
            "rpmsign --addsign --define '_gpg_name test@sorvik.invalid'"
            " --define '__gpg /usr/bin/gpg' '/srv/a dir/demo.rpm' >/dev/null;"
            "gpgconf --kill gpg-agent", text=True)
        self.assertEqual(sign.returncode, 0, sign.stderr)
        result = run_mode(self.sb, "rpminstallrpm", pkgname="/srv/a dir/demo.rpm")
        self.assertIn("warning: /srv/a dir/demo.rpm: Header V4 RSA", result.stderr)
        self.assertNotIn("/proc/self/fd", result.stdout + result.stderr)
        self.assertEqual(result.stdout.splitlines()[-1], "install success")

    def test_epoch_counts_in_the_verdict(self):
        # epochy 3:1.0-1 installed; a file of epochy 1.0-1 without the epoch
        # is another package even though name-version-release.arch agree.
        self.sb.install_packages(EPOCHY3)
        path = build_noarch(self.sb, "epochless", ["Name: epochy", "Version: 1.0", "Release: 1",
                                                   "Requires: nosuchcapability"], "epochy-1.0-1")
        result = run_mode(self.sb, "rpminstallrpm", pkgname=path)
        self.assertEqual(result.stdout.splitlines()[-1], "install failed", result.stdout)


class TerminalLinesTest(SandboxTestCase):
    def test_scriptlet_output_without_a_line_end_leaves_sorvik_lines_whole(self):
        path = build_noarch(self.sb, "nonl", ["Name: nonl", "Version: 1.0", "Release: 1"],
                            "nonl-1.0-1",
                            scriptlets=["%post", "printf 'Updating icon cache...'",
                                        "%preun", "printf 'Cleaning up...'", "printf 'half' >&2"])
        result = run_mode(self.sb, "rpminstallrpm", pkgname=path)
        self.assertEqual(result.stdout.splitlines()[-2:],
                         ["installed nonl-1.0-1.noarch", "install success"], result.stdout)
        result = run_mode(self.sb, "uninstallPkg", pkgname="nonl")
        self.assertEqual(result.stdout.splitlines()[-1], "uninstall success", result.stdout)
        self.assertTrue(result.stderr.endswith("\n"), repr(result.stderr))


class FallbackNoticeTest(unittest.TestCase):
    def test_module_missing_says_why_and_installs_directly(self):
        with Sandbox() as sb:
            # The executable alone, without the module beside it.
            binary = sorvik_on_host()
            sb.copy_in(binary, "/opt/alone/sorvik")
            sb.copy_in(PROTOBASE, "/root/protobase.rpm")
            result = run_mode(sb, "install", pkgname="/root/protobase.rpm",
                              program="/opt/alone/sorvik")
            # (Debian's rpm adds a warning of its own after sorvik's.)
            self.assertRegex(result.stderr.splitlines()[0],
                             r"^sorvik: warning: sorvik-dnf\.so is neither beside .*; "
                             r"installing with rpm directly$")
            lines = result.stdout.splitlines()
            self.assertRegex(lines[0], LOG_LINE.pattern + r"repositories unusable \(")
            self.assertEqual(lines[1], "installing /root/protobase.rpm")
            self.assertEqual(lines[-1], "install success")
            result = run_mode(sb, "getMultiInfo", pkgs=["/root/protobase.rpm"],
                              program="/opt/alone/sorvik", empty_stderr=False)
            self.assertIn("sorvik: warning: ", result.stderr)
            self.assertIn('"isRepoError": true', result.stdout)

    def test_unusable_repositories_are_named_in_a_log_record(self):
        with Sandbox() as sb:
            sb.copy_in(PROTOBASE, "/root/protobase.rpm")
            sb.add_repo("gone", [PROTOBASE], baseurl="file:///srv/no-such-repository")
            result = run_mode(sb, "install", pkgname="/root/protobase.rpm")
            lines = result.stdout.splitlines()
            at = lines.index("installing /root/protobase.rpm")
            self.assertRegex(lines[at - 1], LOG_LINE.pattern + r"repositories unusable \(.+\)")
            self.assertEqual(lines[-1], "install success")


if __name__ == "__main__":
    unittest.main()
