"""sorvik shipped as its users install software: the source tarball, the
install rules, and the RPM built by the README's packaging command, checked
by rpmlint, then read, installed, run and removed in a sandbox."""

import os
import re
import shlex
import subprocess
import tarfile
import tempfile
import unittest
from pathlib import Path

import xml.etree.ElementTree as ElementTree

import fixtures
import reports
from polkit_session import CHANGE_ACTION, READ_ACTION, PolkitSession
from report_check import check_report
from runs import run_args, run_mode
from sandbox import REPO_DIR, Sandbox, sorvik_on_host

VERSION = "1.2.0"
SPEC = REPO_DIR / "packaging" / "sorvik.spec"
TARBALL_SCRIPT = REPO_DIR / "scripts" / "make-tarball.sh"
README = REPO_DIR / "README.md"
PACKAGING_NOTES = REPO_DIR / "packaging" / "README.md"
# Where the README's command runs inside the sandbox: its `build` holds the tarball.
README_CWD = "/srv/readme"
# Compiles the project and its unit tests once.
RPMBUILD_TIMEOUT = 1100
# Where the RPM puts the libdnf module, the polkit actions and the
# read-only entry they name.
RPM_MODULE = "/usr/lib64/sorvik/sorvik-dnf.so"
RPM_POLICY = "/usr/share/polkit-1/actions/org.sorvik.policy"
RPM_READ_ONLY = "/usr/libexec/sorvik/sorvik-read"
# polkit's own document type for action files (from polkitd).
POLICY_DTD = "/usr/share/polkit-1/policyconfig-1.dtd"


def build_dir():
    """The build tree that holds the sorvik under test."""
    binary = Path(sorvik_on_host())
    for directory in binary.parents:
        if (directory / "CMakeCache.txt").is_file():
            return directory
    raise unittest.SkipTest(f"no CMake build tree above {binary}")


def cmake_cache_value(build, name):
    match = re.search(rf"(?m)^{name}:[A-Z]+=(.*)$", (build / "CMakeCache.txt").read_text())
    return match.group(1) if match else None


def readme_packaging_command():
    """The README's packaging command, as its two steps."""
    commands = re.findall(r"(?m)^ {4}(make -C build dist && rpmbuild .*)$", README.read_text())
    assert len(commands) == 1, commands
    return commands[0].split(" && ")


def make_tarball(outdir):
    result = subprocess.run([str(TARBALL_SCRIPT), str(outdir)], capture_output=True, text=True,
                            check=True)
    return Path(result.stdout.strip())


