"""The 32-bit programs (build/windows32) under Wine's 32-bit side (Debian's
wine32): the whole password-protected upgrade of test_wine_upgrade with the
32-bit rescuewiz.exe, then the 32-bit flashwiz.exe in the same prefix
against a fresh device up to its confirm screen (status page read through
Digest authentication), where Cancel ends it with "User Abort".

The 64-bit windriver drives both: window messages cross the architectures.
"""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_wine_upgrade as upgrade  # noqa: E402
import winehost  # noqa: E402
from winehost import DEVICE_ADDRESS  # noqa: E402

BUILD = winehost.BUILD
WINE32_LOADER = "/usr/lib/wine/wine"  # Debian's wine32; without it Wine runs 64-bit programs only


class WineUpgrade32(upgrade.WineUpgrade):
    FOLDER = "windows32"

    def setUp(self):
        if not os.path.exists(WINE32_LOADER):
            self.skipTest("32-bit programs need Wine's 32-bit side (wine32:i386) installed")
        super().setUp()
        self.assertTrue(os.path.exists(os.path.join(BUILD, self.FOLDER, "flashwiz.exe")))

    def run_upgrade(self, exe, image, version):
        super().run_upgrade(exe, image, version)
        self.flashwiz_to_confirm()

    def flashwiz_to_confirm(self):
        host = self.host
        # A device of its own: the first one remembers the nonce count that
        # rescuewiz used and would take a new program's count 1 for a replay.
        for name, proc in host.procs:
            if name == "vekdevice":
                winehost.end_process(proc)
        options = ["--password", upgrade.PASSWORD, "--software-version", "1.2.3(x)"]
        host.start_device(*options)
        embedded = upgrade.read(os.path.join(BUILD, "gen", "flashwiz_firmware.bin"))
        image_version = embedded[92:embedded.index(b"\0", 92)].decode("latin-1")
        self.wizard = host.wine_process([os.path.join(BUILD, self.FOLDER, "flashwiz.exe")])
        d = self.driver = host.driver()

        # The notice and the IP-entry screen both bear the model's name.
        title = "VEK9400 Firmware Upgrade"
        d.wait(title, 60)
        d.press(title, 1)
        self.assertEqual("Version " + image_version, self.field_once_there(d, title, 1015))
        d.setip(title, 1000, DEVICE_ADDRESS)
        d.press(title, 1)

        d.wait(upgrade.PASSWORD_DIALOG, 30)
        d.settext(upgrade.PASSWORD_DIALOG, 1005, upgrade.PASSWORD)
        d.press(upgrade.PASSWORD_DIALOG, 1)

        confirm = "Confirm Upgrade to Ver. " + image_version
        d.wait(confirm, 30)
        self.assertEqual("1.2.3(x)", d.text(confirm, 1004))
        d.press(confirm, 2)
        caption, text = d.box()
        self.assertEqual("Upgrade Failed: User Abort", text)
        d.press(caption, 1)
        self.assertEqual(0, self.wizard.wait(timeout=20), "flashwiz.exe exit code")
        d.close()

    @staticmethod
    def field_once_there(d, title, control, limit=15):
        """A control's text once a window of that title has it (the next
        screen may take the title of the one before)."""
        deadline = time.monotonic() + limit
        while True:
            try:
                return d.text(title, control)
            except winehost.HostError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)


if __name__ == "__main__":
    unittest.main()
