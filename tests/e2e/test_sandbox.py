"""The sandbox itself: isolation from the host, lifetime, helpers, fixtures.

Needs root and unshare; without them Sandbox() raises SandboxError, so these
tests fail (they are not skipped).
"""

import os
import sys
import tempfile
import unittest
from unittest import mock
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixtures  # noqa: E402
from sandbox import CommandFailed, Sandbox, SandboxError, check_host  # noqa: E402


def process_gone(pid):
    """True once pid no longer exists or is a zombie nobody reaped yet."""
    try:
        status = Path(f"/proc/{pid}/status").read_text()
    except FileNotFoundError:
        return True
    return "\nState:\tZ" in status


def setUpModule():
    check_host()  # a clear error rather than a confusing one without root


class SandboxTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pkgs = fixtures.build_packages()

    def test_rpm_and_librpm_share_the_sandbox_database(self):
        watched = ("/var/lib/rpm/rpmdb.sqlite", os.path.expanduser("~/.rpmdb"),
                   "/boot/bootfile-test", "/usr/lib/bootfile")
        # Something else on the machine may have made one of them before.
        already = {path for path in watched if os.path.lexists(path)}
        with Sandbox() as sb:
            sb.install_packages(self.pkgs["bootfile-1.0-1.noarch.rpm"])

            self.assertEqual(sb.rpm("--eval", "%_dbpath", text=True).stdout.strip(), "/var/lib/rpm")
            self.assertEqual(sb.rpm("-q", "bootfile", text=True).stdout.strip(), "bootfile-1.0-1.noarch")
            # A second librpm client (rpm's Python binding) reads the same db.
            names = sb.run(
                ["python3", "-c", "import rpm; print(sorted(h['name'] for h in rpm.TransactionSet().dbMatch()))"],
                check=True, text=True,
            ).stdout.strip()
            self.assertEqual(names, "['bootfile', 'sandbox-base']")

            self.assertTrue(sb.exists("/var/lib/rpm/rpmdb.sqlite"))
            self.assertEqual(sb.read_file("/boot/bootfile-test"), b"boot\n")
            self.assertEqual(sb.read_file("/usr/lib/bootfile/marker"), b"lib\n")

        for host_path in set(watched) - already:
            self.assertFalse(os.path.lexists(host_path), f"{host_path} appeared on the host")

    def test_state_persists_within_a_sandbox_and_not_beyond(self):
        with Sandbox() as sb:
            sb.install_packages(self.pkgs["demo-1.0-1.noarch.rpm"])
            sb.sh("echo kept > /etc/sandbox-marker", check=True)
            self.assertEqual(sb.read_file("/etc/sandbox-marker"), b"kept\n")
            self.assertEqual(sb.rpm("-q", "demo", text=True).stdout.strip(), "demo-1.0-1.noarch")

        with Sandbox() as sb:
            self.assertFalse(sb.exists("/etc/sandbox-marker"))
            self.assertEqual(sb.rpm("-qa", text=True).stdout.split(), ["sandbox-base-1.0-1.noarch"])
            self.assertEqual(sb.run(["ls", "-A", "/etc/yum.repos.d", "/var/cache/dnf"], text=True).stdout,
                             "/etc/yum.repos.d:\n\n/var/cache/dnf:\n")
            self.assertEqual(sb.run(["find", "/etc/dnf", "!", "-type", "d"], text=True).stdout, "")

    def test_base_package_satisfies_shell_requirement(self):
        # A fresh database provides nothing; sandbox-base stands in for /bin/sh.
        with Sandbox(base_packages=False) as sb:
            self.assertEqual(sb.rpm("-qa", text=True).stdout, "")
            with self.assertRaises(CommandFailed) as failure:
                sb.install_packages(self.pkgs["demo-1.0-1.noarch.rpm"])
            self.assertIn(b"/bin/sh is needed by demo-1.0-1.noarch", failure.exception.stderr)
            self.assertIn("/bin/sh is needed", str(failure.exception))  # output shown in the message
            sb.install_packages(self.pkgs["demo-1.0-1.noarch.rpm"], nodeps=True)
            self.assertEqual(sb.rpm("-q", "demo").returncode, 0)

    def test_close_kills_holder_and_everything_inside(self):
        with self.assertRaises(RuntimeError):
            with Sandbox(base_packages=False) as sb:
                holder = sb.pid
                straggler = int(sb.sh("sleep 1000 >/dev/null 2>&1 & echo $!", text=True).stdout)
                self.assertFalse(process_gone(straggler))
                raise RuntimeError("a failing test")
        self.assertTrue(process_gone(holder), "holder survived close()")
        self.assertTrue(process_gone(straggler), "process started inside survived close()")
        self.assertRaises(SandboxError, sb.run, ["true"])
        sb.close()  # closing twice is harmless

    def test_environment_is_clean(self):
        with mock.patch.dict(os.environ, {"SORVIK_LEAK_CHECK": "host"}), Sandbox(base_packages=False) as sb:
            env = sb.run(["env"], text=True).stdout.splitlines()
            self.assertEqual(sorted(env), ["HOME=/root", "LANG=C.UTF-8", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"])
            env = sb.run(["env"], env={"LANG": None, "EXTRA": "1"}, text=True).stdout.splitlines()
            self.assertEqual(sorted(env), ["EXTRA=1", "HOME=/root", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"])

    def test_file_helpers_stay_inside(self):
        with Sandbox(base_packages=False) as sb, tempfile.TemporaryDirectory() as host_dir:
            # /var/run -> /run is an absolute symlink: resolved on the host it
            # would write the host's /run.
            sb.write_file("/var/run/sandbox-test/x", "inside", mode=0o600)
            self.assertFalse(os.path.exists("/run/sandbox-test"))
            self.assertEqual(sb.read_file("/run/sandbox-test/x"), b"inside")
            self.assertEqual(sb.run(["stat", "-c", "%a", "/run/sandbox-test/x"], text=True).stdout, "600\n")

            Path(host_dir, "sub").mkdir()
            Path(host_dir, "sub", "f").write_text("tree")
            sb.copy_in(host_dir, "/srv/copied")
            self.assertEqual(sb.read_file("/srv/copied/sub/f"), b"tree")
            self.assertTrue(sb.exists("/srv/copied/sub"))
            self.assertFalse(sb.exists("/srv/missing"))
            # The host side sees the same files through the holder's root.
            self.assertEqual(Path(sb.root, "srv/copied/sub/f").read_text(), "tree")

    def test_add_repo_serves_dependencies(self):
        with Sandbox() as sb:
            repo = sb.add_repo("deps", [self.pkgs["needsbase-1.0-1.noarch.rpm"],
                                        self.pkgs["protobase-1.0-1.noarch.rpm"]])
            self.assertTrue(sb.exists(f"{repo}/repodata/repomd.xml"))
            self.assertIn("baseurl=file:///srv/repos/deps\n", sb.read_file("/etc/yum.repos.d/deps.repo").decode())
            # dnf, a peer client, resolves needsbase's dependency from it.
            sb.run(["dnf", "-y", "-q", "--releasever=1", "install", "needsbase"], check=True)
            self.assertEqual(sb.rpm("-q", "protobase", text=True).stdout.strip(), "protobase-1.0-1.noarch")


class FixturesTest(unittest.TestCase):
    def test_packages_carry_the_intended_metadata(self):
        pkgs = fixtures.build_packages()
        query = "%{nevra}|%{license}|%{summary}|[%{requirename},]|[%{providename},]\n"
        cases = {
            "demo-1.0-1.noarch.rpm": 'demo-1.0-1.noarch|MIT|A "demo" package|/bin/sh,'
                                     "rpmlib(CompressedFileNames),rpmlib(FileDigests),"
                                     "rpmlib(PayloadFilesHavePrefix),|demo,",
            "multiarch-1.0-1.i686.rpm": "multiarch-1.0-1.i686|",
            "multiarch-1.0-1.x86_64.rpm": "multiarch-1.0-1.x86_64|",
            "weird-text-1.0-1.noarch.rpm": 'weird-text-1.0-1.noarch|MIT", "installed": "True|Back\\slash and "quotes"|',
            "sandbox-base-1.0-1.noarch.rpm": "sandbox-base-1.0-1.noarch|MIT|",
        }
        with Sandbox(base_packages=False) as sb:
            for name, expected in cases.items():
                with self.subTest(name):
                    sb.copy_in(pkgs[name], f"/srv/{name}")
                    out = sb.rpm("-qp", "--qf", query, f"/srv/{name}", text=True).stdout
                    self.assertTrue(out.startswith(expected), out)
            base = sb.rpm("-qp", "--qf", "[%{providename}\n]", "/srv/sandbox-base-1.0-1.noarch.rpm", text=True)
            self.assertIn("/bin/sh", base.stdout.split())
            self.assertEqual(sb.rpm("-qpl", "/srv/sandbox-base-1.0-1.noarch.rpm", text=True).stdout.strip(),
                             "(contains no files)")

    def test_second_build_reuses_the_cache(self):
        with tempfile.TemporaryDirectory() as cache, mock.patch.dict(os.environ, {"SORVIK_TEST_PACKAGES": cache}):
            Path(cache, "demo-0000000000000000").mkdir()  # an outdated spec's entry
            first = fixtures.build_packages()
            self.assertFalse(Path(cache, "demo-0000000000000000").exists())
            self.assertTrue(all(path.startswith(cache + "/") for path in first.values()))

            with mock.patch.object(fixtures, "_build", side_effect=AssertionError("rebuilt")):
                self.assertEqual(fixtures.build_packages(), first)

if __name__ == "__main__":
    unittest.main()
