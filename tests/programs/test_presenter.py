"""The Linux program's terminal presenter, end to end: a script piped to
rescuewiz-test drives its first screen, and a script that ends walks the
program out through its close box (status 2, left by the close box); input
with no script at all is no answer, and ends the run with status 3.
"""
import os
import subprocess
import unittest

BUILD = os.environ.get("VEK_BUILD", "/work/main/build")
PROGRAM = os.path.join(BUILD, "rescuewiz-test")


def run(script, timeout=60):
    return subprocess.run([PROGRAM], input=script, capture_output=True, text=True, timeout=timeout)


class Presenter(unittest.TestCase):
    def test_a_script_that_ends_closes_the_welcome_screen(self):
        done = run("wait 141\n")
        self.assertEqual(2, done.returncode, done.stdout + done.stderr)
        lines = done.stdout.splitlines()
        self.assertTrue(any(line.startswith('[show 141 "') for line in lines), done.stdout)
        self.assertIn("  1028 BUTTON \"Upgrade Firmware \" default", lines)
        self.assertIn("[auto-close 141]", lines)
        self.assertEqual("[end 2]", lines[-1])

    def test_input_without_a_script_is_no_answer(self):
        done = run("")
        self.assertEqual(3, done.returncode, done.stdout + done.stderr)
        self.assertNotIn("[auto-close", done.stdout)
        self.assertEqual("[end 3]", done.stdout.splitlines()[-1])
        self.assertIn("give --device ADDRESS to upgrade, or --recover SERIAL", done.stderr)

    def test_escape_leaves_the_welcome_screen_open(self):
        done = run("wait 141\nescape\nsleep 300\nwait 141 1\npress Upgrade Firmware\nwait 139\n")
        self.assertEqual(2, done.returncode, done.stdout + done.stderr)  # the notice then closed
        out = done.stdout
        self.assertNotIn("[script-timeout", out)
        # the screen outlived Escape: a later press still chose the upgrade
        self.assertLess(out.index('[script "escape"]'), out.index("[hide 141]"))
        self.assertIn('[show 139 "VEK9400 Firmware Upgrade"]', out)


if __name__ == "__main__":
    unittest.main()
