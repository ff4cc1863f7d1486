"""Mode rpmreadrpm: the package report read from the files' own headers."""

import os
import unittest

from fixtures import THIRD_PARTY_MISSING, third_party_dir
from packages import PACKAGES
from reports import rpm_query
from runs import run_mode
from sandbox import FreshSandboxTestCase, Sandbox

THIRD_PARTY = third_party_dir()


def report(sb, *paths, env=None):
    """The header-based report of the files: nothing on standard error (the
    seam holds it: librpm's own complaints about damaged files must not
    reach it)."""
    return run_mode(sb, "rpmreadrpm", pkgs=paths, env=env).answer


@unittest.skipIf(THIRD_PARTY is None, THIRD_PARTY_MISSING)
class ThirdPartyFixtures(unittest.TestCase):
    """Every file made by others agrees with what the rpm program reads from it."""

    @classmethod
    def setUpClass(cls):
        cls.sb = Sandbox()
        cls.sb.copy_in(str(THIRD_PARTY), "/srv/fixtures")
        cls.files = sorted(f"/srv/fixtures/{name}" for name in os.listdir(THIRD_PARTY)
                           if name != "INDEX.md")

    @classmethod
    def tearDownClass(cls):
        cls.sb.close()

    def test_every_field_agrees_with_rpm(self):
        entries = report(self.sb, *self.files)
        parsed = [e for e in entries if e["name"] != "解析失败"]
        failed = [e["dir"] for e in entries if e["name"] == "解析失败"]
        # Parsed entries first, failed ones after, each in command-line order.
        self.assertEqual(entries, parsed + [{"name": "解析失败", "dir": d} for d in failed])
        by_dir = {e["dir"]: e for e in parsed}
        self.assertEqual([e["dir"] for e in parsed], [f for f in self.files if f in by_dir])

        for path in self.files:
            with self.subTest(path=path):
                expected = rpm_query(self.sb, path)
                if expected is None:
                    self.assertIn(path, failed)
                    continue
                entry = by_dir[path]
                for key, value in expected.items():
                    self.assertEqual(entry[key], value, key)
                self.assertTrue(entry["isRepoError"])
                self.assertEqual((entry["installed"], entry["installedVersionRelease"]),
                                 ("False", "None"))

    def test_files_librpm_cannot_read_are_failed_entries(self):
        # A damaged header is refused (digests stay on), as are empty files.
        unreadable = ["/srv/fixtures/no.rpm", "/srv/fixtures/unsigned_broken_header.rpm"]
        entries = report(self.sb, *unreadable, "/srv/fixtures/unsigned_broken.rpm")
        self.assertEqual(entries[0]["name"], "pkg-test42")
        self.assertEqual(entries[1:], [{"name": "解析失败", "dir": d} for d in unreadable])

    def test_text_that_is_not_utf8_or_holds_control_characters(self):
        entries = report(self.sb, "/srv/fixtures/balicek-iso88591-1.1.1-1.x86_64.rpm",
                         "/srv/fixtures/summary-on-multiple-lines-1.0-0.x86_64.rpm",
                         "/srv/fixtures/empty-0-0.x86_64.rpm")
        self.assertIn("\ufffd", entries[0]["summary"])
        self.assertIn("\r", entries[1]["summary"])
        self.assertEqual(entries[2]["summary"], '""')
        self.assertEqual(entries[2]["description"], "")

    def test_translated_description_follows_the_callers_locale(self):
        path = "/srv/fixtures/spellingerrors-lang-0-0.noarch.rpm"
        french = {"LANGUAGE": "fr", "LANG": "fr_FR.UTF-8"}
        [plain] = report(self.sb, path)
        [translated] = report(self.sb, path, env=french)
        self.assertNotEqual(plain["description"], translated["description"])
        self.assertEqual(translated["description"], rpm_query(self.sb, path, env=french)["description"])


