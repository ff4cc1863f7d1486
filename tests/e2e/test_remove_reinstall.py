"""Modes "uninstallPkg" and "reinstallPkg": the rpm program removes an
installed package or reinstalls a package file."""

import unittest

from packages import DEMO1, DEMO2, MULTI_I686, MULTI_X86_64, NEEDSBASE, PRESCRIPT, PROTOBASE
from runs import run_mode
from sandbox import Sandbox, SandboxTestCase


def reset(sb):
    """Back to a database holding sandbox-base alone, without the files the
    tests leave."""
    sb.remove_installed()
    sb.run(["rm", "-rf", "/srv/pkgs", "/etc/prescript-kill", "/etc/prescript-noisy", "/tmp/owned"],
           check=True)


class SharedSandboxTest(SandboxTestCase):
    """One sandbox per class, emptied before each test."""

    def setUp(self):
        reset(self.sb)

    def place(self, host_path, path):
        self.sb.copy_in(host_path, path)
        return path


class RemoveTest(SharedSandboxTest):
    def test_installed(self):
        self.sb.install_packages(DEMO1, PROTOBASE)
        result = run_mode(self.sb, "uninstallPkg", joined=True, pkgname="demo")
        lines = result.stdout.splitlines()
        # stdout is a pipe here: our line must still come before rpm's.
        self.assertEqual(lines[0], "uninstalling demo")
        self.assertIn("demo-1.0-1.noarch", lines[1:-1])
        self.assertEqual(lines[-1], "uninstall success")
        self.assertEqual(self.sb.installed(), {"protobase-1.0-1.noarch"})

    def test_not_installed(self):
        result = run_mode(self.sb, "uninstallPkg", joined=True, pkgname="nosuchpackage")
        self.assertEqual(result.stdout, "uninstalling nosuchpackage\nuninstall success\n")

    def test_names_nothing_installed(self):
        # Neither a name nor one of rpm's labels of an installed package:
        # nothing to remove and rpm is not run (it would widen a pattern or
        # read an option).
        self.sb.install_packages(DEMO1)
        names = ("demo-1.0-2", "demo-*", "--eval=%(touch /tmp/owned)")
        for name in names:
            with self.subTest(name=name):
                result = run_mode(self.sb, "uninstallPkg", joined=True, pkgname=name)
                self.assertEqual(result.stdout, f"uninstalling {name}\nuninstall success\n")
                self.assertEqual(self.sb.installed(), {"demo-1.0-1.noarch"})
        self.assertFalse(self.sb.exists("/tmp/owned"))

    def test_several_instances_refused(self):
        self.sb.install_packages(MULTI_X86_64, MULTI_I686)
        result = run_mode(self.sb, "uninstallPkg", joined=True, pkgname="multiarch")
        self.assertIn("specifies multiple packages", result.stderr)
        self.assertEqual(result.stdout.splitlines()[-1], "uninstall failed")
        self.assertEqual(self.sb.installed(),
                         {"multiarch-1.0-1.x86_64", "multiarch-1.0-1.i686"})

    def test_needed_by_another_package_refused(self):
        self.sb.install_packages(PROTOBASE, NEEDSBASE)
        result = run_mode(self.sb, "uninstallPkg", joined=True, pkgname="protobase")
        self.assertIn("needed by", result.stderr)
        self.assertEqual(result.stdout.splitlines()[-1], "uninstall failed")
        self.assertEqual(self.sb.installed(),
                         {"protobase-1.0-1.noarch", "needsbase-1.0-1.noarch"})


