"""Mode "install" as a person at a terminal sees it: the real binary on a
pseudo-terminal of a given size, three dependencies fetched from a slow
local server, and the screen rendered by a terminal emulator (pyte) after
every chunk of output sorvik writes."""

import re
import unittest

from hostile_server import hostile_server
from packages import PACKAGES
from sandbox import Sandbox
from terminal import run_mode_on_terminal

TOP = "bulkytop-1.0-1.noarch.rpm"
DEPENDENCIES = ["bulky-one-1.0-1.noarch.rpm",
                "bulky-two-with-a-rather-long-name-for-narrow-terminals-1.0-1.noarch.rpm",
                "bulky-three-1.0-1.noarch.rpm"]
LOG_LINE = re.compile(r"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} : ")
TOTAL_ROW = re.compile(r"^Total \(\d/3\)")
SPEED = re.compile(r"\d+(\.\d)? (B|KiB|MiB)/s")
FILE_ROW = re.compile(r"^  bulky-")
PLAN_HEADING = re.compile(r"^Action +Package +(From +)?Download$")


class TerminalInstallTest(unittest.TestCase):
    def install_at(self, columns, **terminal):
        sb = Sandbox()
        self.addCleanup(sb.close)
        sb.copy_in(PACKAGES[TOP], "/root/bulkytop.rpm")
        with hostile_server(sb, "/srv/repos", "slow") as server:
            sb.add_repo("web", [PACKAGES[name] for name in DEPENDENCIES],
                        baseurl=f"{server.url}/web")
            # Status 0: the seam checks it.
            screens = run_mode_on_terminal(sb, "install", columns, pkgname="/root/bulkytop.rpm",
                                           **terminal).screens
        for name in ["bulkytop", "bulky-one", "bulky-three"]:
            self.assertEqual(sb.rpm("-q", name, check=False).returncode, 0, name)
        return screens

    def check_screens(self, screens, columns):
        final = screens[-1]
        shown = "\n".join(final)
        for screen in screens:
            text = "\n".join(screen)
            # One progress block at any moment, and no row reaching the last
            # column (where a terminal would wrap it).
            self.assertLessEqual(sum(bool(TOTAL_ROW.match(row)) for row in screen), 1, text)
            for row in screen:
                self.assertLess(len(row), columns, f"{row!r} in\n{text}")
            # Records below warning level stay off the screen.
            self.assertFalse([row for row in screen if LOG_LINE.match(row)], text)
            # The rows of files being fetched can be told apart by name.
            names = [row.split()[0] for row in screen if FILE_ROW.match(row)]
            self.assertEqual(len(set(names)), len(names), text)
        # The total row showed a speed while the files came in.
        totals = [row for screen in screens for row in screen if TOTAL_ROW.match(row)]
        self.assertTrue(totals, "no progress block was drawn")
        self.assertTrue([row for row in totals if SPEED.search(row) and "left" in row], totals)
        # Per-file rows with sizes while fetching.
        self.assertTrue([row for screen in screens for row in screen
                         if FILE_ROW.match(row) and "MiB" in row])

        # The plan came before the download: its heading, a row per package
        # to install (each name distinct), the sizes; all of it on the first
        # screen that shows a row of the download, above that row.
        first = next(screen for screen in screens
                     if any(FILE_ROW.match(row) or TOTAL_ROW.match(row) for row in screen))
        heading = next((i for i, row in enumerate(first) if PLAN_HEADING.match(row)), None)
        self.assertIsNotNone(heading, "\n".join(first))
        download = next(i for i, row in enumerate(first) if row.startswith("Downloading 3 packages"))
        plan = first[heading + 1:download]
        self.assertRegex(plan[-1], r"^Download 7\.0 MiB, installed( size)? \+7\.0 MiB$", shown)
        installs = [row.split()[1] for row in plan if row.startswith("install  ")]
        self.assertEqual(len(installs), 4, "\n".join(first))
        self.assertEqual(len(set(installs)), 4, "\n".join(first))
        self.assertTrue(all(name.startswith("bulky") for name in installs), installs)

        # What stays: a line per file with its counter, the summary with the
        # speed, and the transaction's packages counted; the block is gone.
        self.assertFalse([row for row in final if TOTAL_ROW.match(row)], shown)
        done = [row for row in final if re.match(r"^\(\d/3\) bulky-", row)]
        self.assertEqual(sorted(row[:5] for row in done), ["(1/3)", "(2/3)", "(3/3)"], shown)
        self.assertEqual(len({row.split()[1] for row in done}), 3, shown)
        speed = r" \(\d+(\.\d)? (B|KiB|MiB)/s\)" if columns >= 56 else ""
        self.assertTrue([row for row in final
                         if re.match(r"^Downloaded 3 packages, 7\.0 MiB in \d+:\d\d" + speed + "$",
                                     row)],
                        shown)
        installing = [row for row in final if row.startswith("Installing ")]
        self.assertEqual([re.search(r"\((\d)/4\)$", row).group(1) for row in installing],
                         ["1", "2", "3", "4"], shown)
        self.assertEqual(len({row.split()[1] for row in installing}), 4, shown)
        self.assertEqual(shown.rstrip().splitlines()[-1], "success", shown)
        return shown

    def test_narrow_and_wide_terminals(self):
        long_name = "bulky-two-with-a-rather-long-name-for-narrow-terminals"
        for columns in (40, 56, 100):
            with self.subTest(columns=columns):
                shown = self.check_screens(self.install_at(columns), columns)
                if columns < 100:
                    # Shortened at its end: the start of the name stays.
                    self.assertNotIn(long_name, shown)
                    self.assertIn("bulky-two-with-a-r", shown)
                else:
                    self.assertIn(f"{long_name}-1.0-1.noarch", shown)


class DumbTerminal(unittest.TestCase):
    install_at = TerminalInstallTest.install_at

    def test_no_escape_codes(self):
        # TERM=dumb (an editor's shell, a build tool's output pane) moves no
        # cursor: the lines alone, never an escape code, and no live rows.
        raw = bytearray()
        screens = self.install_at(80, term="dumb", raw=raw)
        self.assertNotIn(b"\x1b", raw)
        shown = "\n".join(screens[-1])
        self.assertFalse([row for screen in screens for row in screen if TOTAL_ROW.match(row)])
        self.assertRegex(shown, r"Downloaded 3 packages")
        self.assertEqual([row for row in screens[-1] if row][-1], "success", shown)


if __name__ == "__main__":
    unittest.main()
