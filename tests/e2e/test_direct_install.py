"""Mode "rpminstallrpm": one package file installed by the rpm program, the
verdict read from the rpm database afterwards."""

import unittest

from packages import DEMO1, DEMO2, MULTI_I686, MULTI_X86_64, NEEDSBASE, PROTOBASE
from runs import run_mode
from sandbox import SandboxTestCase


def install(sb, path, cwd="/"):
    """rpminstallrpm of path given joined (-pkgname=PATH, so that a path
    that starts with a dash stays a value), run in cwd."""
    return run_mode(sb, "rpminstallrpm", pkgname=path, joined=True, cwd=cwd)


def verdict_lines(out):
    """Our "installed ..." and verdict lines, without rpm's output."""
    lines = out.splitlines()
    return [line for line in lines if line.startswith(("installed ", "install "))]


class SharedSandboxTest(SandboxTestCase):
    """One sandbox per class, emptied before each test."""

    def setUp(self):
        self.clean()

    def clean(self):
        self.sb.remove_installed()
        self.sb.run(["rm", "-rf", "/srv/pkgs", "/srv/odd", "/srv/real", "/tmp/owned"], check=True)


class InstallOutcomeTest(SharedSandboxTest):

    def place(self, host_path, name):
        path = f"/srv/pkgs/{name}"
        self.sb.copy_in(host_path, path)
        return path

    def test_success(self):
        path = self.place(DEMO1, "demo.rpm")
        out = install(self.sb, path).stdout
        lines = out.splitlines()
        # stdout is a pipe here: our line must still come before rpm's.
        self.assertEqual(lines[0], f"installing {path}")
        self.assertIn("demo-1.0-1.noarch", lines[1:-2])
        self.assertEqual(lines[-2:], ["installed demo-1.0-1.noarch", "install success"])
        self.assertEqual(self.sb.installed(), {"demo-1.0-1.noarch"})

    def test_same_nvra_already_installed(self):
        self.sb.install_packages(DEMO1)
        result = install(self.sb, self.place(DEMO1, "demo.rpm"))
        self.assertIn("already installed", result.stderr)
        self.assertEqual(verdict_lines(result.stdout),
                         ["installed demo-1.0-1.noarch", "install success"])

    def test_newer_version_installed(self):
        self.sb.install_packages(DEMO2)
        out = install(self.sb, self.place(DEMO1, "demo.rpm")).stdout
        self.assertEqual(verdict_lines(out), ["install failed"])
        self.assertEqual(self.sb.installed(), {"demo-2.0-1.noarch"})

    def test_missing_dependency(self):
        result = install(self.sb, self.place(NEEDSBASE, "needsbase.rpm"))
        self.assertIn("protobase", result.stderr)
        self.assertEqual(verdict_lines(result.stdout), ["install failed"])
        self.assertEqual(self.sb.installed(), set())

    def test_other_arch_of_the_name_installed(self):
        self.sb.install_packages(MULTI_X86_64)
        out = install(self.sb, self.place(MULTI_I686, "multiarch.i686.rpm")).stdout
        self.assertEqual(verdict_lines(out), ["installed multiarch-1.0-1.i686", "install success"])
        self.assertEqual(self.sb.installed(),
                         {"multiarch-1.0-1.x86_64", "multiarch-1.0-1.i686"})

    def test_unreadable_file_runs_no_rpm(self):
        with open(DEMO1, "rb") as f:
            data = f.read()
        self.sb.write_file("/srv/pkgs/truncated.rpm", data[:200])
        self.sb.write_file("/srv/pkgs/text.rpm", "not a package\n")
        for path in ("/srv/pkgs/truncated.rpm", "/srv/pkgs/text.rpm", "/srv/pkgs/missing.rpm",
                     "/srv/pkgs"):
            with self.subTest(path=path):
                result = install(self.sb, path)
                self.assertEqual(result.stdout, "unknown error occor\ninstall failed\n")
                # Nothing from rpm either (Debian's rpm warns on every run).
                self.assertEqual(result.stderr, "")
        self.assertEqual(self.sb.installed(), set())


