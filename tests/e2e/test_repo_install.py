"""Mode "install": a local package file installed with the dependencies that
the repositories supply, in a sandbox with real createrepo_c repositories,
served over file:// and over http://127.0.0.1 by a server the test starts."""

import re
import unittest

from local_processes import held_process, http_server
from outcomes import LOG_LINE, program_lines
from packages import NEEDSBASE, NEEDSFILE, PACKAGES, PROTOBASE
from runs import run_mode
from sandbox import FreshSandboxTestCase, Sandbox

LOG_LINE_FULL = re.compile(r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} : .*$")
RULE = "=" * 35


def installed(sb, name):
    return sb.rpm("-q", name, check=False).returncode == 0


class RepoInstallTest(FreshSandboxTestCase):
    def prepare(self):
        self.sb.copy_in(NEEDSBASE, "/root/needsbase.rpm")

    def install(self, path="/root/needsbase.rpm", *isrepoerr):
        """install of the file (with -isrepoerr VALUE when given): its output."""
        extra = ["-isrepoerr", *isrepoerr] if isrepoerr else []
        return run_mode(self.sb, "install", pkgname=path, extra=extra, timeout=120).stdout

    def assert_error_block(self, out, message_part, transaction=False):
        """The block ends the output; the library's message may span lines."""
        lines = program_lines(out)
        self.assertEqual(lines[-4:], ["", RULE, "", "failed"], out)
        header = len(lines) - 1 - lines[::-1].index("===== Error: exceptions occur =====")
        self.assertEqual(lines[header - 1], "", out)
        message = lines[header + 1:-4]
        if transaction:
            self.assertEqual(message[-1], "do_transaction ret val:", out)
            message = message[:-1]
        else:
            self.assertNotIn("do_transaction ret val:", message)
        self.assertIn(message_part, "\n".join(message), out)

    def assert_log_lines_well_formed(self, out):
        records = [line for line in out.splitlines() if LOG_LINE.match(line)]
        self.assertTrue(records, "no log record was written")
        for line in records:
            self.assertRegex(line, LOG_LINE_FULL)

    # --- success ------------------------------------------------------------

    def test_dependency_from_http_repository(self):
        with http_server(self.sb, "/srv/repos") as url:
            self.sb.add_repo("web", [PROTOBASE], baseurl=f"{url}/web")
            out = self.install()
        # Plain lines for the pipe: no carriage return, no escape sequence.
        self.assertNotIn("\r", out)
        self.assertNotIn("\x1b", out)
        # Every line is a log record or one of the mode's own lines, in order
        # (the percentage may come before or after the file's completion).
        size = r"\(6\.0 KiB\)"
        expected = [
            "===== deal dependency =====",
            r"Downloading 1 package, 6\.0 KiB in total",
            rf"Downloading protobase-1\.0-1\.noarch {size}",
            rf"(Download progress: 100%|Downloaded protobase-1\.0-1\.noarch {size})",
            rf"(Download progress: 100%|Downloaded protobase-1\.0-1\.noarch {size})",
            r"Installing protobase-1\.0-1\.noarch \(1/2\)",
            r"Installing needsbase-1\.0-1\.noarch \(2/2\)",
            "success",
        ]
        lines = program_lines(out)
        self.assertEqual(len(lines), len(expected), out)
        for line, pattern in zip(lines, expected):
            self.assertRegex(line, f"^{pattern}$")
        self.assertEqual(len(set(lines[3:5])), 2, out)
        self.assertTrue(installed(self.sb, "needsbase"))
        self.assertTrue(installed(self.sb, "protobase"))
        self.assert_log_lines_well_formed(out)

    def test_dependency_from_file_repository(self):
        self.sb.add_repo("local", [PROTOBASE])
        lines = program_lines(self.install())
        self.assertIn("===== deal dependency =====", lines)
        self.assertIn("Nothing to download", lines)  # a local repository is used in place
        self.assertEqual(lines[-1], "success")
        self.assertTrue(installed(self.sb, "needsbase"))
        self.assertTrue(installed(self.sb, "protobase"))

    def test_file_dependency_after_a_report(self):
        # The report loads the repositories without their file lists; the
        # install that follows must still find the file in them.
        self.sb.add_repo("local", [PROTOBASE])
        self.sb.copy_in(NEEDSFILE, "/root/needsfile.rpm")
        [entry] = run_mode(self.sb, "getMultiInfo", pkgs=["/root/needsfile.rpm"],
                           timeout=120).answer
        self.assertNotIn("isRepoError", entry)
        self.assertIn("/usr/share/protobase/marker", entry["requires"])
        lines = program_lines(self.install("/root/needsfile.rpm"))
        self.assertEqual(lines[-1], "success", lines)
        self.assertTrue(installed(self.sb, "needsfile"))
        self.assertTrue(installed(self.sb, "protobase"))

    def test_file_dependency_of_a_repository_package(self):
        # Resolving loads the file lists only where a dependency needs them:
        # here one of a repository's own packages, not of the file given.
        self.sb.add_repo("local", [PROTOBASE, NEEDSFILE])
        self.sb.copy_in(PACKAGES["needsfileuser-1.0-1.noarch.rpm"], "/root/user.rpm")
        # Twice: the second run meets what the first left in the cache.
        for _ in range(2):
            preview = run_mode(self.sb, "previewInstall", pkgname="/root/user.rpm",
                               timeout=120).answer
            self.assertEqual((preview["problems"], sorted(a["nevra"] for a in preview["actions"])),
                             ([], ["needsfile-1.0-1.noarch", "needsfileuser-1.0-1.noarch",
                                   "protobase-1.0-1.noarch"]))
        # The first run found the need, and later ones load the file lists at once.
        out = self.install("/root/user.rpm")
        self.assertIn("this metadata needed the file lists when it last loaded: "
                      "loading them with it", out)
        self.assertNotIn("a dependency names a path that only file lists answer", out)
        self.assertEqual(program_lines(out)[-1], "success", out)
        for name in ("needsfileuser", "needsfile", "protobase"):
            self.assertTrue(installed(self.sb, name), name)

    def test_capitalised_true_still_uses_the_repositories(self):
        self.sb.add_repo("local", [PROTOBASE])
        out = self.install("/root/needsbase.rpm", "True")
        self.assertIn("===== deal dependency =====", program_lines(out))
        self.assertEqual(program_lines(out)[-1], "success")
        self.assert_log_lines_well_formed(out)

    # --- failures -----------------------------------------------------------

    def test_unresolvable_dependency(self):
        self.sb.add_repo("empty", [PACKAGES["demo-1.0-1.noarch.rpm"]])
        out = self.install()
        self.assert_error_block(out, "nothing provides protobase >= 1.0 needed by needsbase")
        self.assertNotIn("===== deal dependency =====", out)
        self.assertFalse(installed(self.sb, "needsbase"))

    def test_failing_transactions(self):
        cases = [
            # (what is installed first, the file to install, part of the message)
            ("already installed", [PROTOBASE, NEEDSBASE], "needsbase.rpm", "already installed"),
            ("file conflict", [PACKAGES["conflicta-1.0-1.noarch.rpm"]], "conflictb.rpm",
             "conflicts with file from package conflicta"),
        ]
        for label, preinstalled, file_name, message in cases:
            with self.subTest(label):
                sb = self.fresh_sandbox()
                sb.install_packages(*preinstalled)
                sb.add_repo("local", [PROTOBASE])
                sb.copy_in(PACKAGES["conflictb-1.0-1.noarch.rpm"], "/root/conflictb.rpm")
                out = run_mode(sb, "install", pkgname=f"/root/{file_name}", timeout=120).stdout
                self.assertIn("===== deal dependency =====", program_lines(out))
                self.assert_error_block(out, message, transaction=True)
                self.assertFalse(installed(sb, "conflictb"))

    def test_unsigned_package_from_gpgcheck_repository(self):
        with http_server(self.sb, "/srv/repos") as url:
            self.sb.add_repo("signed", [PROTOBASE], baseurl=f"{url}/signed", gpgcheck=True)
            out = self.install()
        self.assertIn("Downloaded protobase-1.0-1.noarch", out)
        self.assert_error_block(out, "GPG", transaction=True)
        self.assertFalse(installed(self.sb, "protobase"))
        self.assertFalse(installed(self.sb, "needsbase"))

    def test_file_that_cannot_be_loaded(self):
        self.sb.add_repo("local", [PROTOBASE])
        self.sb.write_file("/root/empty.rpm", b"")
        self.sb.sh("head -c 2000 /root/needsbase.rpm > /root/truncated.rpm")
        for path in ["/root/empty.rpm", "/root/truncated.rpm", "/root/missing.rpm", "/root"]:
            with self.subTest(path):
                lines = program_lines(self.install(path))
                self.assertEqual(lines[-1], "load error")
                self.assertIn(path, lines[-2])
                self.assertNotIn("===== deal dependency =====", lines)

    # --- hand-over to the direct installation --------------------------------

    def direct_output(self, path):
        """What mode rpminstallrpm prints for `path` in a sandbox like this one."""
        with Sandbox() as other:
            other.copy_in(NEEDSBASE, "/root/needsbase.rpm")
            other.copy_in(PROTOBASE, "/root/protobase.rpm")
            return run_mode(other, "rpminstallrpm", pkgname=path).stdout

    def test_isrepoerr_true_installs_directly_without_log(self):
        self.sb.add_repo("local", [PROTOBASE])
        self.sb.copy_in(PROTOBASE, "/root/protobase.rpm")
        out = self.install("/root/protobase.rpm", "true")
        self.assertFalse([line for line in out.splitlines() if LOG_LINE.match(line)], out)
        self.assertNotIn("===== deal dependency =====", out)
        self.assertEqual(out, self.direct_output("/root/protobase.rpm"))

    def test_unreachable_repository_installs_directly(self):
        self.sb.copy_in(PROTOBASE, "/root/protobase.rpm")
        self.sb.add_repo("gone", [PROTOBASE], baseurl="file:///srv/no-such-repository")
        out = self.install("/root/protobase.rpm")
        self.assertNotIn("===== deal dependency =====", out)
        self.assertEqual(program_lines(out), self.direct_output("/root/protobase.rpm").splitlines())
        self.assert_log_lines_well_formed(out)

    # --- another package manager at work --------------------------------------

    def test_library_lock_held_by_another_process(self):
        self.sb.add_repo("local", [PROTOBASE])
        with held_process(self.sb, "import os, time\n"
                                   "open('/run/dnf-rpmdb.lock', 'w').write(str(os.getpid()))\n"
                                   "print('ready')\n"
                                   "time.sleep(120)\n"):
            out = self.install()
        self.assert_error_block(out, "already locked", transaction=True)
        self.assertFalse(installed(self.sb, "needsbase"))

    def test_rpm_database_lock_held_by_another_process(self):
        self.sb.add_repo("local", [PROTOBASE])
        with held_process(self.sb, "import fcntl, time\n"
                                   "f = open('/var/lib/rpm/.rpm.lock', 'a')\n"
                                   "fcntl.lockf(f, fcntl.LOCK_EX)\n"
                                   "print('ready')\n"
                                   "time.sleep(120)\n"):
            out = self.install()
        self.assertIn("Waiting for another package manager to release the rpm database",
                      program_lines(out))
        self.assert_error_block(out, "locked by another process", transaction=True)
        self.assertFalse(installed(self.sb, "needsbase"))


