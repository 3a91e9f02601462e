"""A whole upgrade with the Linux rescuewiz (test build, fast clock) against
the simulated device: the image the device receives, and the version the
success dialog shows."""
import hashlib
import os
import unittest

import wizard

wizard.isolate()


def image_sha256():
    with open(os.path.join(wizard.BUILD, "gen", "rescuewiz_firmware.bin"), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class UpgradeFlow(unittest.TestCase):
    def test_password_protected_device_is_upgraded(self):
        with wizard.Device("--password", "secret", "--software-version", "1.0.0", "--restart-ms", "500") as dev:
            run = wizard.run_wizard([
                "wait 141", "press Upgrade Firmware",
                "wait 139", "press Continue",
                "wait 101", "type 1000 " + wizard.DEVICE_IP, "press OK",
                "wait 104", "type 1005 secret", "press OK",
                "wait 103", "press Upgrade",
                "wait 111 60", "press OK",
            ])
            log = dev.log()
        self.assertEqual(0, run.returncode, run.out[-3000:])
        self.assertIn("tftp done bytes=1076280 sha256=" + image_sha256(), log)
        self.assertEqual(["VEK@127.0.0.2 Upgrade Successful!"], run.titles(111))
        # the version read back after the restart, not the one before it
        self.assertEqual(["2.0.13(GW)"], run.texts(111, 1004))
        self.assertEqual([], run.boxes())


if __name__ == "__main__":
    unittest.main()
