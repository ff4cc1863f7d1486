"""Signing keys that a repository offers (gpgkey=) and the rpm database does
not hold: previewInstall names each (keysToImport, and a key-not-imported
problem), install refuses before downloading unless -importkey names the
key, and then imports it as dnf does. Each case is compared with dnf on the
same state: dnf --assumeno changes nothing, dnf -y imports the key and
installs, and the rpm database after sorvik's install with -importkey is
the one dnf -y leaves.

The local file is needsbase; its dependency protobase is signed and comes
from a gpgcheck repository: a file:// one (the package at hand, its
signature read before anything is fetched) or one served over http (the
package still to be downloaded, which may be signed by any key its
repository offers)."""

from local_processes import http_server
from packages import NEEDSBASE, PROTOBASE
from previews import EMAIL, PreviewCase, key_listing, make_signing_key, sign

FILE = "/root/file.rpm"
SAVED_DATABASE = "/root/rpmdb.saved"
PROTOBASE_NEVRA = "protobase-1.0-1.noarch"
OTHER_EMAIL = "other@example.invalid"


def packages_in_database(sb):
    """Every package's NEVRA, imported keys included, sandbox-base left out."""
    out = sb.rpm("-qa", "--qf", "%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}\\n", text=True).stdout
    return sorted(line for line in out.splitlines() if not line.startswith("sandbox-base-"))


def short_id(key_id):
    return "0x" + key_id[-8:].upper()


def spaced(fingerprint):
    return " ".join(fingerprint[i:i + 4].upper() for i in range(0, len(fingerprint), 4))


def signed_repository(sb, repo_dir, email=EMAIL):
    """protobase, signed with the key of `email`, in a repository at repo_dir."""
    sb.run(["mkdir", "-p", repo_dir], check=True)
    sb.copy_in(PROTOBASE, f"{repo_dir}/protobase-1.0-1.noarch.rpm")
    sign(sb, f"{repo_dir}/protobase-1.0-1.noarch.rpm", email)
    sb.run(["createrepo_c", "--quiet", repo_dir], check=True)


def configure(sb, repo_id, baseurl, gpgkey):
    sb.write_file(f"/etc/yum.repos.d/{repo_id}.repo",
                  f"[{repo_id}]\nname={repo_id}\nbaseurl={baseurl}\nenabled=1\ngpgcheck=1\n"
                  f"gpgkey={gpgkey}\n")


