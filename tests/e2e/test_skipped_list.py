"""The end of scripts/test.sh names every skipped case: the log lines of
both unittest and GoogleTest are read, whatever quotes the reason is in."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from skipped_tests import skipped  # noqa: E402


class SkippedList(unittest.TestCase):
    def test_reasons_in_either_quotes(self):
        log = [
            "test_a (mod.Class.test_a) ... skipped 'no files'",
            "test_b (mod.Class.test_b) (case=1) ... skipped \"rpm's files are not here\"",
            "test_c (mod.Class.test_c) ... ok",
            "[  SKIPPED ] Suite.Name (0 ms)",
        ]
        self.assertEqual(dict(skipped(log)), {
            "no files": ["mod.Class.test_a"],
            "rpm's files are not here": ["mod.Class.test_b (case=1)"],
            "skipped by the test itself (see its output)": ["Suite.Name"],
        })


if __name__ == "__main__":
    unittest.main()
