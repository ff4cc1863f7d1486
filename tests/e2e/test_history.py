"""The transaction history install leaves, as dnf reads it, against dnf's
own install on the same state: each case twice, each time in a fresh
sandbox, the same set-up, then sorvik's install or dnf's of the same file.
The history's transactions and packages (reasons, actions, states, the
database before and after, the release version, the user), `dnf history
info`, `dnf history userinstalled` and `dnf repoquery --userinstalled` are
dnf's, save for the times and the command line, which names sorvik's mode
and file. Then what dnf does with that history: `dnf autoremove` after the
file's package is removed by uninstallPkg (the rpm program, outside dnf)
or by `dnf remove` clears what only it needed."""

import json

from fixtures import build_noarch
from outcomes import program_lines
from packages import CONFLICTA, CONFLICTB, NEEDSBASE, PACKAGES, PROTOBASE, REPLACER
from runs import run_mode
from sandbox import FreshSandboxTestCase

FILE = "/root/file.rpm"

TRANSACTIONS = ("SELECT id, rpmdb_version_begin, rpmdb_version_end, releasever, user_id, state"
                " FROM trans ORDER BY id")
ITEMS = ("SELECT ti.trans_id, r.name, r.epoch, r.version, r.release, r.arch, ti.action,"
         " ti.reason, ti.state, repo.repoid FROM trans_item ti JOIN rpm r USING (item_id)"
         " JOIN repo ON ti.repo_id = repo.id ORDER BY ti.trans_id, r.name, ti.action")
# The lines of `dnf history info` that differ by design or by the clock.
UNLIKE = ("Begin time", "End time", "Command Line")


def noarch(sb, name, version, *lines):
    return build_noarch(sb, f"{name}{version}", [f"Name: {name}", f"Version: {version}",
                                                 "Release: 1", *lines], f"{name}-{version}-1")


def releasever(sb):
    """The release version libdnf finds for the sandbox (the os-release
    files'), which dnf is given so that both record the same."""
    return sb.sh(". /etc/os-release && echo $VERSION_ID", text=True, check=True).stdout.strip()


def repo(sb, *paths):
    """A file:// repository of package files in the sandbox and on the host."""
    sb.add_repo("local", [path for path in paths if not path.startswith("/srv/build/")])
    inside = [path for path in paths if path.startswith("/srv/build/")]
    if inside:
        sb.run(["cp", *inside, "/srv/repos/local/"], check=True)
        sb.run(["createrepo_c", "--quiet", "/srv/repos/local"], check=True)


def dnf(sb, *args, check=True):
    return sb.run(["dnf", "-y", "-q", f"--releasever={releasever(sb)}", *args], check=check,
                  text=True, timeout=120)


def rows(sb, query):
    out = sb.run(["sqlite3", "-json", "/var/lib/dnf/history.sqlite", query], check=True,
                 text=True).stdout
    return json.loads(out) if out.strip() else []


def history(sb):
    """What dnf reads of the history."""
    info = [line for line in dnf(sb, "history", "info", check=False).stdout.splitlines()
            if not line.startswith(UNLIKE)]
    # dnf keeps what scriptlets print with the transaction; sorvik relays
    # it to its caller instead (see docs/output.md).
    if "Scriptlet output:" in info:
        info = info[:info.index("Scriptlet output:")]
    # Each package altered, in no order (dnf lists an obsoleted package
    # after the one obsoleting it, the library after all that it installs)
    # and without the columns' padding.
    if "Packages Altered:" in info:
        at = info.index("Packages Altered:") + 1
        info[at:] = sorted(" ".join(line.split()) for line in info[at:])
    return {
        "transactions": rows(sb, TRANSACTIONS),
        "packages": rows(sb, ITEMS),
        "history info": info,
        "userinstalled": dnf(sb, "history", "userinstalled").stdout.splitlines(),
        "repoquery": dnf(sb, "repoquery", "--userinstalled").stdout.splitlines(),
    }


def last_command_line(sb):
    found = rows(sb, "SELECT cmdline FROM trans ORDER BY id DESC LIMIT 1")
    return found[0]["cmdline"] if found else None


