"""What the system protects from removal: uninstallPkg refuses it before rpm
runs and previewUninstall lists the refusal (kind "protected"), as dnf
refuses it. Each case is set up twice, in two fresh sandboxes: sorvik
previews and removes in one, `dnf remove` runs in the other, and the rpm
databases must then agree."""

import os
import shutil
import tempfile
import unittest

from previews import PreviewCase, make_signing_key
from sandbox import Sandbox

# What uname gives inside a sandbox: the host's kernel. dnf takes the
# package owning /boot/vmlinuz-RELEASE (else /lib/modules/RELEASE) for the
# running kernel's.
RELEASE = os.uname().release

SPEC = """\
Name: {name}
Version: {version}
Release: 1
Summary: one-off
License: MIT
BuildArch: noarch
AutoReqProv: no

%description
One-off.

%install
{install}

%files
{files}
"""

# name-version: the path it owns (or none), a directory or a file.
PACKAGES = {
    "guard-1.0": None,
    "guard-2.0": None,  # installed beside guard-1.0: no file of its own
    "other-1.0": None,
    "dnf-9.0": None,  # dnf protects itself by default
    "kernel-core-6.0": ("file", f"/boot/vmlinuz-{RELEASE}"),
    "kernel-core-5.0": ("file", "/boot/vmlinuz-5.0.0-old"),
    "kmods-6.0": ("dir", f"/lib/modules/{RELEASE}"),
    "akernel-6.0": ("file", f"/boot/vmlinuz-{RELEASE}"),  # the same empty file: shared
}

PROTECTED_D = "/etc/dnf/protected.d"
DNF_CONF = "/etc/dnf/dnf.conf"


def spec_of(name_version):
    name, version = name_version.rsplit("-", 1)
    owned = PACKAGES[name_version]
    install, files = "", ""
    if owned:
        kind, path = owned
        parent = os.path.dirname(path)
        install = (f"mkdir -p %{{buildroot}}{path}" if kind == "dir" else
                   f"mkdir -p %{{buildroot}}{parent} && touch %{{buildroot}}{path}")
        files = f"%dir {path}" if kind == "dir" else path
    return SPEC.format(name=name, version=version, install=install, files=files)