class OwnPackages(FreshSandboxTestCase):
    """Packages built here: layout, installed state, odd paths."""

    def put(self, name, dest=None):
        dest = dest or f"/srv/pkgs/{name}"
        self.sb.copy_in(PACKAGES[name], dest)
        return dest

    def test_demo_package_has_the_documented_layout(self):
        path = self.put("demo-1.0-1.noarch.rpm")
        run = run_mode(self.sb, "rpmreadrpm", pkgs=[path])
        text = run.out.decode()
        requires = run.answer[0]["requires"]
        self.assertEqual(requires[0], "/bin/sh ")
        self.assertTrue(all(r.startswith("rpmlib(") for r in requires[1:]), requires)
        items = ",".join(f'"{r}"' for r in requires)
        self.assertEqual(
            text,
            f'[{{"name": "demo", "dir": "{path}", "arch": "noarch", '
            '"summary": "A \\"demo\\" package", "rpmVersionRelease": "1.0-1", '
            f'"provides": ["demo 1.0-1"],"requires": [{items}],"license": "MIT", '
            '"description": "Line one Line two", "installed": "False", '
            '"installedVersionRelease": "None","isRepoError": true}]\n')

    def test_installed_state(self):
        demo1 = self.put("demo-1.0-1.noarch.rpm")
        demo2 = self.put("demo-2.0-1.noarch.rpm")
        x86 = self.put("multiarch-1.0-1.x86_64.rpm")

        def installed(path):
            [entry] = report(self.sb, path)
            return entry["installed"], entry["installedVersionRelease"]

        self.assertEqual(installed(demo1), ("False", "None"))
        self.sb.rpm("-i", demo2)
        self.assertEqual(installed(demo1), ("True", "2.0-1"))
        # Several instances of the name: the last in database order wins,
        # here the older one.
        self.sb.rpm("-i", "--oldpackage", demo1)
        self.assertEqual(self.sb.rpm("-q", "demo").stdout.decode().split(),
                         ["demo-2.0-1.noarch", "demo-1.0-1.noarch"])
        self.assertEqual(installed(demo2), ("True", "1.0-1"))
        # Another architecture of the same name counts as installed.
        self.sb.install_packages(PACKAGES["multiarch-1.0-1.i686.rpm"])
        self.assertEqual(installed(x86), ("True", "1.0-1"))

        # Many files at once read the installed names first: the same answers.
        absent = self.put("protobase-1.0-1.noarch.rpm")
        entries = report(self.sb, *[demo2, x86, absent] * 20)
        self.assertEqual([(e["installed"], e["installedVersionRelease"]) for e in entries],
                         [("True", "1.0-1"), ("True", "1.0-1"), ("False", "None")] * 20)

    def test_database_that_cannot_be_read_makes_failed_entries(self):
        # The installed state of an installed package must never read
        # "False" because the database could not be read: such an entry is a
        # failed one, for one file (a lookup) and for many (the name index).
        demo = self.put("demo-1.0-1.noarch.rpm")
        self.sb.rpm("-i", demo)
        self.sb.sh("cp -a /var/lib/rpm /srv/rpmdb-good", check=True)
        no_override = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search"]
        cases = {  # what -> (how the database is spoilt, how sorvik is run)
            "damaged": ("head -c 65536 /dev/urandom > /var/lib/rpm/rpmdb.sqlite", []),
            "truncated": ("truncate -s 8192 /var/lib/rpm/rpmdb.sqlite", []),
            "unreadable": ("chmod 000 /var/lib/rpm", no_override),
        }
        for what, (spoil, prefix) in cases.items():
            self.sb.sh("rm -rf /var/lib/rpm && cp -a /srv/rpmdb-good /var/lib/rpm && " + spoil,
                       check=True)
            for paths in ([demo], [demo] * 40):
                with self.subTest(what, files=len(paths)):
                    run = run_mode(self.sb, "rpmreadrpm", pkgs=paths, wrapper=prefix)
                    self.assertEqual(run.err, b"")
                    self.assertEqual(run.answer, [{"name": "解析失败", "dir": p} for p in paths])

    def test_entry_order_and_unreadable_files(self):
        demo = self.put("demo-1.0-1.noarch.rpm")
        self.sb.write_file("/srv/pkgs/text.rpm", "not a package\n")
        self.sb.sh("head -c 2000 /srv/pkgs/demo-1.0-1.noarch.rpm > /srv/pkgs/truncated.rpm;"
                   "mkdir /srv/pkgs/dir.rpm; mkfifo /srv/pkgs/fifo.rpm", check=True)
        bad = ["/srv/pkgs/missing.rpm", "/srv/pkgs/text.rpm", "/srv/pkgs/truncated.rpm",
               "/srv/pkgs/dir.rpm", "/srv/pkgs/fifo.rpm"]
        entries = report(self.sb, bad[0], demo, *bad[1:], demo)
        self.assertEqual([e["name"] for e in entries], ["demo", "demo"] + ["解析失败"] * len(bad))
        self.assertEqual([e["dir"] for e in entries], [demo, demo] + bad)
        self.assertEqual(report(self.sb, *bad[:2]),
                         [{"name": "解析失败", "dir": d} for d in bad[:2]])

    def test_odd_paths_appear_unchanged(self):
        names = ['/srv/with space/demo.rpm', '/srv/q"uote\'s/demo.rpm', '/srv/back\\slash.rpm',
                 '/srv/ünïcödé/démo.rpm', '/srv/tab\there.rpm']
        for name in names:
            self.put("demo-1.0-1.noarch.rpm", name)
        self.put("demo-1.0-1.noarch.rpm", "/-lead.rpm")
        entries = report(self.sb, *names)
        self.assertEqual([e["dir"] for e in entries], names)
        self.assertTrue(all(e["name"] == "demo" for e in entries))
        # A leading dash needs the joined form; the working directory is /.
        run = run_mode(self.sb, "rpmreadrpm", extra=["-pkgs=-lead.rpm"])
        self.assertEqual(run.answer[0]["dir"], "-lead.rpm")

    def test_header_text_cannot_inject_json(self):
        [entry] = report(self.sb, self.put("weird-text-1.0-1.noarch.rpm"))
        expected = rpm_query(self.sb, "/srv/pkgs/weird-text-1.0-1.noarch.rpm")
        self.assertEqual(entry["license"], expected["license"])
        self.assertIn('"installed": "True', entry["license"])
        self.assertEqual(entry["installed"], "False")
        self.assertEqual(entry["summary"], expected["summary"])
        self.assertEqual(entry["description"], expected["description"])


if __name__ == "__main__":
    unittest.main()
