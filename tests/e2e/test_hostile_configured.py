"""Hostile repositories again (test_hostile_repositories.py), now with a
dnf.conf whose settings would lift sorvik's bounds if they were obeyed as
they stand: a timeout of a day, minrate=0 (no stall ever detected), 10,000
downloads at a time, retries without end. Each class here is one of that
file's, its sandbox given that configuration first: the downloads are still
stopped, the previews still answer within seconds, the bounded child and
the load record still hold. And a metadata bomb in a file:// repository
while dnf.conf names a proxy that cannot be reached (which a file://
repository never uses): still loaded in the bounded child, still unusable."""

import unittest

import outcomes
import test_hostile_repositories as hostile
from sandbox import sanitizer_build

LIFTING = ("[main]\ntimeout=86400\nminrate=0\nmax_parallel_downloads=10000\nretries=0\n"
           "skip_if_unavailable=False\n")


class Lifting:
    def prepare(self):
        super().prepare()
        self.sb.write_file("/etc/dnf/dnf.conf", LIFTING)


class BrokenDownloads(Lifting, hostile.BrokenDownloads):
    pass


class SilentServer(Lifting, hostile.SilentServer):
    pass


class FloodsOutsideTheCache(Lifting, hostile.FloodsOutsideTheCache):
    pass


class WarmCache(Lifting, hostile.WarmCache):
    def test_dnf_conf_changed_goes_through_the_child(self):
        self.assertEqual(self.loading(), "child")
        self.assertEqual(self.loading(), "direct")
        self.sb.write_file("/etc/dnf/dnf.conf", LIFTING + "excludepkgs=nothing-of-that-name\n")
        self.assertEqual(self.loading(), "child")
        self.assertEqual(self.loading(), "direct")


class MetadataBombsBehindAnUnreachableProxy(hostile.MetadataBombs):
    def prepare(self):
        super().prepare()
        port = self.sb.run(["python3", "-c", "import socket; s = socket.socket(); "
                            "s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])"],
                           check=True, text=True).stdout.strip()
        self.sb.write_file("/etc/dnf/dnf.conf",
                           LIFTING + f"proxy=http://127.0.0.1:{port}\n")

    def add_repo(self, url, extra_conf=""):
        # The same directory the server would serve, as a file:// repository.
        self.sb.add_repo("web", [hostile.PROTOBASE])
        if extra_conf:
            self.sb.sh(f"echo '{extra_conf}' >> /etc/yum.repos.d/web.repo", check=True)

    @unittest.skipIf(sanitizer_build(), "the memory limit that ends these loads is off under "
                     "the address sanitizer, whose allocator reserves far more than it uses")
    def test_each_ends_in_the_fallback(self):
        self.add_repo(None)
        self.huge_description(self.sb)
        self.assertEqual([e.get("isRepoError") for e in self.report(hostile.BOMB_TIMEOUT)], [True])
        self.assertEqual(self.install(hostile.BOMB_TIMEOUT),
                         [f"installing {hostile.LOCAL_FILE}", outcomes.DIRECT_INSTALL_FAILED])
        self.assert_nothing_left()
        self.assert_nothing_installed()
        self.assert_installs_once_sound()
