"""The man page renders cleanly; the man page and the front-end contract
(docs/output.md) name every mode, option and fixed output line; the report
schema and its checker accept the documented reports and reject broken ones;
the help lists every mode."""

import json
import os
import re
import subprocess
import unittest

from events_check import check_stream
from report_check import SCHEMA_PATH, check_report
from runs import run_args
from sandbox import REPO_DIR, Sandbox, sorvik_on_host

MAN_PAGE = REPO_DIR / "docs" / "sorvik.1"
CONTRACT = REPO_DIR / "docs" / "output.md"

OPTIONS = ["-mode", "-pkgname", "-pkgs", "-isrepoerr", "-eventfd", "-loglevel", "-importkey",
           "-v", "--version", "-h", "--help"]

# Every fixed text a mode prints; a front end matches these exactly.
FIXED_LINES = [
    "unknown error occor", "installing ", "installed ", "install success", "install failed",
    "cannot pass this file to rpm", "cannot reinstall ", "cannot read the rpm database",
    "cannot run ",
    "uninstalling ", "uninstall success", "uninstall failed", "cannot remove ",
    "reinstalling ", "success", "failed", "load error", "Failed to load ",
    "===== deal dependency =====", "===== Error: exceptions occur =====",
    "do_transaction ret val:",
]

# The man page spells the report's failed-entry name by code points (no CJK
# glyphs on a plain terminal); the contract has the text itself.
CONTRACT_ONLY = ["解析失败", "=" * 35, "sorvik1.2.0"]


def modes_in_source():
    """The mode keywords of the mode table, as the binary's help names them."""
    binary = sorvik_on_host()
    result = subprocess.run([binary, "-h"], capture_output=True, text=True, check=True,
                            env={"PATH": "/usr/bin:/bin", "COLUMNS": "9999"})
    section = result.stdout.split("\nmodes:\n", 1)[1].split("\n\n", 1)[0]
    return re.findall(r"(?m)^  (\w+) +\S", section)


def render_man_page():
    """The man page as man shows it, and whatever man and groff warned."""
    env = {**os.environ, "MANWIDTH": "80", "MANPAGER": "cat", "PAGER": "cat", "LANG": "C.UTF-8"}
    result = subprocess.run(["man", "--warnings=w", "-l", str(MAN_PAGE)],
                            capture_output=True, text=True, env=env, check=True)
    return result.stdout, result.stderr


class ManPage(unittest.TestCase):
    def test_renders_without_warnings(self):
        text, warnings = render_man_page()
        self.assertEqual(warnings, "")
        groff = subprocess.run(["groff", "-man", "-ww", "-z", str(MAN_PAGE)],
                               capture_output=True, text=True)
        self.assertEqual((groff.returncode, groff.stderr), (0, ""))
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "MODES", "PACKAGE REPORT",
                        "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES"):
            self.assertRegex(text, rf"(?m)^{section}$")

    def test_names_every_mode_option_and_line(self):
        text, _ = render_man_page()
        # No word may be split by hyphenation: options and file names would break.
        self.assertNotRegex(text, r"(?m)\w-$")
        flat = " ".join(text.split())  # lines are filled and may wrap anywhere
        for word in modes_in_source() + OPTIONS + FIXED_LINES + ["/var/cache/sorvik"]:
            with self.subTest(word=word):
                self.assertIn(" ".join(word.split()), flat)


class HelpText(unittest.TestCase):
    def test_lists_every_mode_the_dispatch_knows(self):
        with Sandbox(base_packages=False) as sb:
            text = run_args(sb, "-h", env={"COLUMNS": "80"}).stdout
        listed = re.findall(r"(?m)^  (\w+) +\S", text.split("\nmodes:\n", 1)[1])
        self.assertEqual(sorted(listed), sorted(modes_in_source()), text)


