"""rescuewiz.exe, the Windows build itself, under Wine: a whole upgrade of a
password-protected device, driven through its real dialogs, over a test
network between two namespaces, against the simulated device.

The program carries a test image for the VEK-4700, the model with the
shortest restart wait (1562 units of 32 ms, about 50 s), so that the run
stays near a minute: the image is put in place of the one the build embedded,
byte for byte and of the same size, in a copy of the .exe. Set
VEK_WINE_BUILT_IMAGE=1 to run the .exe as built instead (VEK9400, 200 s).
VEK_WINE_SHOTS=<folder> keeps a screenshot of every screen there.
"""
import hashlib
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import winehost  # noqa: E402
import wizard  # noqa: E402
from winehost import DEVICE_ADDRESS, PC_ADDRESS  # noqa: E402

BUILD = winehost.BUILD
PASSWORD = "Wine-Pa55 word"
DEVICE_FACTS = {  # control id on the confirm screen: (simulator option, value)
    1002: ("--serial", "VK4700000123"),
    1003: ("--mac", "0012AB34CD99"),
    1004: ("--software-version", "1.0.0(a)"),
    1005: ("--hardware-version", "2.1"),
    1006: ("--product", "VEK-4700"),
}
TEST_VERSION = "9.8.7(w)"

WELCOME = "Vantrel VEK Device Firmware Upgrade Utility"
IP_ENTRY = "VEK Firmware Upgrade"
PASSWORD_DIALOG = "Enter Password Information"
LABEL = "VEK@" + DEVICE_ADDRESS


def read(path):
    with open(path, "rb") as f:
        return f.read()