class ProtectedRemovalTest(PreviewCase):
    @classmethod
    def setUpClass(cls):
        """Builds the packages and a signing key once, in a sandbox of
        their own, and keeps them on the host for every case."""
        cls.files = tempfile.mkdtemp(prefix="sorvik-protected-")
        with Sandbox() as sb:
            for name_version in PACKAGES:
                sb.write_file(f"/srv/build/{name_version}.spec", spec_of(name_version))
                sb.run(["rpmbuild", "-bb", "--quiet", "--define", "_topdir /srv/build",
                        f"/srv/build/{name_version}.spec"], check=True)
                with open(f"{cls.files}/{name_version}.rpm", "wb") as f:
                    f.write(sb.read_file(f"/srv/build/RPMS/noarch/{name_version}-1.noarch.rpm"))
            make_signing_key(sb)
            with open(f"{cls.files}/key.asc", "wb") as f:
                f.write(sb.read_file("/root/key.asc"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.files)

    def set_up(self, sb, installed, files=(), script=""):
        """Installs each package on its own (so two versions lie side by
        side), writes the configuration files, runs a shell script."""
        for name_version in installed:
            if name_version == "key":
                sb.copy_in(f"{self.files}/key.asc", "/root/key.asc")
                sb.rpm("--import", "/root/key.asc")
            else:
                sb.install_packages(f"{self.files}/{name_version}.rpm")
        for path, text in dict(files).items():
            sb.write_file(path, text)
        if script:
            sb.sh(script, check=True)

    def key_label(self, sb):
        return sb.rpm("-q", "gpg-pubkey", text=True).stdout.strip()

    def dnf_remove(self, state, operand):
        """The rpm database after `dnf remove` in a fresh sandbox of the
        same state."""
        with Sandbox() as twin:
            self.set_up(twin, *state)
            twin.run(["dnf", "-y", "--releasever=1", "remove", operand], timeout=120)
            return twin.rpm("-qa", text=True).stdout.splitlines()

    def check_case(self, state, operand, refused, reason=None, yardstick=True):
        """Preview, then uninstallPkg, in one sandbox; the database then as
        dnf leaves it."""
        sb = self.fresh_sandbox()
        self.set_up(sb, *state)
        if operand == "KEY":
            operand = self.key_label(sb)
        preview = self.preview_uninstall(operand)
        protected = [p["text"] for p in preview["problems"] if p["kind"] == "protected"]
        self.assertEqual(bool(protected), refused, preview)
        if reason:
            self.assertTrue(all(reason in text for text in protected), protected)
        self.uninstall_and_compare(operand, preview)
        if yardstick:
            self.assertEqual(sorted(sb.rpm("-qa", text=True).stdout.splitlines()),
                             sorted(self.dnf_remove(state, operand)))
        return sb

    def test_protected_packages_list(self):
        guard = {f"{PROTECTED_D}/guard.conf": "# the guard\n  guard  \n"}
        cases = [
            # (what, (installed, files), operand, refused, words of the reason)
            ("listed in protected.d", (["guard-1.0", "other-1.0"], guard), "guard", True,
             f"guard-1.0-1.noarch is protected (listed in {PROTECTED_D}/guard.conf)"),
            ("by its label", (["guard-1.0"], guard), "guard-1.0-1.noarch", True, "listed in"),
            ("one of two versions", (["guard-1.0", "guard-2.0"], guard), "guard-2.0", True,
             "guard-2.0-1.noarch is protected"),
            ("both versions", (["guard-1.0", "guard-2.0"], guard), "guard", True, None),
            ("a bystander", (["guard-1.0", "other-1.0"], guard), "other", False, None),
            ("in dnf.conf", (["guard-1.0"], {DNF_CONF: "[main]\nprotected_packages=x, guard\n"}),
             "guard", True, f"(protected_packages in {DNF_CONF})"),
            ("dnf.conf continues the list on an indented line",
             (["guard-1.0"], {DNF_CONF: "[main]\nprotected_packages=x\n  guard\n"}), "guard",
             True, None),
            # dnf.conf's list takes the place of the default, protected.d and dnf too.
            ("dnf.conf's list replaces protected.d",
             (["guard-1.0", "dnf-9.0"], {**guard, DNF_CONF: "[main]\nprotected_packages=x\n"}),
             "guard", False, None),
            ("dnf.conf's empty list", (["dnf-9.0"], {DNF_CONF: "[main]\nprotected_packages=\n"}),
             "dnf", False, None),
            ("dnf protects itself", (["dnf-9.0"], {}), "dnf", True,
             "(in protected_packages by default)"),
            ("dnf.conf's list with a glob of its own",
             (["guard-1.0"], {DNF_CONF: "[main]\nprotected_packages=glob:/srv/mine/*.list\n",
                              "/srv/mine/a.list": "guard\n"}), "guard", True,
             "listed in /srv/mine/a.list"),
        ]
        for what, state, operand, refused, reason in cases:
            with self.subTest(what):
                self.check_case(state, operand, refused, reason)

    def test_running_kernel(self):
        cases = [
            ("owns /boot/vmlinuz", ["kernel-core-6.0"], {}, "kernel-core", True),
            ("owns /lib/modules alone", ["kmods-6.0"], {}, "kmods", True),
            # libdnf looks for /lib/modules only when nothing owns vmlinuz.
            ("/lib/modules, vmlinuz owned too", ["kernel-core-6.0", "kmods-6.0"], {}, "kmods",
             False),
            ("another kernel beside it", ["kernel-core-5.0", "kernel-core-6.0"], {},
             "kernel-core-5.0", False),
            # A name for both: the running one refuses the whole removal.
            ("a name for it and another", ["kernel-core-5.0", "kernel-core-6.0"], {},
             "kernel-core", True),
            # Of two owners libdnf takes the first by name (libsolv's order).
            ("two own vmlinuz, the second", ["kernel-core-6.0", "akernel-6.0"], {},
             "kernel-core", False),
            ("two own vmlinuz, the first", ["kernel-core-6.0", "akernel-6.0"], {}, "akernel",
             True),
            ("not protected by dnf.conf", ["kernel-core-6.0"],
             {DNF_CONF: "[main]\nprotect_running_kernel=False\n"}, "kernel-core", False),
        ]
        for what, installed, files, operand, refused in cases:
            with self.subTest(what):
                self.check_case((installed, files), operand, refused,
                                f"(the package of the running kernel {RELEASE})" if refused
                                else None)

    def test_signing_keys(self):
        # dnf does not see them as packages: "No match for argument".
        for operand in ("gpg-pubkey", "KEY"):
            with self.subTest(operand):
                self.check_case((["key", "other-1.0"],), operand, True,
                                "is protected (an imported signing key)")

    def test_configuration_that_cannot_be_read(self):
        """Removal is refused when the protected packages cannot be told;
        dnf itself stops (or would block) and removes nothing."""
        cases = [
            ("a dangling link in protected.d",
             {"script": f"mkdir -p {PROTECTED_D} && ln -s /nowhere {PROTECTED_D}/gone.conf"},
             f"{PROTECTED_D}/gone.conf: No such file or directory", True),
            ("dnf.conf not well formed", {"files": {DNF_CONF: "[main]\nprotected_packages\n"}},
             f"{DNF_CONF}: line 2: missing '='", True),
            # dnf would wait for a writer for good: no yardstick.
            ("a FIFO in protected.d",
             {"script": f"mkdir -p {PROTECTED_D} && mkfifo {PROTECTED_D}/pipe.conf"},
             f"{PROTECTED_D}/pipe.conf: not a regular file", False),
        ]
        for what, setup, reason, yardstick in cases:
            with self.subTest(what):
                state = (["other-1.0"], setup.get("files", {}), setup.get("script", ""))
                self.check_case(state, "other", True,
                                "cannot remove other: cannot tell which packages are protected: "
                                + reason, yardstick)
        # A directory matched by the glob is passed over, by dnf too; a
        # link to /dev/null reads as an empty list.
        state = (["other-1.0"], {},
                 f"mkdir -p {PROTECTED_D}/dir.conf && ln -s /dev/null {PROTECTED_D}/masked.conf")
        self.check_case(state, "other", False)

    def test_verdict_event(self):
        sb = self.fresh_sandbox()
        self.set_up(sb, ["dnf-9.0"])
        run = self.run_mode("uninstallPkg", pkgname="dnf", events=True)
        self.assertEqual(run.all_lines[-1], "uninstall failed")
        events = run.events
        self.assertNotIn("transaction", [e.get("phase") for e in events])  # rpm never ran
        self.assertEqual({k: events[-1][k] for k in ("result", "line", "reason")},
                         {"result": "refused", "line": "uninstall failed",
                          "reason": "cannot remove dnf: dnf-9.0-1.noarch is protected "
                                    "(in protected_packages by default)"})


if __name__ == "__main__":
    unittest.main()
