"""The shipped Linux rescuewiz (real clock, no test hooks) waits its model's
restart time once for real. The default image's model waits 200 s, so this
builds a rescuewiz of its own around a "VEK-4700" image (49.984 s)."""
import os
import subprocess
import tempfile
import time
import unittest

import wizard

wizard.isolate()

IMAGE_VERSION = "9.9.9"


def build_short_wait_wizard(workdir):
    """A release rescuewiz carrying a VEK-4700 image; its path."""
    image = os.path.join(workdir, "vek4700.bin")
    subprocess.run([os.path.join(wizard.BUILD, "vekimage"), "generate", image, "--magic", "vek4700xx",
                    "--version", IMAGE_VERSION], check=True, capture_output=True)
    build = os.path.join(workdir, "build")
    for cmd in (["cmake", "-S", wizard.SOURCE, "-B", build, "-DVEK_WINDOWS=OFF", "-DVEK_TESTS=OFF",
                 "-DVEK_SANITIZE=OFF", "-DRESCUEWIZ_IMAGE=" + image],
                ["cmake", "--build", build, "--target", "rescuewiz", "-j2"]):
        done = subprocess.run(cmd, capture_output=True, text=True, timeout=300)
        if done.returncode != 0:
            raise AssertionError("%s failed:\n%s%s" % (" ".join(cmd), done.stdout[-3000:], done.stderr[-3000:]))
    return os.path.join(build, "rescuewiz")


class RealClockRestartWait(unittest.TestCase):
    def test_vek4700_waits_about_fifty_seconds_then_confirms(self):
        with tempfile.TemporaryDirectory(prefix="vekrc") as workdir:
            began_build = time.monotonic()
            program = build_short_wait_wizard(workdir)
            print("short-wait rescuewiz built in %.1f s" % (time.monotonic() - began_build))
            with wizard.Device("--restart-ms", "2000") as dev, wizard.LiveWizard(program) as w:
                w.send(*wizard.UPGRADE_TO_CONFIRM, "press Upgrade")
                began = w.wait_line(r'^\[title 110 "Updating Firmware to VEK@127\.0\.0\.2"\]$', 60)
                ended = w.wait_line(r"^\[show 105 ", 90, after=began)
                w.wait_line(r"^\[show 111 ", 30, after=ended)
                w.send("press OK")
                run = w.finish()
                log = dev.log()
        print("restart wait %.2f s" % (ended - began))
        self.assertGreaterEqual(ended - began, 45)
        self.assertLessEqual(ended - began, 70)
        self.assertIn("tftp done bytes=", log)
        self.assertEqual(0, run.returncode)
        self.assertEqual([], run.boxes())
        self.assertEqual(["VEK@127.0.0.2 Upgrade Successful!"], run.titles(111))
        self.assertEqual([IMAGE_VERSION], run.texts(111, 1004))


if __name__ == "__main__":
    unittest.main()
