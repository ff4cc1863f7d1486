"""The binary's command line: exit status, version, what runs and what does not."""

import unittest

from runs import run_args
from sandbox import Sandbox


class CommandLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sb = Sandbox(base_packages=False)

    @classmethod
    def tearDownClass(cls):
        cls.sb.close()

    def test_outcomes(self):
        cases = [
            # argv, exit status, stdout (None: not checked), stderr must mention
            (["-mode", "Install", "-pkgname", "/x.rpm"], 0, "", ""),
            (["-mode", "nothing"], 0, "", ""),
            ([], 0, "", ""),
            (["-mode", "install", "-pkgname", "/x.rpm", "-v"], 0, "sorvik1.2.0\n", ""),
            (["-mode=rpmreadrpm", "-pkgs", "/missing.rpm"], 0,
             '[{"name": "解析失败", "dir": "/missing.rpm"}]\n', ""),
            (["-pkgs", "/a.rpm", "/b.rpm", "-mode", "rpmreadrpm"], 0,
             '[{"name": "解析失败", "dir": "/a.rpm"},{"name": "解析失败", "dir": "/b.rpm"}]\n', ""),
            (["-pkg", "/x.rpm"], 2, "", "sorvik: error: ambiguous option"),
            (["-mode", "install"], 2, "", "-pkgname"),
            (["--mode", "install"], 2, "", "unrecognized arguments: --mode"),
            (["-h"], 0, None, ""),
            # The event channel's descriptor must be one of the caller's,
            # open for writing: checked before any mode runs.
            (["-mode", "rpmreadrpm", "-pkgs", "/x.rpm", "-eventfd", "5"], 2, "",
             "argument -eventfd: descriptor 5 is not open for writing"),
            (["-mode", "rpmreadrpm", "-pkgs", "/x.rpm", "-e", "1"], 2, "",
             "argument -eventfd: descriptor 1 is a standard stream"),
            (["-e=three"], 2, "", "argument -eventfd: invalid descriptor value: 'three'"),
        ]
        for argv, status, stdout, stderr in cases:
            with self.subTest(argv=argv):
                result = run_args(self.sb, *argv, expect_status=status)
                if stdout is not None:
                    self.assertEqual(result.stdout, stdout)
                if stderr:
                    self.assertIn(stderr, result.stderr)
                    self.assertTrue(result.stderr.startswith("usage: sorvik"))
                else:
                    self.assertEqual(result.stderr, "")

    def test_help_follows_columns(self):
        wide = run_args(self.sb, "-h", env={"COLUMNS": "200"}).stdout
        narrow = run_args(self.sb, "-h", env={"COLUMNS": "60"}).stdout
        self.assertLess(max(map(len, wide.splitlines())), 201)
        self.assertLessEqual(max(map(len, narrow.splitlines())), 60)
        self.assertGreater(narrow.count("\n"), wide.count("\n"))


if __name__ == "__main__":
    unittest.main()
