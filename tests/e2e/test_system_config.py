"""The system's dnf configuration, obeyed as dnf obeys it: each case sets up
the same state twice, in two fresh sandboxes (the installed packages, the
repositories, /etc/dnf/dnf.conf and its neighbours, the file to install).
In one, sorvik previews the file and then installs it, and the two must
agree (previews.py); in the other `dnf install FILE` runs, the yardstick.
Then both rpm databases must hold the same packages, and sorvik's verdict
must be dnf's: success exactly where dnf succeeded.

The network settings (proxies, TLS, skip_if_unavailable with servers that
are down) are in test_system_config_network.py."""

import os

from outcomes import program_lines
from packages import PACKAGES
from previews import PreviewCase, has_problem, installed_nevras, make_signing_key, sign
from sandbox import Sandbox

FILE = "/root/file.rpm"


def cf(name):
    """The host path of a sysconf test package, by its name-version."""
    return PACKAGES[f"{name}-1.noarch.rpm"]


def state(file, installed=(), repo=(), conf=None, repo_conf="", files=None):
    """A state: packages installed one by one, a file:// repository `local`
    (with `repo_conf` lines in its section), dnf.conf's [main] lines, other
    files (path: text), and the file to install."""
    def setup(sb):
        for path in installed:
            sb.install_packages(path, nodeps=True)
        if repo:
            sb.add_repo("local", list(repo))
            if repo_conf:
                sb.sh(f"printf '%s\\n' '{repo_conf}' >> /etc/yum.repos.d/local.repo", check=True)
        if conf is not None:
            sb.write_file("/etc/dnf/dnf.conf", f"[main]\n{conf}\n")
        for path, text in (files or {}).items():
            sb.write_file(path, text)
        sb.copy_in(file, FILE)
    return setup


def dnf_install(sb, path=FILE):
    return sb.run(["dnf", "-y", "--releasever=1", "install", path], text=True)


class SameAsDnf(PreviewCase):
    """Runs each case in sorvik and in dnf on identical states."""

    def check_cases(self, cases):
        """cases: (label, setup, expected problem or None). A problem is
        (kind, words of its text); None: the preview has no problems.
        Yields (label, preview, install's output, the sorvik sandbox)."""
        for label, setup, problem in cases:
            with self.subTest(label):
                sb = self.fresh_sandbox()
                setup(sb)
                preview = self.preview_install(FILE)
                if problem is None:
                    self.assertEqual(preview["problems"], [], preview)
                else:
                    self.assertTrue(has_problem(preview["problems"], *problem), preview)
                out = self.install_and_compare(FILE, preview)
                ours = installed_nevras(sb)
                with Sandbox() as twin:
                    setup(twin)
                    dnf = dnf_install(twin)
                    theirs = installed_nevras(twin)
                self.assertEqual(ours, theirs, f"dnf said:\n{dnf.stdout}\n{dnf.stderr}")
                verdict = program_lines(out)[-1]
                self.assertEqual(verdict in ("success", "install success"), dnf.returncode == 0,
                                 f"{out}\ndnf said:\n{dnf.stdout}\n{dnf.stderr}")
                yield label, preview, out, sb


DEPS = (cf("cfdep-1.0"), cf("cfdep-2.0"))