class VersionAndSources(unittest.TestCase):
    def test_every_place_names_the_same_version(self):
        spec = SPEC.read_text()
        cmake = (REPO_DIR / "CMakeLists.txt").read_text()
        man = (REPO_DIR / "docs" / "sorvik.1").read_text()
        self.assertRegex(spec, rf"(?m)^Version:\s+{re.escape(VERSION)}$")
        self.assertRegex(cmake, rf"project\(sorvik VERSION {re.escape(VERSION)}\b")
        self.assertRegex(man, rf'(?m)^\.TH SORVIK 1 "[^"]*" "sorvik {re.escape(VERSION)}"')
        with Sandbox(base_packages=False) as sb:
            self.assertEqual(run_args(sb, "-v").stdout, f"sorvik{VERSION}\n")

    def test_tarball_holds_the_sources_and_nothing_built(self):
        with tempfile.TemporaryDirectory() as out1, tempfile.TemporaryDirectory() as out2:
            tarball = make_tarball(out1)
            self.assertEqual(tarball.name, f"sorvik-{VERSION}.tar.gz")
            with tarfile.open(tarball) as tar:
                names = tar.getnames()
            prefix = f"sorvik-{VERSION}/"
            self.assertTrue(all(n.startswith(prefix) for n in names), names[:5])
            inside = {n[len(prefix):] for n in names}
            for needed in ("CMakeLists.txt", "LICENSE", "README.md", "packaging/sorvik.spec",
                           "docs/sorvik.1", "docs/output.md", "src/cli/main.cpp",
                           "tests/CMakeLists.txt"):
                self.assertIn(needed, inside)
            self.assertFalse([n for n in inside if n.startswith("build")], "build tree packed")
            # Same tree, same bytes.
            self.assertEqual(tarball.read_bytes(), make_tarball(out2).read_bytes())

    def test_tarball_holds_one_spec_file(self):
        # rpmbuild -ta takes the tarball's one *.spec; the test packages'
        # specs carry another suffix.
        with tempfile.TemporaryDirectory() as out:
            with tarfile.open(make_tarball(out)) as tar:
                specs = [n for n in tar.getnames() if n.endswith(".spec")]
        self.assertEqual(specs, [f"sorvik-{VERSION}/packaging/sorvik.spec"])

    def test_cmake_install_puts_binary_module_and_man_page_in_place(self):
        build = build_dir()
        bindir, libdir, datarootdir, mandir = (
            cmake_cache_value(build, f"CMAKE_INSTALL_{kind}DIR")
            for kind in ("BIN", "LIB", "DATAROOT", "MAN"))
        # GNUInstallDirs caches MANDIR empty, meaning DATAROOTDIR/man.
        mandir = mandir or f"{datarootdir}/man"
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", str(build), "--prefix", prefix],
                           capture_output=True, check=True)
            root = Path(prefix)
            self.assertTrue(os.access(root / bindir / "sorvik", os.X_OK), bindir)
            self.assertTrue((root / libdir / "sorvik" / "sorvik-dnf.so").is_file(), libdir)
            self.assertEqual((root / mandir / "man1" / "sorvik.1").read_bytes(),
                             (REPO_DIR / "docs" / "sorvik.1").read_bytes())
        # The README and the man page say the same.
        self.assertIn("`LIBDIR/sorvik/sorvik-dnf.so`", README.read_text())
        man = (REPO_DIR / "docs" / "sorvik.1").read_text().replace("\\-", "-")
        self.assertIn(RPM_MODULE, man)
        self.assertIn("LIBDIR/sorvik/", man)

    def test_cmake_install_puts_the_polkit_actions_and_the_read_only_entry_in_place(self):
        build = build_dir()
        configured = cmake_cache_value(build, "CMAKE_INSTALL_PREFIX")
        bindir, libexecdir = (cmake_cache_value(build, f"CMAKE_INSTALL_{kind}DIR")
                              for kind in ("BIN", "LIBEXEC"))
        actions_dir = cmake_cache_value(build, "SORVIK_POLKIT_ACTIONS_DIR")
        self.assertEqual(actions_dir, "share/polkit-1/actions")
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", str(build), "--prefix", prefix],
                           capture_output=True, check=True)
            root = Path(prefix)
            # The policy names the paths of the configured prefix: --prefix
            # (like DESTDIR) only says where the files go this time.
            check_policy(self, root / actions_dir / "org.sorvik.policy",
                         sorvik=f"{configured}/{bindir}/sorvik",
                         read_only=f"{configured}/{libexecdir}/sorvik/sorvik-read")
            link = root / libexecdir / "sorvik" / "sorvik-read"
            self.assertTrue(link.is_symlink())
            self.assertFalse(os.path.isabs(os.readlink(link)), os.readlink(link))
            self.assertEqual(link.resolve(), (root / bindir / "sorvik").resolve())

    def test_spec_passes_rpmlint(self):
        check_rpmlint(self, ["rpmlint", str(SPEC)], "`rpmlint packaging/sorvik.spec`")


