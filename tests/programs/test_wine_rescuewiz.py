"""rescuewiz.exe under Wine, driven through its real dialogs against the
simulated device in a second network namespace: an upgrade without a
password driven by key presses, the phone's IP-entry screen, a whole
recovery through the multicast group, a recovery that finds nobody, and the
failure messages (User Abort from each window that waits, No Response From
VEK, TFTP time out). The password path (wrong, then right) is
test_wine_upgrade.py.

Runs that reach the restart wait carry a VEK-4700 test image (about 50 s).
"""
import re
import time
import unittest

from winesuite import (DEVICE_ADDRESS, ERROR, LABEL, PC_ADDRESS, PHONE, USER_ABORT, VEK4700, VEK7X7G,
                       SCREENS, WineSuite, delivered, image_version, reported)

WELCOME = "Vantrel VEK Device Firmware Upgrade Utility"
IP_ENTRY = "VEK Firmware Upgrade"
RECOVERY = "VEK Firmware Recovery"
PASSWORD = "Enter Password Information"
WAITING = "Waiting For Firmware Download Request From VEK"
CONNECTING = "Connecting with " + LABEL
UPLOADING = "Uploading Firmware to %s *" % LABEL
UPDATING = "Updating Firmware to " + LABEL
SUCCESS = LABEL + " Upgrade Successful!"
SERIAL = "SN0099"
NOT_FOUND = (ERROR, "Recovery Failed: Cannot find the specified device!")
RESTART_WAIT_S = 50
RECOVERY_FACTS = {1002: SERIAL, 1003: "001A2B3C4D5E", 1004: "1.0.0", 1005: "3.1", 1006: "VEK9400"}