class ReinstallTest(SharedSandboxTest):
    def test_success_relays_rpm_output_in_order(self):
        self.sb.install_packages(DEMO1)
        path = self.place(DEMO1, "/srv/pkgs/demo.rpm")
        # The same command run directly gives the texts to expect.
        direct = self.sb.rpm("-iv", "--reinstall", "--force", path, text=True)
        result = run_mode(self.sb, "reinstallPkg", joined=True, pkgname=path)
        self.assertIn("demo-1.0-1.noarch", direct.stdout)
        lines = result.stdout.splitlines()
        self.assertEqual((lines[0], lines[-1]), (f"reinstalling {path}", "success"))
        # Both of rpm's streams, each in its own order, as they came; Debian's
        # rpm warns on every run.
        relayed = lines[1:-1]
        out, err = direct.stdout.splitlines(), direct.stderr.splitlines()
        self.assertEqual(sorted(relayed), sorted(out + err))
        self.assertEqual([line for line in relayed if line in out], out)
        self.assertEqual(result.stderr, "")

    def test_damaged_payload(self):
        # rpm refuses it with a message that lacks the word "error": the
        # exit status alone tells the failure.
        self.sb.install_packages(DEMO2)
        with open(DEMO2, "rb") as f:
            data = f.read()
        damaged = data[:-40] + bytes(b ^ 0xFF for b in data[-40:])
        self.sb.write_file("/srv/pkgs/damaged.rpm", damaged)
        result = run_mode(self.sb, "reinstallPkg", joined=True, pkgname="/srv/pkgs/damaged.rpm")
        self.assertIn("does not verify", result.stdout)
        self.assertEqual(result.stdout.splitlines()[-1], "failed")

    def test_rpm_killed_without_error_text(self):
        self.sb.install_packages(PRESCRIPT)
        path = self.place(PRESCRIPT, "/srv/pkgs/prescript.rpm")
        self.sb.write_file("/etc/prescript-kill", "")
        result = run_mode(self.sb, "reinstallPkg", joined=True, pkgname=path)
        self.assertNotIn("error", result.stdout)
        self.assertEqual(result.stdout.splitlines()[-1], "failed")

    def test_capital_error_from_a_successful_run(self):
        self.sb.install_packages(PRESCRIPT)
        path = self.place(PRESCRIPT, "/srv/pkgs/prescript.rpm")
        self.sb.write_file("/etc/prescript-noisy", "")
        result = run_mode(self.sb, "reinstallPkg", joined=True, pkgname=path)
        lines = result.stdout.splitlines()
        self.assertIn("Error is only a word here", lines)
        self.assertEqual(lines[-1], "success")

    def test_missing_file(self):
        # Said in rpm's words, without running rpm: a path that names nothing
        # could become a FIFO before rpm opened it.
        for path, reason in (("/srv/pkgs/missing.rpm", "No such file or directory"),
                             ("/srv/pkgs/loop.rpm", "Too many levels of symbolic links")):
            with self.subTest(path):
                self.sb.sh("mkdir -p /srv/pkgs && ln -sfn loop.rpm /srv/pkgs/loop.rpm", check=True)
                result = run_mode(self.sb, "reinstallPkg", joined=True, pkgname=path)
                self.assertEqual(result.stdout.splitlines(),
                                 [f"reinstalling {path}", f"error: open of {path} failed: {reason}",
                                  "failed"])

    def test_path_is_one_file_never_an_option(self):
        # No file by that name: rpm must fail to open it, not run --eval.
        result = run_mode(self.sb, "reinstallPkg", joined=True,
                          pkgname="--eval=%(touch /tmp/owned)")
        self.assertEqual(result.stdout.splitlines()[-1], "failed")
        self.assertFalse(self.sb.exists("/tmp/owned"))

        # A pattern next to another package reinstalls only its own file.
        self.sb.install_packages(DEMO1)
        self.place(PROTOBASE, "/srv/pkgs/protobase.rpm")
        path = self.place(DEMO1, "/srv/pkgs/* {x,y}.rpm")
        result = run_mode(self.sb, "reinstallPkg", joined=True, pkgname=path)
        self.assertEqual(result.stdout.splitlines()[-1], "success", result.stdout)
        self.assertEqual(self.sb.installed(), {"demo-1.0-1.noarch"})


class RpmProgramMissingTest(unittest.TestCase):
    """Every mode goes on to its own verdict when rpm cannot be started."""

    def test_each_mode(self):
        with Sandbox() as sb:
            sb.install_packages(DEMO1)
            sb.copy_in(DEMO2, "/srv/pkgs/demo2.rpm")
            sb.run(["rm", "-f", "/usr/bin/rpm", "/bin/rpm"], check=True)
            cases = [
                ("rpminstallrpm", "/srv/pkgs/demo2.rpm", "installing /srv/pkgs/demo2.rpm",
                 "install failed"),
                ("uninstallPkg", "demo", "uninstalling demo", "uninstall failed"),
                ("reinstallPkg", "/srv/pkgs/demo2.rpm", "reinstalling /srv/pkgs/demo2.rpm",
                 "failed"),
            ]
            for mode, value, first, verdict in cases:
                with self.subTest(mode=mode):
                    result = run_mode(sb, mode, pkgname=value, joined=True)
                    self.assertEqual(result.stdout,
                                     f"{first}\ncannot run /bin/rpm: No such file or directory\n"
                                     f"{verdict}\n")


if __name__ == "__main__":
    unittest.main()