class WineUpgrade(unittest.TestCase):
    FOLDER = "windows"  # of the build: the 64-bit programs

    def setUp(self):
        missing = winehost.missing_tools()
        if missing:
            self.skipTest("Wine test needs %s installed" % ", ".join(missing))
        if os.geteuid() != 0:
            self.skipTest("Wine test needs root for its network namespaces")
        for f in (self.FOLDER + "/rescuewiz.exe", "windows/windriver.exe", "vekdevice", "vekimage",
                  "gen/rescuewiz_firmware.bin"):
            self.assertTrue(os.path.exists(os.path.join(BUILD, f)), "%s not built in %s" % (f, BUILD))
        self.host = winehost.WineHost(BUILD)
        self.passed = False
        # Clean-ups run last-added first: the host is closed (its wineserver
        # found through the prefix) before its files go, which a failed run keeps.
        self.addCleanup(lambda: self.passed and self.host.remove_files())
        self.addCleanup(self.host.close)
        self.driver = None
        self.wizard = None

    def prepare_program(self):
        """The .exe to run, the image it carries, and that image's version."""
        exe = os.path.join(BUILD, self.FOLDER, "rescuewiz.exe")
        embedded = os.path.join(BUILD, "gen", "rescuewiz_firmware.bin")
        if os.environ.get("VEK_WINE_BUILT_IMAGE") == "1":
            return exe, read(embedded), None
        image = os.path.join(self.host.tmp, "vek4700.bin")
        subprocess.run([os.path.join(BUILD, "vekimage"), "generate", image,
                        "--magic", "vek4700 test image", "--version", TEST_VERSION,
                        "--size", str(os.path.getsize(embedded)), "--seed", "4700"],
                       check=True, timeout=60)
        patched = os.path.join(self.host.tmp, "rescuewiz.exe")
        wizard.program_with_image(exe, embedded, image, patched)
        return patched, read(image), TEST_VERSION

    def shot(self, name):
        if os.environ.get("VEK_WINE_SHOTS"):
            self.host.screenshot(name)

    def report_failure(self):
        """What a failed run leaves to look at: screenshot, windows, transcript, logs."""
        winehost.write_failure_report(self.host, self.driver, self.wizard, "rescuewiz", "failure")

    def test_password_protected_upgrade(self):
        exe, image, version = self.prepare_program()
        try:
            self.run_upgrade(exe, image, version)
        except BaseException:
            self.report_failure()
            raise
        self.passed = True

    def run_upgrade(self, exe, image, version):
        host = self.host
        host.start()
        options = ["--password", PASSWORD, "--restart-ms", "1500", "--nonce", "fixed"]
        for opt, value in DEVICE_FACTS.values():
            options += [opt, value]
        host.start_device(*options)

        # the support log, asked for as a Windows user does (Wine's Z: is /)
        trace = os.path.join(host.tmp, "support trace.log")
        self.wizard = host.wine_process([exe, "/trace", "Z:" + trace.replace("/", "\\")])
        d = self.driver = host.driver()

        d.wait(WELCOME, 60)
        self.shot("welcome")
        d.press(WELCOME, 1028)

        model = "VEK-4700" if version else "VEK9400"
        notice = model + " Firmware Upgrade"
        d.wait(notice)
        self.shot("notice")
        d.press(notice, 1)

        d.wait(IP_ENTRY)
        # Only the PC namespace's own address is offered: the wineserver and
        # the first Wine process run there.
        self.assertEqual(PC_ADDRESS, d.text(IP_ENTRY, 1017))
        want_version = version or image[92:image.index(b"\0", 92)].decode("latin-1")
        self.assertEqual("Version " + want_version, d.text(IP_ENTRY, 1015))
        d.setip(IP_ENTRY, 1000, DEVICE_ADDRESS)
        self.shot("ip-entry")
        d.press(IP_ENTRY, 1)

        # A wrong password brings the dialog straight back (the device keeps
        # its nonce); the right one gets the status page.
        for typed in ("wrong", PASSWORD):
            d.wait(PASSWORD_DIALOG, 30)
            self.assertEqual("admin", d.text(PASSWORD_DIALOG, 1003))
            d.settext(PASSWORD_DIALOG, 1005, typed)
            self.shot("password")
            d.press(PASSWORD_DIALOG, 1)
            if typed == PASSWORD:
                d.gone(PASSWORD_DIALOG)
            else:
                # the dialog comes back at once, too soon for its going to
                # be seen: the device's refusal shows the first one ended
                winehost.wait_for(lambda: "http auth bad" in host.read_device_log(), 30,
                                  "the refused password at the device")

        confirm = "Confirm Upgrade to Ver. " + want_version
        d.wait(confirm, 30)
        for control, (_, value) in DEVICE_FACTS.items():
            self.assertEqual(value, d.text(confirm, control), "confirm field %d" % control)
        self.shot("confirm")
        d.press(confirm, 1)

        uploading = d.wait("Uploading Firmware to %s *" % LABEL, 30)
        self.assertRegex(uploading, r"^Uploading Firmware to %s \d+/%d Bytes$"
                         % (re.escape(LABEL), len(image)))
        self.shot("uploading")
        d.wait("Updating Firmware to " + LABEL, 60)
        self.shot("updating")

        restart_wait = 50 if version else 200
        success = LABEL + " Upgrade Successful!"
        d.wait(success, restart_wait + 40)
        # The version the device reports after its restart: that of the image
        # it received, not read from the program itself.
        self.assertEqual(want_version, d.text(success, 1004))
        self.assertEqual("Your VEK has been successfully\r\nupgraded to the version shown\r\nbelow.",
                         d.text(success, 1007))
        self.shot("success")
        d.press(success, 1)

        self.assertEqual(0, self.wizard.wait(timeout=20), "rescuewiz.exe exit code")
        d.close()

        log = host.read_device_log()
        self.assertIn("http auth bad", log)
        self.assertRegex(log, r"upgrade accepted to=%s:69 name=/vek[0-9a-f]{1,4}\.bi1"
                         % re.escape(PC_ADDRESS))
        self.assertIn("tftp done bytes=%d sha256=%s" % (len(image), hashlib.sha256(image).hexdigest()),
                      log)
        self.assertIn('device up version="%s"' % want_version, log)

        with open(trace, encoding="latin-1") as f:
            traced = f.read()
        self.assertNotIn("Pa55", traced)
        for pattern in (r"^=== VEK wizard trace, opened ", r" Client IP = [0-9a-f]+$", r" HTTP [0-9a-f]+:\d+ to ",
                        r'^  \| Authorization: Digest username="admin"', r"^  \| HTTP/1\.[01] 200",
                        r" TFTP transfer of /vek[0-9a-f]+\.bi1 to %s:\d+, .*: uploaded, %d of %d bytes"
                        % (re.escape(DEVICE_ADDRESS), len(image), len(image))):
            self.assertRegex(traced, re.compile(pattern, re.M))


if __name__ == "__main__":
    unittest.main()