class RescuewizUnderWine(WineSuite):
    PROGRAM = "rescuewiz"

    def to_ip_entry(self, model="VEK-4700"):
        d = self.driver
        d.wait(WELCOME, 60)
        d.press(WELCOME, 1028)
        notice = model + " Firmware Upgrade"
        d.wait(notice)
        return notice

    def to_confirm(self, version):
        """Welcome, notice and IP entry by buttons; the confirm screen's title."""
        notice = self.to_ip_entry()
        self.driver.press(notice, 1)
        self.driver.wait(IP_ENTRY)
        self.driver.setip(IP_ENTRY, 1000, DEVICE_ADDRESS)
        self.driver.press(IP_ENTRY, 1)
        return "Confirm Upgrade to Ver. " + version

    @reported
    def test_upgrade_without_password_by_keys(self):
        exe, image = self.program(VEK4700)
        version = image_version(image)
        # the read request held 2 s and every ACK 2 ms: time to see the
        # waiting and the uploading window
        self.start_device("--restart-ms", "1500", "--upgrade-delay", "2000", "--ack-delay-ms", "2",
                          "--serial", "VK4700000123", "--software-version", "1.0.0(a)", "--product", "VEK-4700",
                          "--hardware-version", "2.1")
        d = self.start_program(exe)
        d.wait(WELCOME, 60)
        self.shot("rescuewiz-welcome", WELCOME)
        d.key(WELCOME, "escape")            # Escape leaves the welcome screen open
        time.sleep(0.5)
        self.assertIn(WELCOME, d.windows())
        d.press(WELCOME, 1028)
        notice = "VEK-4700 Firmware Upgrade"
        d.wait(notice)
        self.shot("rescuewiz-notice", notice)
        d.press(notice, 1)

        d.wait(IP_ENTRY)
        self.assertEqual(PC_ADDRESS, d.text(IP_ENTRY, 1017))
        self.assertEqual("Version " + version, d.text(IP_ENTRY, 1015))
        self.assertIn("option 110#", d.text(IP_ENTRY, 1008))
        self.shot("rescuewiz-ip-entry", IP_ENTRY)
        # Enter on the empty address: the default OK, which refuses it
        d.key(IP_ENTRY, "enter")
        self.assertEqual(("Error", "Invalid IP Address"), d.box())
        self.shot_box("Invalid IP Address")
        d.press("Error", 1)
        d.gone("Error")
        d.setip(IP_ENTRY, 1000, DEVICE_ADDRESS)
        d.key(IP_ENTRY, "enter")

        confirm = "Confirm Upgrade to Ver. " + version
        d.wait(confirm, 30)
        self.assertEqual("VK4700000123", d.text(confirm, 1002))
        self.shot("rescuewiz-confirm", confirm)
        self.assertEqual(1, d.key(confirm, "enter"))      # the focus is on Upgrade

        d.wait(WAITING, 30)
        self.shot("rescuewiz-waiting", WAITING)
        uploading = d.wait(UPLOADING, 30)
        self.assertRegex(uploading, r"^Uploading Firmware to %s \d+/%d Bytes$" % (re.escape(LABEL), len(image)))
        self.shot("rescuewiz-uploading", UPLOADING)
        d.wait(UPDATING, 60)
        self.shot("rescuewiz-updating", UPDATING)
        d.wait(SUCCESS, RESTART_WAIT_S + 40)
        self.assertEqual(version, d.text(SUCCESS, 1004))
        self.shot("rescuewiz-success", SUCCESS)
        d.key(SUCCESS, "enter")
        self.expect_exit()
        log = self.device_log()
        self.assertNotIn("http auth", log)
        self.assertIn(delivered(image), log)
        self.assertIn('device up version="%s"' % version, log)

    @reported
    def test_phone_gets_its_own_ip_entry_screen(self):
        exe, _ = self.program(PHONE)
        d = self.start_program(exe)
        notice = self.to_ip_entry("VEK-610/VEK-620")
        d.press(notice, 1)
        d.wait(IP_ENTRY)
        self.assertIn("Setup Menu", d.text(IP_ENTRY, 1008))
        self.shot("rescuewiz-ip-entry-phone", IP_ENTRY)
        d.press(IP_ENTRY, 2)
        self.expect_exit()
        self.assertEqual([], [t for t in d.windows() if t])

    @reported
    def test_recovery_through_the_group(self):
        exe, image = self.program(VEK4700)
        self.start_device("--recovery", SERIAL, "--mac", "00:1a:2b:3c:4d:5e", "--product", "VEK9400",
                          "--hardware-version", "3.1", "--software-version", "1.0.0", "--restart-ms", "1500")
        d = self.start_program(exe)
        d.wait(WELCOME, 60)
        d.press(WELCOME, 1029)
        d.wait(RECOVERY)
        self.assertEqual(PC_ADDRESS, d.text(RECOVERY, 1017))
        d.settext(RECOVERY, 1027, SERIAL)
        self.shot("rescuewiz-recovery", RECOVERY)
        d.press(RECOVERY, 1)
        confirm = "Confirm Upgrade to Ver. " + image_version(image)
        d.wait(confirm, 30)
        self.assertEqual(RECOVERY_FACTS, {c: d.text(confirm, c) for c in RECOVERY_FACTS})
        d.press(confirm, 1)
        label = "VEK@" + SERIAL
        d.wait("Uploading Firmware to %s *" % label, 30)
        d.wait("Updating Firmware to " + label, 60)
        success = label + " Upgrade Successful!"
        d.wait(success, RESTART_WAIT_S + 40)
        self.assertEqual(image_version(image), d.text(success, 1004))
        d.press(success, 1)
        self.expect_exit()
        log = self.device_log()
        self.assertIn('recovery request type=0 serial="%s" from=%s' % (SERIAL, PC_ADDRESS), log)
        self.assertRegex(log, r"(?m)^recovery announce port=69 name=/vek[0-9a-f]{1,4}\.bin$")
        self.assertIn(delivered(image), log)
        to_group = re.search(r"(?m)^tftp received to-group=(\d+) to-device=(\d+)$", log)
        self.assertTrue(to_group, log)
        self.assertGreater(int(to_group.group(1)), 2000)
        self.assertEqual("0", to_group.group(2))

    @reported
    def test_recovery_that_nobody_answers(self):
        exe, _ = self.program()
        self.start_device("--recovery", SERIAL, "--recovery-skip", "1000")
        d = self.start_program(exe)
        d.wait(WELCOME, 60)
        d.press(WELCOME, 1029)
        d.wait(RECOVERY)
        d.settext(RECOVERY, 1027, SERIAL)
        d.press(RECOVERY, 1)
        d.wait("Connecting with VEK@" + SERIAL)
        self.shot("rescuewiz-connecting", "Connecting with VEK@" + SERIAL)
        started = time.monotonic()
        self.expect_box(NOT_FOUND, 30)
        self.assertGreater(time.monotonic() - started, 9)     # five requests 2.5 s apart
        self.assertEqual(5, self.device_log().count("recovery request type=0"))

    @reported
    def test_user_abort_from_each_window_that_waits(self):
        exe, image = self.program(VEK4700)
        version = image_version(image)
        confirm = "Confirm Upgrade to Ver. " + version
        cases = [
            # (window, device options, the window to cancel, its Cancel's id)
            ("connecting", ["--web", "silent"], CONNECTING, 2),
            ("password", ["--password", "secret"], PASSWORD, 2),
            ("confirm", [], confirm, 2),
            ("waiting", ["--no-fetch"], WAITING, 2),
            ("uploading", ["--ack-delay-ms", "20"], UPLOADING, 2),
            # every ACK within a few ms: no wait of the transfer runs empty
            ("uploading, fast device", ["--ack-delay-ms", "1-3"], UPLOADING, 2),
            ("updating", ["--restart-ms", "1500"], UPDATING, 2),
        ]
        for window, options, title, cancel in cases:
            with self.subTest(window):
                self.start_device(*options)
                d = self.start_program(exe)
                self.to_confirm(version)
                if title not in (CONNECTING, PASSWORD, confirm):
                    d.wait(confirm, 30)
                    d.press(confirm, 1)
                d.wait(title, 60)
                if window == "password":
                    self.shot("rescuewiz-password", title)
                d.press(title, cancel)
                self.expect_box(USER_ABORT)
                if window == "waiting":
                    self.assertNotIn("tftp rrq", self.device_log())
                if window.startswith("uploading"):
                    self.assertNotIn("tftp done", self.device_log(), "the device got the image after Cancel")
                self.end_run()

    @reported
    def test_enter_keeps_the_connecting_window_and_escape_aborts(self):
        exe, image = self.program(VEK4700)
        self.start_device("--web", "silent")
        d = self.start_program(exe)
        self.to_confirm(image_version(image))
        d.wait(CONNECTING, 30)
        self.assertEqual(2, d.key(CONNECTING, "enter"))    # the focus is on Cancel
        time.sleep(1)
        self.assertIn(CONNECTING, d.windows())
        self.assertEqual("Cancel", d.text(CONNECTING, 2))
        self.assertIsNone(self.wizard.poll())
        d.key(CONNECTING, "escape")
        self.expect_box(USER_ABORT)

    @reported
    def test_no_response_and_tftp_time_out(self):
        exe, image = self.program(VEK4700)
        version = image_version(image)
        cases = [
            # (why, device options, whether the confirm screen is reached, message)
            ("the device closes the connection unanswered", ["--web", "close"], False,
             "Upgrade Failed: No Response From VEK"),
            ("the device never acknowledges the option acknowledgement", ["--no-oack-ack"], True,
             "Upgrade Failed: TFTP time out"),
        ]
        for why, options, confirms, message in cases:
            with self.subTest(why):
                self.start_device(*options)
                self.start_program(exe)
                confirm = self.to_confirm(version)
                if confirms:
                    self.driver.wait(confirm, 30)
                    self.driver.press(confirm, 1)
                self.expect_box((ERROR, message), 150)
                self.end_run()

    @unittest.skipUnless(SCREENS, "a picture only (VEK_SCREENS): the VEK7x7g restart wait is 125 s")
    @reported
    def test_wide_success_dialog(self):
        exe, image = self.program(VEK7X7G)
        self.start_device("--restart-ms", "1500")
        d = self.start_program(exe)
        notice = self.to_ip_entry("VEK7x7g")
        d.press(notice, 1)
        d.wait(IP_ENTRY)
        d.setip(IP_ENTRY, 1000, DEVICE_ADDRESS)
        d.press(IP_ENTRY, 1)
        confirm = "Confirm Upgrade to Ver. " + image_version(image)
        d.wait(confirm, 30)
        d.press(confirm, 1)
        d.wait(SUCCESS, 200)
        self.shot("rescuewiz-success-wide", SUCCESS)
        d.press(SUCCESS, 1)
        self.expect_exit()


if __name__ == "__main__":
    unittest.main()