class OperandTest(SharedSandboxTest):
    """The path reaches rpm as exactly one file, never as an option or a pattern."""

    def check_installs_only_demo(self, path, decoys=(), cwd="/"):
        """path holds demo; each decoy (a path a misreading could reach) protobase."""
        full = path if path.startswith("/") else cwd.rstrip("/") + "/" + path
        self.sb.run(["mkdir", "-p", "/srv/odd"], check=True)
        self.sb.copy_in(DEMO1, full)
        for decoy in decoys:
            self.sb.copy_in(PROTOBASE, decoy)
        result = install(self.sb, path, cwd)
        # Line ends and tabs in the path are shown escaped, so it stays one line.
        shown = path.replace("\t", "\\t").replace("\n", "\\n")
        self.assertTrue(result.stdout.startswith(f"installing {shown}\n"), result.stdout)
        self.assertEqual(verdict_lines(result.stdout),
                         ["installed demo-1.0-1.noarch", "install success"], result.stderr)
        self.assertEqual(self.sb.installed(), {"demo-1.0-1.noarch"})

    def test_special_characters(self):
        cases = [
            # (path, decoys)
            ("/srv/odd/a b.rpm", ["/srv/odd/a", "/srv/odd/b.rpm"]),
            ("/srv/odd/tab\tand\nnewline.rpm", ["/srv/odd/tab"]),
            ("/srv/odd/it's.rpm", ["/srv/odd/its.rpm"]),
            ('/srv/odd/say "hi".rpm', ["/srv/odd/say hi.rpm"]),
            ("/srv/odd/back\\slash.rpm", ["/srv/odd/backslash.rpm"]),
            ("/srv/odd/*.rpm", ["/srv/odd/other.rpm"]),
            ("/srv/odd/x?.rpm", ["/srv/odd/xy.rpm"]),
            ("/srv/odd/x[y].rpm", ["/srv/odd/xy.rpm"]),
            ("/srv/odd/x[y.rpm", ["/srv/odd/xy.rpm"]),
            ("/srv/odd/x]y.rpm", []),
            ("/srv/odd/x{y,z}.rpm", ["/srv/odd/xy.rpm", "/srv/odd/xz.rpm"]),
            ("/srv/odd/x{y}.rpm", ["/srv/odd/xy.rpm"]),
            ("/srv/odd/x{y.rpm", ["/srv/odd/xy.rpm"]),
            ("/srv/odd/x}y,z.rpm", []),
            ("/srv/odd/\\*{a}[b]?.rpm", ["/srv/odd/\\xab?.rpm", "/srv/odd/*ab?.rpm"]),
            ("/srv/odd/~.rpm", []),
            ("/srv/odd/~root/x.rpm", ["/root/x.rpm"]),
            ("/srv/odd/d*r/x.rpm", ["/srv/odd/dir/x.rpm"]),
            ("/srv/odd/d{i,j}r/x.rpm", ["/srv/odd/dir/x.rpm", "/srv/odd/djr/x.rpm"]),
            ("/srv/odd/.hidden[1].rpm", ["/srv/odd/.hidden1.rpm"]),
            ("/srv/odd/caf\u00e9 *.rpm", ["/srv/odd/caf\u00e9 x.rpm"]),
            ("/srv/odd/--eval=%{lua:x}.rpm", []),
        ]
        for path, decoys in cases:
            self.clean()
            with self.subTest(path=path):
                self.check_installs_only_demo(path, decoys)

    def test_relative_paths(self):
        cases = [
            # (path given, working directory, decoys)
            ("-ivh.rpm", "/srv/odd", []),
            ("~", "/srv/odd", ["/root/demo.rpm"]),
            ("~/x.rpm", "/srv/odd", ["/root/x.rpm"]),
            ("http://127.0.0.1/x.rpm", "/srv/odd", []),
            ("-", "/srv/odd", []),
            ("sub/*.rpm", "/srv/odd", ["/srv/odd/sub/y.rpm"]),
        ]
        for path, cwd, decoys in cases:
            self.clean()
            with self.subTest(path=path):
                self.check_installs_only_demo(path, decoys, cwd)

    def test_pattern_named_directory_link(self):
        self.sb.copy_in(DEMO1, "/srv/real/x.rpm")
        self.sb.run(["mkdir", "-p", "/srv/odd"], check=True)
        self.sb.run(["ln", "-s", "/srv/real", "/srv/odd/l*nk"], check=True)
        self.check_installs_only_demo("/srv/odd/l*nk/x.rpm", ["/srv/odd/link/x.rpm"])

    def test_option_lookalike_runs_nothing(self):
        # The command line lets "-pkgname=--eval=..." through; rpm would
        # expand the shell command in it if it took the path as an option.
        path = "--eval=%(touch /tmp/owned)"
        self.check_installs_only_demo(path, cwd="/srv/odd")
        self.assertFalse(self.sb.exists("/tmp/owned"))


if __name__ == "__main__":
    unittest.main()