class SorvikRpm(unittest.TestCase):
    """Builds the RPM once; each test then starts from a fresh sandbox."""

    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.TemporaryDirectory()
        # The README's command, step by step: the tarball is made here (its
        # `build` names the build tree under test), rpmbuild runs in a
        # sandbox, so that nothing it writes reaches the host.
        make_dist, rpmbuild = readme_packaging_command()
        assert make_dist == "make -C build dist", make_dist
        assert rpmbuild == f"rpmbuild -ta --nodeps build/sorvik-{VERSION}.tar.gz", rpmbuild
        cwd = Path(cls.workdir.name)
        (cwd / "build").symlink_to(build_dir())
        subprocess.run(shlex.split(make_dist), cwd=cwd, capture_output=True, check=True)
        tarball = build_dir() / f"sorvik-{VERSION}.tar.gz"
        with Sandbox(base_packages=False) as sb:
            sb.copy_in(str(tarball), f"{README_CWD}/build/{tarball.name}")
            result = sb.run(["bash", "-c", f"cd {README_CWD} && {rpmbuild}"],
                            timeout=RPMBUILD_TIMEOUT, text=True)
            assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
            rpms = sb.rpm("--eval", "%{_rpmdir} %{_srcrpmdir}", text=True).stdout.split()
            built = sb.run(["find", *rpms, "-name", "*.rpm"], check=True, text=True)
            paths = sorted(built.stdout.split(), key=lambda p: p.endswith(".src.rpm"))
            assert [p.endswith(".src.rpm") for p in paths] == [False, True], paths
            cls.rpm_name, cls.srpm_name = map(os.path.basename, paths)
            for name, path in zip((cls.rpm_name, cls.srpm_name), paths):
                (cwd / name).write_bytes(sb.read_file(path))
            cls.rpm_path = cwd / cls.rpm_name
            cls.srpm_path = cwd / cls.srpm_name

    @classmethod
    def tearDownClass(cls):
        cls.workdir.cleanup()

    def sandbox_with_rpm(self):
        sb = Sandbox()
        self.addCleanup(sb.close)
        inside = f"/srv/packages/{self.rpm_name}"
        sb.copy_in(str(self.rpm_path), inside)
        return sb, inside

    def test_report_shows_name_version_requires_and_provides(self):
        sb, path = self.sandbox_with_rpm()
        result = run_mode(sb, "rpmreadrpm", pkgs=[path])
        [entry] = check_report(result.stdout)
        self.assertEqual(entry["name"], "sorvik")
        self.assertEqual(entry["dir"], path)
        self.assertEqual(entry["rpmVersionRelease"].split("-")[0], VERSION)
        self.assertEqual(entry["installed"], "False")
        self.assertIn(f"sorvik {entry['rpmVersionRelease']}", entry["provides"])
        # The rpm program it runs, and the libraries rpmbuild found it linked to.
        self.assertIn("rpm ", entry["requires"])
        self.assertIn("polkit ", entry["requires"])
        for library in ("librpm.so.9()(64bit) ", "libdnf.so.2()(64bit) "):
            self.assertIn(library, entry["requires"])
        # Nothing is provided from the private module.
        self.assertFalse([p for p in entry["provides"] if "sorvik-dnf" in p], entry["provides"])
        oracle = reports.rpm_query(sb, path)
        self.assertEqual(entry["requires"], oracle["requires"])
        self.assertEqual(entry["provides"], oracle["provides"])
        self.assertEqual(entry["license"], "MIT")

    def test_executable_links_the_shared_cxx_runtime_and_has_a_full_build_id(self):
        # As a distribution ships it: libstdc++ from the system, and a SHA-1
        # build ID that debuginfo tools can look the file up by.
        with tempfile.TemporaryDirectory() as tree:
            subprocess.run(f"rpm2cpio {shlex.quote(str(self.rpm_path))} | cpio -idm --quiet",
                           shell=True, cwd=tree, check=True)
            binary = Path(tree) / "usr/bin/sorvik"
            dynamic = run_text(["readelf", "--dynamic", str(binary)])
            notes = run_text(["readelf", "--notes", str(binary)])
        self.assertIn("Shared library: [libstdc++.so.6]", dynamic)
        build_ids = re.findall(r"Build ID: ([0-9a-f]+)", notes)
        self.assertEqual([len(b) for b in build_ids], [40], notes)

    def test_polkit_actions_name_the_installed_programs(self):
        with tempfile.TemporaryDirectory() as tree:
            subprocess.run(f"rpm2cpio {shlex.quote(str(self.rpm_path))} | cpio -idm --quiet",
                           shell=True, cwd=tree, check=True)
            check_policy(self, Path(tree) / RPM_POLICY.lstrip("/"), sorvik="/usr/bin/sorvik",
                         read_only=RPM_READ_ONLY)
            link = Path(tree) / RPM_READ_ONLY.lstrip("/")
            self.assertEqual(os.readlink(link), "../../bin/sorvik")

    def test_a_desktop_runs_the_installed_sorvik_through_pkexec(self):
        # polkitd reads the package's own policy; a rule lets the user run
        # its actions without a password.
        sb, path = self.sandbox_with_rpm()
        install_host_libraries(sb, path)
        sb.rpm("-i", path)
        as_root = run_mode(sb, "getMultiInfo", pkgs=[path], program="/usr/bin/sorvik")
        with PolkitSession(sb, {"desk": "yes"}, installed=True) as polkit:
            for program in ("/usr/bin/sorvik", RPM_READ_ONLY):
                with self.subTest(program=program):
                    result = polkit.run_mode("desk", "getMultiInfo", pkgs=[path],
                                             program=program)
                    self.assertEqual((result.status, result.out, result.err),
                                     (as_root.status, as_root.out, as_root.err))
                    # Through the link too, sorvik finds its libdnf module.
                    self.assertNotIn("isRepoError", result.stdout)
            refused = polkit.run_mode("desk", "uninstallPkg", pkgname="sorvik",
                                      program=RPM_READ_ONLY, expect_status=2)
            self.assertIn("sorvik-read: error: mode uninstallPkg changes the installed packages",
                          refused.stderr)
        self.assertIn("sorvik", sb.installed_names())

    def test_documents_every_schema_the_contract_names(self):
        contract = (REPO_DIR / "docs" / "output.md").read_text()
        named = set(re.findall(r"\]\(([\w.-]+\.schema\.json)\)", contract))
        self.assertIn("preview.schema.json", named)
        listing = run_text(["rpm", "-qp", "--docfiles", str(self.rpm_path)])
        shipped = {Path(f).name for f in listing.split()}
        self.assertLessEqual(named, shipped, listing)

    def test_packages_pass_rpmlint(self):
        check_rpmlint(self, ["rpmlint", str(self.rpm_path), str(self.srpm_path)],
                      "`rpmlint` on the RPM and the source RPM")

    def test_installs_with_sorvik_runs_and_removal_leaves_only_the_cache(self):
        sb, path = self.sandbox_with_rpm()
        install_host_libraries(sb, path)

        result = run_mode(sb, "rpminstallrpm", pkgname=path)
        lines = result.stdout.splitlines()
        nvra = self.rpm_name[:-len(".rpm")]
        self.assertEqual(lines[0], f"installing {path}", result.stdout)
        self.assertEqual(lines[-2:], [f"installed {nvra}", "install success"], result.stdout)

        self.assertEqual(run_args(sb, "-v", program="/usr/bin/sorvik").stdout, f"sorvik{VERSION}\n")
        files = sb.rpm("-ql", "sorvik", text=True).stdout.split()
        self.assertTrue([f for f in files if re.fullmatch(r"/usr/share/man/man1/sorvik\.1(\.gz)?", f)],
                        files)
        self.assertTrue([f for f in files if f.endswith("/LICENSE")], files)
        for installed in (RPM_MODULE, RPM_POLICY, RPM_READ_ONLY, "/var/cache/sorvik"):
            self.assertIn(installed, files)
        sb.rpm("-V", "sorvik")  # every file as the package has it
        self.assertEqual(sb.run(["man", "-w", "sorvik"], text=True).stdout.strip(),
                         [f for f in files if "/man1/" in f][0])

        # The installed binary finds its libdnf module: with it, the report
        # comes from the repository context (no isRepoError), and the
        # installed state shows the package just installed.
        report = run_mode(sb, "getMultiInfo", pkgs=[path], program="/usr/bin/sorvik")
        [entry] = check_report(report.stdout)
        self.assertNotIn("isRepoError", entry, report.stdout)
        self.assertEqual(entry["installed"], "True")
        self.assertEqual(entry["installedVersionRelease"], entry["rpmVersionRelease"])

        # With a repository, the cache fills. Removal takes every file of
        # the package away and leaves what sorvik fetched at run time, as
        # dnf's own package leaves its cache (packaging/README.md).
        sb.add_repo("local", [fixtures.build_packages()["demo-1.0-1.noarch.rpm"]])
        run_mode(sb, "getMultiInfo", pkgs=[path], program="/usr/bin/sorvik")
        fetched = sb.sh("ls -A /var/cache/sorvik", text=True).stdout
        self.assertNotEqual(fetched, "")
        sb.rpm("-e", "sorvik")
        for removed in (*files, "/usr/lib64/sorvik", "/usr/libexec/sorvik"):
            if removed != "/var/cache/sorvik":
                self.assertFalse(sb.exists(removed), removed)
        self.assertEqual(sb.sh("ls -A /var/cache/sorvik", text=True).stdout, fetched)
        self.assertNotEqual(sb.rpm("-qf", "/var/cache/sorvik", check=False).returncode, 0)

        # Once emptied, the directory goes with the package.
        sb.run(["rm", "-rf", "/var/cache/sorvik"], check=True)
        sb.rpm("-i", path)
        sb.rpm("-e", "sorvik")
        self.assertFalse(sb.exists("/var/cache/sorvik"))


