"""The Linux program's terminal presenter, end to end: a script piped to
rescuewiz-test drives its first screen, and input that ends walks the
program out through its close box with exit code 0.
"""
import os
import subprocess
import unittest

BUILD = os.environ.get("VEK_BUILD", "/work/main/build")
PROGRAM = os.path.join(BUILD, "rescuewiz-test")


def run(script, timeout=60):
    return subprocess.run([PROGRAM], input=script, capture_output=True, text=True, timeout=timeout)


class Presenter(unittest.TestCase):
    def test_input_that_ends_closes_the_welcome_screen(self):
        done = run("")
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        lines = done.stdout.splitlines()
        self.assertTrue(any(line.startswith('[show 141 "') for line in lines), done.stdout)
        self.assertIn("  1028 BUTTON \"Upgrade Firmware \" default", lines)
        self.assertIn("[auto-close 141]", lines)
        self.assertEqual("[end 0]", lines[-1])

    def test_escape_leaves_the_welcome_screen_open(self):
        done = run("wait 141\nescape\nsleep 300\nwait 141 1\npress Upgrade Firmware\nwait 139\n")
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        out = done.stdout
        self.assertNotIn("[script-timeout", out)
        # the screen outlived Escape: a later press still chose the upgrade
        self.assertLess(out.index('[script "escape"]'), out.index("[hide 141]"))
        self.assertIn('[show 139 "VEK9400 Firmware Upgrade"]', out)


if __name__ == "__main__":
    unittest.main()