class Exclusions(SameAsDnf):
    def test_excludepkgs_and_includepkgs(self):
        app = cf("cfapp-1.0")
        excluded = ("excluded", "is filtered out by exclude filtering")
        cases = [
            ("no filter: the newest dependency", state(app, repo=DEPS, conf=""), None),
            ("[main] excludes the newer dependency", state(app, repo=DEPS,
                                                           conf="excludepkgs=cfdep-2*"), None),
            ("the old spelling, exclude=", state(app, repo=DEPS, conf="exclude=cfdep-2.0-1"),
             None),
            ("the repository's section excludes it", state(app, repo=DEPS, conf="",
                                                           repo_conf="excludepkgs=cfdep-2*"),
             None),
            ("[main] excludes the file itself", state(app, repo=DEPS, conf="excludepkgs=cfapp"),
             excluded),
            ("[main] excludes it by a glob of its label",
             state(app, repo=DEPS, conf="excludepkgs=cf?pp-1.0-1.noarch"), excluded),
            ("every provider of a dependency excluded",
             state(app, repo=DEPS, conf="excludepkgs=cfdep"), excluded),
            ("a repository's exclusion never names the file",
             state(app, repo=DEPS, conf="", repo_conf="excludepkgs=cfapp"), None),
            ("disable_excludes=main lifts [main]'s",
             state(app, repo=DEPS, conf="excludepkgs=cfapp\ndisable_excludes=main"), None),
            ("includepkgs naming the file and the older dependency",
             state(app, repo=DEPS, conf="includepkgs=cfapp cfdep-1*"), None),
            ("includepkgs leaving the file out",
             state(app, repo=DEPS, conf="includepkgs=cfdep"), excluded),
            ("includepkgs naming nothing there is",
             state(cf("cfguard-1.0"), repo=DEPS, conf="includepkgs=cfnothing"), excluded),
            ("the repository's includepkgs", state(app, repo=DEPS, conf="",
                                                   repo_conf="includepkgs=cfdep-1*"), None),
            # Where a repository may be skipped, the repositories are loaded
            # one by one: the filters hold all the same.
            ("one by one: [main]'s exclusion",
             state(app, repo=DEPS, conf="excludepkgs=cfdep-2*\nskip_if_unavailable=True"), None),
            ("one by one: the repository's exclusion",
             state(app, repo=DEPS, conf="skip_if_unavailable=True",
                   repo_conf="excludepkgs=cfdep-2*"), None),
            ("one by one: the repository's includepkgs",
             state(app, repo=DEPS, conf="skip_if_unavailable=True",
                   repo_conf="includepkgs=cfdep-1*"), None),
            ("one by one: the file excluded",
             state(app, repo=DEPS, conf="excludepkgs=cfapp\nskip_if_unavailable=True"),
             excluded),
        ]
        found = {label: (preview, out) for label, preview, out, _ in self.check_cases(cases)}
        actions = {label: [a["nevra"] for a in preview["actions"]]
                   for label, (preview, _) in found.items()}
        self.assertIn("cfdep-2.0-1.noarch", actions["no filter: the newest dependency"])
        self.assertIn("cfdep-1.0-1.noarch", actions["[main] excludes the newer dependency"])
        for label in ("one by one: [main]'s exclusion", "one by one: the repository's exclusion",
                      "one by one: the repository's includepkgs"):
            self.assertIn("cfdep-1.0-1.noarch", actions[label])
        preview, out = found["[main] excludes the file itself"]
        self.assertEqual(preview["actions"], [])
        self.assertIn("package cfapp-1.0-1.noarch is filtered out by exclude filtering", out)


class WhereDefinitionsAre(SameAsDnf):
    def test_reposdir_and_varsdir(self):
        def elsewhere(conf, definition):
            def setup(sb):
                repo = sb.add_repo("moved", [cf("cfdep-1.0")])
                sb.run(["rm", "/etc/yum.repos.d/moved.repo"], check=True)
                sb.run(["mv", repo, "/srv/elsewhere"], check=True)
                state(cf("cfapp-1.0"), conf=conf, files=definition)(sb)
            return setup

        repo = "[moved]\nname=moved\nbaseurl=file:///srv/{}\ngpgcheck=0\n"
        cases = [
            ("reposdir", elsewhere("reposdir=/etc/our.repos.d",
                                   {"/etc/our.repos.d/moved.repo": repo.format("elsewhere")}),
             None),
            ("varsdir", elsewhere("varsdir=/etc/our-vars",
                                  {"/etc/our-vars/place": "elsewhere\n",
                                   "/etc/yum.repos.d/moved.repo": repo.format("$place")}), None),
        ]
        for label, preview, _, _ in self.check_cases(cases):
            self.assertIn("cfdep-1.0-1.noarch", [a["nevra"] for a in preview["actions"]])