def check_rpmlint(test, argv, run_name):
    """Every rpmlint finding is one that packaging/README.md explains, and
    its line for run_name gives rpmlint's own count."""
    result = subprocess.run(argv, capture_output=True, text=True)
    counts = re.search(r"\d+ packages and \d+ specfiles checked; (\d+ errors?, \d+ warnings?)",
                       result.stdout)
    test.assertIsNotNone(counts, result.stdout + result.stderr)
    explained = PACKAGING_NOTES.read_text()
    test.assertIn(f"- {run_name}: {counts.group(1)}\n", explained, result.stdout)
    for name in sorted(set(re.findall(r"(?m)^\S+: [EW]: (\S+)", result.stdout))):
        with test.subTest(finding=name):
            test.assertIn(f"| `{name}` (", explained, result.stdout)


def check_policy(test, path, *, sorvik, read_only):
    """The polkit actions at path: valid by polkit's document type, and the
    two of them naming these programs with their defaults."""
    lint = subprocess.run(["xmllint", "--noout", "--dtdvalid", POLICY_DTD, str(path)],
                          capture_output=True, text=True)
    test.assertEqual(lint.returncode, 0, lint.stderr)
    actions = {}
    for action in ElementTree.parse(path).getroot().iter("action"):
        annotations = {a.get("key"): a.text for a in action.iter("annotate")}
        defaults = {d.tag: d.text for d in action.find("defaults")}
        actions[action.get("id")] = (annotations, defaults)
    test.assertEqual(actions, {
        READ_ACTION: ({"org.freedesktop.policykit.exec.path": read_only},
                      {"allow_any": "auth_admin", "allow_inactive": "auth_admin",
                       "allow_active": "yes"}),
        CHANGE_ACTION: ({"org.freedesktop.policykit.exec.path": sorvik},
                        {"allow_any": "auth_admin", "allow_inactive": "auth_admin",
                         "allow_active": "auth_admin_keep"}),
    })


def run_text(argv):
    return subprocess.run(argv, capture_output=True, text=True, check=True).stdout


def install_host_libraries(sb, rpm_path):
    """Record the machine's own libraries in the sandbox's rpm database.

    The sandbox shows the machine's files, but its fresh database knows none
    of them, so rpm would refuse sorvik's RPM for its library requirements.
    A package that provides exactly those requirements stands in for the
    distribution's packages.
    """
    requires = sb.rpm("-qp", "--requires", rpm_path, text=True).stdout.splitlines()
    provides = sorted({r.split()[0] for r in requires if not r.startswith("rpmlib(")})
    header = ["Name: host-libraries", "Version: 1", "Release: 1",
              *(f"Provides: {p}" for p in provides)]
    sb.rpm("-i", fixtures.build_noarch(sb, "host-libraries", header, "host-libraries-1-1"))


if __name__ == "__main__":
    unittest.main()