if __name__ == "__main__":
    unittest.main()


class ParallelDownloads(unittest.TestCase):
    """Package files come several at a time, as many as max_parallel_downloads
    allows where dnf's configuration or the repository's definition sets it.
    The server holds each answer back a second, so the downloads that overlap
    show in the requests it has in flight."""

    PARTS = [PACKAGES[f"fanout-part{i}-1.0-1.noarch.rpm"] for i in range(1, 9)]

    def most_in_flight(self, configure):
        from hostile_server import hostile_server
        with Sandbox() as sb:
            sb.copy_in(PACKAGES["fanout-1.0-1.noarch.rpm"], "/root/fanout.rpm")
            with hostile_server(sb, "/srv/repos", "delay=1") as server:
                sb.add_repo("web", self.PARTS, baseurl=f"{server.url}/web")
                configure(sb)
                run = run_mode(sb, "install", pkgname="/root/fanout.rpm", timeout=120)
                self.assertEqual(run.verdict, "success", run.stdout)
                events = [server.next_event(5) for _ in self.PARTS]
            self.assertTrue(installed(sb, "fanout-part8"))
        self.assertTrue(all(e.startswith("delayed /web/fanout-part") for e in events), events)
        return max(int(e.split()[-1]) for e in events)

    def test_several_at_a_time_unless_configured(self):
        cases = {
            "no setting": (lambda sb: None, None),
            "dnf.conf": (lambda sb: sb.write_file("/etc/dnf/dnf.conf",
                                                  "[main]\nmax_parallel_downloads=2\n"), 2),
            "the repository": (lambda sb: sb.sh("echo max_parallel_downloads=2 >> "
                                                "/etc/yum.repos.d/web.repo", check=True), 2),
        }
        for label, (configure, limit) in cases.items():
            with self.subTest(label):
                most = self.most_in_flight(configure)
                if limit:
                    self.assertEqual(most, limit)
                else:
                    self.assertGreater(most, 3)  # the download library's own default
