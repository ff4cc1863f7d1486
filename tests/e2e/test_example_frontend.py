"""The example front end (examples/install_progress.py) against the real
binary: it draws its bar from the events and prints the verdict, on an
install that succeeds and on one that fails."""

import unittest

from local_processes import http_server
from packages import PACKAGES
from sandbox import REPO_DIR, SandboxTestCase

EXAMPLE = REPO_DIR / "examples" / "install_progress.py"


class ExampleFrontEnd(SandboxTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.sb.copy_in(EXAMPLE, "/srv/install_progress.py")
        cls.sb.copy_in(PACKAGES["needsbase-1.0-1.noarch.rpm"], "/root/needsbase.rpm")

    def front_end(self):
        return self.sb.run(["python3", "/srv/install_progress.py", "--sorvik",
                            self.sb.sorvik_path(), "/root/needsbase.rpm"], text=True, timeout=120)

    def test_success_and_failure(self):
        # Without a repository the dependency is missing: the problem, then the verdict.
        result = self.front_end()
        self.assertEqual(result.returncode, 1, result)
        lines = result.stdout.splitlines()
        problem = result.stdout.index("problem: ")
        self.assertIn("nothing provides protobase", result.stdout[problem:].split("reason:")[0])
        self.assertEqual(lines[-1], "verdict: failed (failed)", lines)

        with http_server(self.sb, "/srv/repos") as url:
            self.sb.add_repo("web", [PACKAGES["protobase-1.0-1.noarch.rpm"]],
                             baseurl=f"{url}/web")
            result = self.front_end()
        self.assertEqual(result.returncode, 0, result)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[-1], "verdict: success (success)", lines)
        bars = [line for line in lines if line.startswith("[")]
        self.assertIn("Installing needsbase-1.0-1.noarch (2/2)", "\n".join(bars))
        self.assertEqual(bars[-1], f"[{'#' * 30}] 100% done")
        self.assertEqual(self.sb.installed_names(), ["needsbase", "protobase"])


if __name__ == "__main__":
    unittest.main()