class HistoryAgainstDnf(FreshSandboxTestCase):
    maxDiff = None

    def both(self, setup):
        """The set-up, then the file installed: by sorvik, then by dnf, each
        in a sandbox of its own; the two sandboxes, sorvik's first."""
        ours = self.fresh_sandbox()
        self.addCleanup(ours.close)
        self._current = None  # keep it open beside the next
        setup(ours)
        out = run_mode(ours, "install", pkgname=FILE, timeout=120).stdout
        theirs = self.fresh_sandbox()
        setup(theirs)
        yardstick = dnf(theirs, "install", FILE, check=False)
        self.assertEqual(program_lines(out)[-1] == "success", yardstick.returncode == 0,
                         out + yardstick.stdout + yardstick.stderr)
        self.assertEqual(ours.installed(), theirs.installed(), out)
        return ours, theirs, out

    def compare(self, setup):
        ours, theirs, out = self.both(setup)
        self.assertEqual(history(ours), history(theirs), out)
        return ours, theirs

    def test_cases(self):
        def with_weak_dependency(sb):
            # app needs dep and recommends weak: the file the user's, the
            # others a dependency and a weak dependency.
            dep, weak = noarch(sb, "dep", "1.0"), noarch(sb, "weak", "1.0")
            app = noarch(sb, "app", "1.0", "Requires: dep", "Recommends: weak")
            repo(sb, dep, weak)
            sb.run(["cp", app, FILE], check=True)

        def upgrade(sb):
            # app 1.0 installed by the user before (with dep); app 2.0 keeps
            # its reason, its new dependency is one.
            dep, newdep = noarch(sb, "dep", "1.0"), noarch(sb, "newdep", "1.0")
            old = noarch(sb, "app", "1.0", "Requires: dep")
            new = noarch(sb, "app", "2.0", "Requires: dep", "Requires: newdep")
            repo(sb, dep, newdep)
            dnf(sb, "install", old)
            sb.run(["cp", new, FILE], check=True)

        def installonly_beside_a_dependency(sb):
            # onlyone 1.0 came as a dependency: onlyone 2.0, installed beside
            # it, keeps that reason though the user chose the file.
            only = [noarch(sb, "onlyone", v, "Provides: installonlypkg(kernel)")
                    for v in ("1.0", "2.0")]
            needs = noarch(sb, "needsonly", "1.0", "Requires: onlyone")
            repo(sb, only[0])
            dnf(sb, "install", needs)
            sb.run(["cp", only[1], FILE], check=True)

        def obsoleting_dependency(sb):
            # The user installed protobase; what the file needs obsoletes
            # it, and takes the user's reason over.
            needs = noarch(sb, "needsnew", "1.0", "Requires: protobase >= 2.0")
            repo(sb, REPLACER)
            # Inside the sandbox: the build tree may lie below /tmp, which
            # the sandbox has its own of.
            sb.copy_in(PROTOBASE, "/root/protobase.rpm")
            dnf(sb, "install", "/root/protobase.rpm")
            sb.run(["cp", needs, FILE], check=True)

        def pre_fails(sb):
            # The dependency goes in, the file's package does not: the
            # transaction ends failed.
            repo(sb, PROTOBASE)
            sb.copy_in(PACKAGES["scriptfail-pre-1.0-1.noarch.rpm"], FILE)

        def refused_before_rpm_runs(sb):
            # A file conflict with a package installed outside dnf: nothing
            # is installed, and dnf records nothing.
            repo(sb)
            sb.install_packages(CONFLICTA)
            sb.copy_in(CONFLICTB, FILE)

        for label, setup in [
            ("a dependency and a weak dependency", with_weak_dependency),
            ("an upgrade", upgrade),
            ("installonly beside a dependency", installonly_beside_a_dependency),
            ("a dependency that obsoletes the user's package", obsoleting_dependency),
            ("a %pre that fails", pre_fails),
            ("refused before rpm runs", refused_before_rpm_runs),
        ]:
            with self.subTest(label):
                ours, _ = self.compare(setup)
                if label == "refused before rpm runs":
                    self.assertEqual(rows(ours, TRANSACTIONS), [])
                else:
                    self.assertEqual(last_command_line(ours),
                                     f"sorvik -mode install -pkgname {FILE}")

    def test_autoremove_after_the_package_is_removed(self):
        def setup(sb):
            sb.add_repo("local", [PROTOBASE])
            sb.copy_in(NEEDSBASE, FILE)

        for removal in ("uninstallPkg", "dnf remove"):
            with self.subTest(removal):
                ours, theirs, _ = self.both(setup)
                for sb in (ours, theirs):
                    if removal == "uninstallPkg":
                        out = run_mode(sb, "uninstallPkg", pkgname="needsbase").stdout
                        self.assertEqual(out.splitlines()[-1], "uninstall success")
                    else:
                        dnf(sb, "remove", "needsbase")
                    dnf(sb, "autoremove")
                    self.assertEqual(sb.installed(), set())
                self.assertEqual(history(ours), history(theirs))