class InstallonlyAndWeakDependencies(SameAsDnf):
    def test_installonly(self):
        k1, k2, k3 = cf("cfkern-1.0"), cf("cfkern-2.0"), cf("cfkern-3.0")
        cases = [
            ("installonly_limit=2: the oldest goes",
             state(k3, installed=[k1, k2], conf="installonly_limit=2"), None),
            ("the default limit, 3: all stay", state(k3, installed=[k1, k2], conf=""), None),
            ("installonly_limit=0: no limit", state(k3, installed=[k1, k2],
                                                    conf="installonly_limit=0"), None),
            ("installonlypkgs names a package: installed beside",
             state(cf("cfdep-2.0"), installed=[cf("cfdep-1.0")], conf="installonlypkgs=cfdep"),
             None),
            ("not installonly: an upgrade", state(cf("cfdep-2.0"), installed=[cf("cfdep-1.0")],
                                                  conf=""), None),
        ]
        for label, preview, out, _ in self.check_cases(cases):
            listed = [(a["action"], a["nevra"]) for a in preview["actions"]]
            if label.startswith("installonly_limit=2"):
                self.assertEqual(listed, [("install", "cfkern-3.0-1.noarch"),
                                          ("remove", "cfkern-1.0-1.noarch")])
                self.assertIn("Removing cfkern-1.0-1.noarch (2/2)", out)
            if label.startswith("installonlypkgs"):
                self.assertEqual(listed, [("install", "cfdep-2.0-1.noarch")])

    def test_install_weak_deps_and_best(self):
        weak = cf("cfweak-1.0")
        others = (cf("cfrec-1.0"), cf("cfsup-1.0"))
        pick = cf("cfpick-1.0")
        options = (cf("cfopt-1.0"), cf("cfopt-2.0"))
        cases = [
            ("weak dependencies by default", state(weak, repo=others, conf=""), None),
            ("install_weak_deps=False: the file alone",
             state(weak, repo=others, conf="install_weak_deps=False"), None),
            ("best=False", state(pick, repo=options, conf="best=False"), None),
            ("best=True", state(pick, repo=options, conf="best=True"), None),
        ]
        for label, preview, _, _ in self.check_cases(cases):
            names = sorted(a["nevra"].split("-")[0] for a in preview["actions"])
            if label == "weak dependencies by default":
                self.assertEqual(names, ["cfrec", "cfsup", "cfweak"])
            if label.startswith("install_weak_deps=False"):
                self.assertEqual(names, ["cfweak"])


