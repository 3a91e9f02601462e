"""cmake --install puts the shipped Linux programs and their manual pages
under a prefix, and nothing of the test build; each page renders with man
and says what a user of the command line needs: the flags, the exit
statuses, the port 69 capability and the network advice.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("VEK_BUILD", "/work/main/build")
SOURCE = os.environ.get("VEK_SOURCE", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def render(page):
    """The page as man formats it for an 80-column terminal, plain text."""
    env = dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="", LC_ALL="C.UTF-8")
    done = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True, timeout=60, env=env,
                          stdin=subprocess.DEVNULL)
    return done.returncode, " ".join(done.stdout.split()), done.stderr


class Install(unittest.TestCase):
    def test_programs_and_pages_land_under_the_prefix(self):
        prefix = tempfile.mkdtemp(prefix="vekinstall")
        try:
            done = subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], capture_output=True, text=True,
                                  timeout=120)
            self.assertEqual(0, done.returncode, done.stdout + done.stderr)
            installed = sorted(os.path.relpath(os.path.join(root, name), prefix)
                               for root, _, names in os.walk(prefix) for name in names)
            self.assertEqual(["bin/flashwiz", "bin/rescuewiz", "share/man/man1/flashwiz.1",
                              "share/man/man1/rescuewiz.1"], installed)
            for program in ("rescuewiz", "flashwiz"):
                path = os.path.join(prefix, "bin", program)
                self.assertTrue(os.access(path, os.X_OK), path)
                shown = subprocess.run([path, "--help"], capture_output=True, text=True, timeout=30,
                                       stdin=subprocess.DEVNULL)
                self.assertEqual(0, shown.returncode, shown.stderr)
                self.assertIn("Exit status: 0 the upgrade succeeded", shown.stdout)
                self.assertIn("More in %s(1)." % program, shown.stdout)
        finally:
            shutil.rmtree(prefix)

    def test_each_page_renders_and_tells_the_essentials(self):
        if not shutil.which("man"):
            self.skipTest("man not installed (tools/setup.sh installs man-db)")
        common = ["--device ADDRESS", "--local ADDRESS", "--user NAME", "--password-file FILE", "VEK_PASSWORD",
                  "-y, --yes", "--trace FILE", "--events", "EXIT STATUS", "SIGINT (Ctrl-C) or SIGTERM",
                  "setcap cap_net_bind_service=+ep", "firewall", "same LAN subnet", "TRACE LOG"]
        pages = {"rescuewiz": common + ["--recover SERIAL", "234.4.8.10", "Recover Firmware"],
                 "flashwiz": common + ["FLASHWIZ_START_STAGE=0", "ten questions after its restart"]}
        for program, wanted in pages.items():
            with self.subTest(program):
                code, text, warnings = render(os.path.join(SOURCE, "docs", "man", program + ".1"))
                self.assertEqual(0, code, warnings)
                self.assertEqual("", warnings)
                self.assertTrue(text.startswith("%s(1) User Commands" % program.upper()), text[:200])
                for part in wanted:
                    self.assertIn(part, text.replace("\u2010", "-"))
                if program == "flashwiz":
                    self.assertNotIn("--recover", text)
                for status in ("0 The upgrade", "1 It failed", "2 It was stopped", "3 An option"):
                    self.assertIn(status, text)


if __name__ == "__main__":
    unittest.main()