class OfferedKeys(PreviewCase):

    def save_database(self):
        self.sb.run(["cp", "-a", "/var/lib/rpm", SAVED_DATABASE], check=True)

    def restore_database(self):
        self.sb.sh(f"rm -rf /var/lib/rpm && cp -a {SAVED_DATABASE} /var/lib/rpm", check=True)

    def dnf(self, *args):
        return self.sb.run(["dnf", *args, "install", FILE], text=True, timeout=300)

    def downloaded(self):
        return self.sb.sh("find /var/cache/sorvik -name '*.rpm' -path '*/packages/*'",
                          text=True, check=True).stdout

    def assert_key_flow(self, key_id, fingerprint, key_url, repo_id, remote):
        """The whole flow in the state set up: preview, refusal, dnf
        --assumeno, the preview and install with -importkey, dnf -y on the
        same state, and a later run with the key imported."""
        self.save_database()
        before = packages_in_database(self.sb)
        preview = self.preview_install(FILE)
        self.assertEqual(preview["keysToImport"], [{
            "keyId": key_id, "fingerprint": fingerprint,
            "userId": f"Preview Test <{EMAIL}>", "from": key_url, "repository": repo_id,
            "packages": [PROTOBASE_NEVRA]}])
        self.assertEqual([p["kind"] for p in preview["problems"]], ["key-not-imported"])
        problem = preview["problems"][0]["text"]
        for words in (short_id(key_id), spaced(fingerprint), key_url, PROTOBASE_NEVRA,
                      "still to be downloaded" if remote else "is signed with it"):
            self.assertIn(words, problem)
        self.assertEqual(preview["checkedAfterDownload"], [PROTOBASE_NEVRA] if remote else [])

        # Without -importkey (or with another key's), install refuses before
        # anything is fetched, naming the key; nothing is imported.
        for extra in ([], ["-importkey", "0" * 40]):
            with self.subTest("refused", extra=extra):
                run = self.run_mode("install", pkgname=FILE, extra=extra, events=True)
                out, events = run.stdout, run.events
                self.assertEqual(run.verdict, "failed", out)
                self.assertIn(problem, out)
                self.assertFalse([line for line in run.lines if line.startswith("Download")], out)
                self.assertEqual(self.downloaded(), "")
                self.assertEqual(packages_in_database(self.sb), before)
                self.assertEqual([(e["stage"], e["kind"]) for e in events
                                  if e["type"] == "problem"], [("resolve", "key-not-imported")])
                self.assertIn(short_id(key_id), events[-1]["reason"])
        # dnf --assumeno refuses too.
        self.assertNotEqual(self.dnf("--assumeno").returncode, 0)
        self.assertEqual(packages_in_database(self.sb), before)

        # Named, the key is no problem, though still to be imported.
        named = self.preview_install(FILE, "-importkey", spaced(fingerprint))
        self.assertEqual(named["problems"], [])
        self.assertEqual(named["keysToImport"], preview["keysToImport"])
        run = self.run_mode("install", pkgname=FILE, extra=["-importkey", fingerprint.upper()],
                            events=True)
        out = run.stdout
        self.assertEqual(run.verdict, "success", out)
        self.assertIn(f"Importing GPG key {short_id(key_id)}", out)
        imported = packages_in_database(self.sb)
        self.assertEqual([p for p in imported if p not in before],
                         [p for p in imported if p.startswith(f"gpg-pubkey-{key_id[-8:]}-")] +
                         ["needsbase-1.0-1.noarch", PROTOBASE_NEVRA])

        # dnf -y on the same state imports the key and installs: the same database.
        self.restore_database()
        dnf = self.dnf("-y")
        self.assertEqual(dnf.returncode, 0, dnf.stdout + dnf.stderr)
        self.assertIn(f"Importing GPG key {short_id(key_id)}", dnf.stderr + dnf.stdout)
        self.assertEqual(packages_in_database(self.sb), imported)

        # With the key imported: no key to import, no problem, installed.
        self.sb.rpm("-e", "needsbase", "protobase")
        preview = self.preview_install(FILE)
        self.assertEqual((preview["problems"], preview["keysToImport"]), ([], []))
        self.assertEqual(self.install_and_compare(FILE, preview).splitlines()[-1], "success")

    def test_a_key_to_import_then_imported(self):
        for label, remote, key_scheme in (
                ("file:// repository, key by file://", False, "file"),
                ("file:// repository, key over http", False, "http"),
                ("http repository, key over http", True, "http"),
                ("http repository, key by file://", True, "file")):
            with self.subTest(label):
                sb = self.fresh_sandbox()
                make_signing_key(sb)
                key_id, fingerprint = key_listing(sb)
                signed_repository(sb, "/srv/repos/signed")
                sb.run(["cp", "/root/key.asc", "/srv/repos/RPM-GPG-KEY-test"], check=True)
                sb.copy_in(NEEDSBASE, FILE)
                with http_server(sb, "/srv/repos") as url:
                    key_url = (f"{url}/RPM-GPG-KEY-test" if key_scheme == "http"
                               else "file:///srv/repos/RPM-GPG-KEY-test")
                    configure(sb, "signed", f"{url}/signed" if remote else
                              "file:///srv/repos/signed", key_url)
                    self.assert_key_flow(key_id, fingerprint, key_url, "signed", remote)

    def test_signed_by_another_key_than_the_repository_offers(self):
        # At hand, the package's own signature shows the offered key will not
        # do: a signature problem, and no key to import (dnf imports the
        # offered key all the same, then fails). Still to be downloaded, the
        # offered key may be the one: imported once named, the download
        # shows it is not, and the package is named, never a cache path;
        # the database is then the one dnf -y leaves.
        for label, remote in (("at hand", False), ("downloaded", True)):
            with self.subTest(label):
                sb = self.fresh_sandbox()
                make_signing_key(sb)
                signed_repository(sb, "/srv/repos/signed")
                make_signing_key(sb, OTHER_EMAIL, "Other Key", "/srv/repos/other.asc")
                other_id, other_fingerprint = key_listing(sb, OTHER_EMAIL)
                sb.copy_in(NEEDSBASE, FILE)
                with http_server(sb, "/srv/repos") as url:
                    configure(sb, "signed", f"{url}/signed" if remote else
                              "file:///srv/repos/signed", "file:///srv/repos/other.asc")
                    self.save_database()
                    before = packages_in_database(sb)
                    preview = self.preview_install(FILE)
                    if not remote:
                        self.assertEqual(preview["keysToImport"], [])
                        self.assertEqual([p["kind"] for p in preview["problems"]],
                                         ["bad-signature"])
                        self.assertIn("neither imported nor a key the repository offers "
                                      f"({short_id(other_id)})", preview["problems"][0]["text"])
                        self.install_and_compare(FILE, preview)
                        self.assertEqual(packages_in_database(sb), before)
                        self.assertNotEqual(self.dnf("-y").returncode, 0)
                        continue
                    self.assertEqual([k["keyId"] for k in preview["keysToImport"]], [other_id])
                    run = self.run_mode("install", pkgname=FILE,
                                        extra=["-importkey", other_fingerprint], events=True)
                    out, events = run.stdout, run.events
                    self.assertEqual(run.verdict, "failed", out)
                    message = out.split("===== Error: exceptions occur =====\n", 1)[1]
                    self.assertIn(f"package {PROTOBASE_NEVRA} cannot be verified and repo "
                                  "signed is GPG enabled: it is signed with key", message)
                    self.assertNotIn("/var/cache", message)
                    self.assertEqual([(e["stage"], e["kind"]) for e in events
                                      if e["type"] == "problem"],
                                     [("transaction", "bad-signature")])
                    ours = packages_in_database(sb)
                    self.assertEqual([p for p in ours if p not in before],
                                     [p for p in ours if p.startswith("gpg-pubkey-")])
                    self.restore_database()
                    self.assertNotEqual(self.dnf("-y").returncode, 0)
                    self.assertEqual(packages_in_database(sb), ours)
