"""A whole upgrade with the Linux rescuewiz (test build, fast clock) against
the simulated device: the image the device receives, and the version the
success dialog shows."""
import hashlib
import os
import re
import subprocess
import tempfile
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


TO_ENTRY = ["wait 141", "press Upgrade Firmware", "wait 139", "press Continue", "wait 101"]
ACCEPTED = re.compile(r"^upgrade not-fetching to=(\S+):(\d+) name=(\S+)$", re.M)


def commanded(options, before_ok=(), program="rescuewiz-test", entry=TO_ENTRY):
    """Runs to the upgrade command and cancels in the waiting window; the
    (address, port, name) the command named and the run."""
    with wizard.Device("--no-fetch", *options) as dev, wizard.LiveWizard(program=program) as s:
        s.send(*entry + list(before_ok) + ["type 1000 " + wizard.DEVICE_IP, "press OK", "wait 103",
                                           "press Upgrade"])
        s.expect(r'^\[close 103\]$', 30)
        # the command's own connecting window must be gone, or Cancel would
        # stop the command instead of ending the wait
        s.expect(r'^\[close 105\]$', 30)
        s.wait_line(r'^\[show 114 ', 30)
        s.send("press Cancel")
        s.expect(r'^\[box ')
        s.send("press OK")
        run = s.finish()
        log = dev.log()
    m = ACCEPTED.search(log)
    if not m:
        raise AssertionError("no upgrade command reached the device:\n" + log + run.out[-2000:])
    return m.groups(), run, log


class CommandNames(unittest.TestCase):
    def test_the_picked_local_address_is_bound_and_named(self):
        # a second address on an interface of this namespace's own
        link = ["ip", "link", "add", "vekd0", "type", "veth", "peer", "name", "vekd1"]
        subprocess.run(link, check=True)
        try:
            subprocess.run(["ip", "addr", "add", "198.18.0.9/24", "dev", "vekd0"], check=True)
            subprocess.run(["ip", "link", "set", "vekd0", "up"], check=True)
            (address, port, _), run, log = commanded([], ["select 1017 1"])
        finally:
            subprocess.run(["ip", "link", "del", "vekd0"], check=False)
        listed = re.search(r'^  1017 COMBOBOX \[(.*)\] sel=0$', run.out, re.M).group(1)
        first, second = [item.strip('" ') for item in listed.split(",")]
        self.assertEqual({"127.0.0.1", "198.18.0.9"}, {first, second})
        self.assertEqual((second, "69"), (address, port))
        self.assertIn("http connect from %s:23456" % second, log)

    def test_ports_69_to_167_taken_leave_168(self):
        held = [wizard.busy_udp_port(p) for p in range(69, 168)]
        try:
            (_, port, _), run, _ = commanded([])
        finally:
            for s in held:
                s.close()
        self.assertEqual("168", port)

    def test_two_runs_make_two_file_names(self):
        names = [commanded([])[0][2] for _ in range(2)]
        for name in names:
            self.assertRegex(name, r"^/vek[0-9a-f]{1,4}\.bi1$")
        self.assertNotEqual(names[0], names[1])


class PhoneModel(unittest.TestCase):
    """A copy of the program carrying a phone's image in place of its own."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="vekphone")
        embedded = os.path.join(wizard.BUILD, "gen", "rescuewiz_firmware.bin")
        image = wizard.make_image(os.path.join(cls.work, "phone.bin"), "mOrViK1 phone image", "6.1.2(P)",
                                  os.path.getsize(embedded))
        cls.program = wizard.program_with_image(os.path.join(wizard.BUILD, "rescuewiz-test"), embedded, image,
                                                os.path.join(cls.work, "rescuewiz-phone"))

    def test_the_phone_screen_and_its_instructions(self):
        _, run, _ = commanded([], program=self.program,
                              entry=["wait 141", "press Upgrade Firmware", "wait 139", "press Continue", "wait 168"])
        self.assertEqual(["VEK-610/VEK-620 Firmware Upgrade"], run.titles(139))
        self.assertEqual(["VEK Firmware Upgrade"], run.titles(168))
        self.assertNotIn("[show 101 ", run.out)
        self.assertTrue(run.texts(168, 1008)[-1].startswith(
            "To proceed, please provide the IP address\\r\\nof your VEK. To find out the IP address of\\r\\n"
            "your VEK, press the Setup Menu button on \\r\\nthe phone"), run.texts(168, 1008))
        self.assertEqual(["Version 6.1.2(P)"], run.texts(168, 1015)[-1:])


if __name__ == "__main__":
    unittest.main()