class ProtectedPackages(SameAsDnf):
    def running_kernel_package(self, sb, name, lines, files):
        """A package owning the running kernel's module directory (how the
        library tells the running kernel's package), or another one."""
        spec = "\n".join([f"Name: {name}", "Version: 1.0", "Release: 1", "Summary: one-off",
                          "License: MIT", "BuildArch: noarch", "AutoReqProv: no", *lines, "",
                          "%description", "One-off.", "", "%install",
                          *[f"mkdir -p %{{buildroot}}{path}" for path in files], "", "%files",
                          *files, ""])
        sb.write_file(f"/srv/build/{name}.spec", spec)
        sb.run(["rpmbuild", "-bb", "--define", "_topdir /srv/build", f"/srv/build/{name}.spec"],
               check=True)
        return f"/srv/build/RPMS/noarch/{name}-1.0-1.noarch.rpm"

    def test_protected_packages(self):
        guard = cf("cfguard-1.0")
        replacer, conflict = cf("cfreplacer-1.0"), cf("cfconflict-1.0")
        protected = ("protected", "The operation would result in removing the following "
                     "protected packages: cfguard")
        modules = f"/lib/modules/{os.uname().release}"
        built = {}

        def running_kernel(sb):
            # Built once, on the host's side, for both sandboxes alike.
            if not built:
                with Sandbox() as builder:
                    for name, lines, files in (("cfrunning", [], [modules]),
                                               ("cfnewrun", ["Obsoletes: cfrunning"],
                                                ["/usr/share/cfnewrun"])):
                        path = self.running_kernel_package(builder, name, lines, files)
                        built[name] = builder.read_file(path)
            sb.write_file("/var/tmp/cfrunning.rpm", built["cfrunning"])
            sb.rpm("-i", "/var/tmp/cfrunning.rpm")
            sb.write_file(FILE, built["cfnewrun"])

        cases = [
            ("not protected: obsoleted", state(replacer, installed=[guard], conf=""), None),
            ("protected_packages: not obsoleted",
             state(replacer, installed=[guard], conf="protected_packages=cfguard"), protected),
            ("protected.d: not obsoleted",
             state(replacer, installed=[guard],
                   files={"/etc/dnf/protected.d/guard.conf": "cfguard\n"}), protected),
            ("[main]'s list replaces protected.d's",
             state(replacer, installed=[guard], conf="protected_packages=cfother",
                   files={"/etc/dnf/protected.d/guard.conf": "cfguard\n"}), None),
            ("a protected package upgraded", state(cf("cfdep-2.0"), installed=[cf("cfdep-1.0")],
                                                   conf="protected_packages=cfdep"), None),
            ("protected, conflicting away", state(conflict, installed=[guard],
                                                  conf="protected_packages=cfguard"),
             ("conflict", "package cfconflict-1.0-1.noarch conflicts with cfguard")),
            ("the running kernel's package", running_kernel,
             ("protected", "protected packages: cfrunning")),
        ]
        for label, preview, out, sb in self.check_cases(cases):
            if preview["problems"] and preview["problems"][0]["kind"] == "protected":
                self.assertEqual(preview["actions"], [])
                self.assertIn(preview["problems"][0]["text"], out)


class Signatures(SameAsDnf):
    def test_gpgcheck(self):
        app = cf("cfapp-1.0")

        def without_gpgcheck_line(conf):
            def setup(sb):
                state(app, repo=[cf("cfdep-1.0")], conf=conf)(sb)
                sb.sh("sed -i '/^gpgcheck=/d' /etc/yum.repos.d/local.repo", check=True)
            return setup

        unsigned = ("unsigned", "package cfdep-1.0-1.noarch cannot be verified and repo local "
                    "is GPG enabled")
        cases = [
            ("gpgcheck=0 in [main], none in the repository", without_gpgcheck_line("gpgcheck=0"),
             None),
            ("gpgcheck=1 in [main], none in the repository", without_gpgcheck_line("gpgcheck=1"),
             unsigned),
            ("the repository's gpgcheck=0 over [main]'s",
             state(app, repo=[cf("cfdep-1.0")], conf="gpgcheck=1"), None),
        ]
        list(self.check_cases(cases))

    def test_localpkg_gpgcheck(self):
        def file_signed(conf, import_key):
            def setup(sb):
                state(cf("cfguard-1.0"), conf=conf)(sb)
                make_signing_key(sb)
                sign(sb, FILE)
                if import_key:
                    sb.rpm("--import", "/root/key.asc")
            return setup

        cases = [
            ("unsigned, not checked", state(cf("cfguard-1.0"), conf="localpkg_gpgcheck=0"), None),
            ("unsigned, checked", state(cf("cfguard-1.0"), conf="localpkg_gpgcheck=1"),
             ("unsigned", f"Package {FILE} is not signed (localpkg_gpgcheck is set)")),
            ("signed by a key not imported, checked", file_signed("localpkg_gpgcheck=1", False),
             ("key-not-imported", f"Public key for {FILE} is not installed")),
            ("signed by an imported key, checked", file_signed("localpkg_gpgcheck=1", True),
             None),
        ]
        for label, preview, out, _ in self.check_cases(cases):
            if preview["problems"]:
                # Refused before anything is fetched.
                self.assertNotIn("===== deal dependency =====", out)


