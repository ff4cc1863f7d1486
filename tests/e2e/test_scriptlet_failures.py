"""A scriptlet that fails inside install's own transaction, against dnf on
the same state: the error block's message, the log and a `problem` event
say which scriptlet of which package failed and with what exit status, in
rpm's words; a %pre that fails leaves its package out (the verdict failed),
a %post leaves it installed (the verdict success, the failure said); the
rpm database afterwards is dnf's."""

from events_check import of_type
from outcomes import error_block
from packages import PACKAGES, PROTOBASE
from runs import run_mode
from sandbox import FreshSandboxTestCase

FILE = "/root/file.rpm"
RELEASEVER = "1"


def package(name):
    return PACKAGES[f"{name}-1.0-1.noarch.rpm"]


class ScriptletFailures(FreshSandboxTestCase):
    # label: (the file, what the repository holds besides protobase,
    #         the scriptlet's failure in rpm's words, the verdict,
    #         what the database holds afterwards)
    CASES = {
        "%pre": ("scriptfail-pre", [],
                 "error: %prein(scriptfail-pre-1.0-1.noarch) scriptlet failed, exit status 1",
                 "failed", {"protobase-1.0-1.noarch"}),
        "%post": ("scriptfail-post", [],
                  "warning: %post(scriptfail-post-1.0-1.noarch) scriptlet failed, exit status 1",
                  "success", {"protobase-1.0-1.noarch", "scriptfail-post-1.0-1.noarch"}),
        "Lua %pre": ("scriptfail-lua", [],
                     'error: lua script failed: [string "%prein(scriptfail-lua-1.0-1.noarch)"]:1: '
                     "scriptfail-lua: giving up",
                     "failed", {"protobase-1.0-1.noarch"}),
        # rpm still installs what needs a package whose %pre failed: the
        # transaction failed all the same, and says why.
        "a dependency's %pre": ("scriptfail-needspre", ["scriptfail-pre"],
                                "error: %prein(scriptfail-pre-1.0-1.noarch) scriptlet failed, "
                                "exit status 1",
                                "failed", {"protobase-1.0-1.noarch",
                                           "scriptfail-needspre-1.0-1.noarch"}),
    }

    def set_up(self, sb, file, repository):
        sb.add_repo("local", [PROTOBASE, *map(package, repository)])
        sb.copy_in(package(file), FILE)

    def test_cases(self):
        for label, (file, repository, words, verdict, installed) in self.CASES.items():
            with self.subTest(label):
                sb = self.fresh_sandbox()
                self.set_up(sb, file, repository)
                # What the preview cannot foresee: a scriptlet's exit.
                preview = run_mode(sb, "previewInstall", pkgname=FILE)
                self.assertIn('"problems": []', preview.stdout)
                result = run_mode(sb, "install", pkgname=FILE, events=True, timeout=120)
                lines = result.lines
                self.assertEqual(lines[-1], verdict, result.stdout)
                if verdict == "failed":
                    self.assertEqual(error_block(lines, transaction=True), words)
                # librpm's own record, as a log line, without rpm's prefix.
                self.assertIn(words.split(": ", 1)[1], result.log_messages)

                events = result.events
                self.assertEqual([(p["stage"], p["kind"], p["text"])
                                  for p in of_type(events, "problem")],
                                 [("transaction", "scriptlet-failed", words)])
                self.assertEqual(events[-1]["result"], verdict)
                if verdict == "failed":
                    self.assertEqual(events[-1]["reason"], words)
                self.assertEqual(sb.installed(), installed)

                # dnf on the same state: the same words, the same database.
                yardstick = self.fresh_sandbox()
                self.set_up(yardstick, file, repository)
                dnf = yardstick.run(["dnf", "-y", f"--releasever={RELEASEVER}", "install", FILE],
                                    text=True, timeout=120)
                self.assertIn(words, dnf.stdout + dnf.stderr)
                self.assertEqual(dnf.returncode == 0, verdict == "success", dnf.stdout)
                self.assertEqual(yardstick.installed(), installed)
