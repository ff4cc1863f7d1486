"""The resolver's problems keep their kinds under any locale: libdnf's
catalogue translates its rule sentences and the words that split its
message into problems, and the kinds are read from the sentences as the
catalogue words them too. In a sandbox with German and French locales made:
the unit test that reads real translated messages through libdnf's own
catalogue (disabled where a machine lacks the locales), and the previews and
install of a file whose dependency no repository supplies, run under each
locale."""

import os
import unittest

from events_check import of_type
from packages import NEEDSBASE
from runs import run_mode
from sandbox import Sandbox, sorvik_on_host

LOCALES = ("de_DE.UTF-8", "fr_FR.UTF-8")
FILE = "/root/needsbase.rpm"


class ResolverProblemsInLocales(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sb = Sandbox()
        for locale in LOCALES:
            name = locale.split(".")[0]
            cls.sb.run(["localedef", "-i", name, "-f", "UTF-8", locale], check=True)
        cls.sb.add_repo("local", [])
        cls.sb.copy_in(NEEDSBASE, FILE)

    @classmethod
    def tearDownClass(cls):
        cls.sb.close()

    def test_the_librarys_catalogue(self):
        host = os.path.join(os.path.dirname(sorvik_on_host()), "tests", "sorvik_unit_tests")
        inside = host
        if not self.sb.exists(host):
            inside = "/usr/local/libexec/sorvik_unit_tests"
            self.sb.copy_in(host, inside)
        result = self.sb.run([inside, "--gtest_also_run_disabled_tests",
                              "--gtest_filter=ResolverProblemsInALocale.*"], text=True)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("[  PASSED  ] 1 test.", result.stdout)

    def test_sorvik_under_each_locale(self):
        for locale in LOCALES:
            with self.subTest(locale):
                env = {"LANG": locale, "LC_ALL": locale}
                preview = run_mode(self.sb, "previewInstall", pkgname=FILE, env=env).answer
                self.assertEqual([p["kind"] for p in preview["problems"]],
                                 ["missing-dependency"], preview)
                events = run_mode(self.sb, "install", pkgname=FILE, env=env, events=True,
                                  timeout=120).events
                self.assertEqual([(p["kind"], p["text"]) for p in of_type(events, "problem")],
                                 [(p["kind"], p["text"]) for p in preview["problems"]])