class TransactionSettings(SameAsDnf):
    def test_tsflags(self):
        doc = "/usr/share/doc/cfdoc/NOTES"
        cases = [
            ("nodocs: without the documentation", state(cf("cfdoc-1.0"), conf="tsflags=nodocs"),
             None),
            ("the documentation by default", state(cf("cfdoc-1.0"), conf=""), None),
        ]
        for label, preview, out, sb in self.check_cases(cases):
            self.assertEqual(sb.exists(doc), label.startswith("the documentation"))

    def test_tsflags_test_installs_nothing(self):
        # dnf only tests the transaction and says "Complete!"; sorvik, whose
        # verdict is the database's, refuses before anything is fetched.
        setup = state(cf("cfapp-1.0"), repo=[cf("cfdep-1.0")], conf="tsflags=test")
        setup(self.sb)
        preview = self.preview_install(FILE)
        self.assertEqual(preview["problems"], [
            {"kind": "other", "text": "tsflags=test is set in dnf's configuration: the "
                                      "transaction would only be tested, and nothing installed"}])
        out = self.install_and_compare(FILE, preview)
        self.assertNotIn("===== deal dependency =====", out)
        with Sandbox() as twin:
            setup(twin)
            self.assertEqual(dnf_install(twin).returncode, 0)
            self.assertEqual(installed_nevras(twin), installed_nevras(self.sb))

    def test_tsflags_not_applied_are_named(self):
        state(cf("cfguard-1.0"), conf="tsflags=noscripts")(self.sb)
        out = self.run_mode("install", pkgname=FILE).stdout
        self.assertEqual(program_lines(out)[-1], "success")
        self.assertIn(" : tsflags=noscripts is not applied: the package-management library's "
                      "transaction takes only nodocs", out)


class WhenTheRepositoriesAreUnusable(PreviewCase):
    """install falls back to the rpm program, which knows nothing of dnf's
    configuration: [main]'s exclusions and localpkg_gpgcheck still refuse the
    file, as they would with the repositories (dnf itself would not run at
    all with a repository it cannot load)."""

    def test_the_file_still_refused(self):
        guard = cf("cfguard-1.0")
        cases = [
            ("excludepkgs", "excludepkgs=cfguard",
             ("excluded", "package cfguard-1.0-1.noarch is filtered out by exclude filtering")),
            ("includepkgs", "includepkgs=cfother",
             ("excluded", "package cfguard-1.0-1.noarch is filtered out by exclude filtering")),
            ("localpkg_gpgcheck", "localpkg_gpgcheck=1",
             ("unsigned", f"Package {FILE} is not signed (localpkg_gpgcheck is set): GPG check "
              "FAILED")),
            ("nothing against it", "excludepkgs=cfother", None),
        ]
        for label, conf, problem in cases:
            with self.subTest(label):
                sb = self.fresh_sandbox()
                state(guard, conf=conf)(sb)
                sb.write_file("/etc/yum.repos.d/gone.repo",
                              "[gone]\nname=gone\nbaseurl=file:///srv/no-such-repo\ngpgcheck=0\n")
                preview = self.preview_install(FILE)
                self.assertTrue(preview["isRepoError"])
                out = self.run_mode("install", pkgname=FILE).stdout
                if problem is None:
                    self.assertEqual(preview["problems"], [])
                    self.assertEqual(program_lines(out)[-1], "install success")
                    continue
                kind, text = problem
                self.assertEqual(preview["problems"], [{"kind": kind, "text": text}])
                self.assertEqual(program_lines(out)[-2:],
                                 [f"cannot install {FILE}: {text}", "install failed"])
                self.assertEqual(installed_nevras(sb), set())