class Contract(unittest.TestCase):
    def test_names_every_mode_option_and_line(self):
        text = CONTRACT.read_text()
        modes = modes_in_source()
        self.assertGreaterEqual(set(modes), {"getMultiInfo", "install", "uninstallPkg",
                                             "reinstallPkg", "rpmreadrpm", "rpminstallrpm"})
        for mode in modes:
            with self.subTest(mode=mode):
                self.assertRegex(text, rf"(?m)^### `{mode}`")
        for word in OPTIONS + FIXED_LINES + CONTRACT_ONLY:
            with self.subTest(word=word):
                self.assertIn(word, text)

    def test_example_previews_pass_their_schema(self):
        import jsonschema
        schema = json.loads((REPO_DIR / "docs" / "preview.schema.json").read_text())
        jsonschema.validators.validator_for(schema).check_schema(schema)
        examples = re.findall(r"```text\n(\{.*?)\n```", CONTRACT.read_text(), re.DOTALL)
        self.assertEqual(len(examples), 2)
        for example in examples:
            with self.subTest(example=example[:60]):
                jsonschema.validate(json.loads(example, strict=True), schema)

    def test_example_events_pass_their_schema(self):
        examples = re.findall(r"```jsonl\n(.*?)\n```", CONTRACT.read_text(), re.DOTALL)
        self.assertEqual(len(examples), 1)
        events = check_stream(self, (examples[0] + "\n").encode(), "install")
        self.assertEqual(events[-1]["result"], "success")

    def test_options_are_those_of_the_help(self):
        """Every option the help lists is named here, so in both documents."""
        binary = sorvik_on_host()
        result = subprocess.run([binary, "-h"], capture_output=True, text=True, check=True,
                                env={"PATH": "/usr/bin:/bin", "COLUMNS": "9999"})
        listed = re.findall(r"(?m)^  (-\w+)", result.stdout.split("\noptions:\n", 1)[1])
        self.assertEqual(sorted(set(listed) - set(OPTIONS)), [])

    def test_example_reports_pass_the_checker(self):
        examples = re.findall(r"```json\n(.*?)\n```", CONTRACT.read_text(), re.DOTALL)
        self.assertTrue(examples)
        for example in examples:
            with self.subTest(example=example[:60]):
                check_report(example + "\n")


# The documented example, and ways a report can go wrong.
PARSED = ('{"name": "demo", "dir": "/tmp/demo-1.0-1.noarch.rpm", "arch": "noarch", '
          '"summary": "A \\"demo\\" package", "rpmVersionRelease": "1.0-1", '
          '"provides": ["demo 1.0-1"],"requires": ["/bin/sh ","rpmlib(CompressedFileNames) 3.0.4-1"],'
          '"license": "MIT", "description": "Line one Line two", "installed": "False", '
          '"installedVersionRelease": "None","isRepoError": true}')
FAILED = '{"name": "解析失败", "dir": "/tmp/broken.rpm"}'
GOOD = f"[{PARSED},{FAILED}]\n"
REPO_BASED = PARSED.replace(',"isRepoError": true', "")

BROKEN = [
    ("a JSON boolean for installed", GOOD.replace('"False"', "false")),
    ("a raw tab inside a string", GOOD.replace("Line one", "Line\tone")),
    ("a raw line feed inside a string", GOOD.replace("Line one", "Line\none")),
    ("a duplicate key", GOOD.replace('"arch": "noarch", ', '"arch": "noarch", "arch": "x", ')),
    ("an injected key", GOOD.replace('"license": "MIT"', '"license": "MIT", "extra": "1"')),
    ("a missing key", GOOD.replace('"license": "MIT", ', "")),
    ("keys out of order", GOOD.replace('"arch": "noarch", "summary": "A \\"demo\\" package"',
                                       '"summary": "A \\"demo\\" package", "arch": "noarch"')),
    ("not installed yet a version", GOOD.replace('"None"', '"1.0-1"')),
    ("installed without a version", GOOD.replace('"False"', '"True"')),
    ("isRepoError false", GOOD.replace("true}", "false}")),
    ("a failed entry before a parsed one", f"[{FAILED},{PARSED}]\n"),
    ("a failed entry with another name", GOOD.replace("解析失败", "parse failed")),
    ("mixed report variants", f"[{PARSED},{REPO_BASED}]\n"),
    ("two lines", GOOD + GOOD),
    ("not an array", "{}\n"),
    ("NaN", "[NaN]\n"),
    ("invalid UTF-8", GOOD.encode().replace(b"Line one", b"Line \xff")),
]


class ReportChecker(unittest.TestCase):
    def test_schema_is_valid(self):
        import jsonschema
        schema = json.loads(SCHEMA_PATH.read_text())
        jsonschema.validators.validator_for(schema).check_schema(schema)

    def test_accepts_the_documented_report(self):
        entries = check_report(GOOD)
        self.assertEqual([e["name"] for e in entries], ["demo", "解析失败"])
        self.assertEqual(len(check_report(f"[{REPO_BASED},{REPO_BASED}]\n")), 2)

    def test_rejects_broken_reports(self):
        for what, text in BROKEN:
            with self.subTest(what):
                with self.assertRaises(AssertionError):
                    check_report(text)


if __name__ == "__main__":
    unittest.main()
