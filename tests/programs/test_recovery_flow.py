"""The recovery path of the Linux rescuewiz (test build) against the simulated
device in recovery mode: the search on the group 234.4.8.10, the confirm
screen filled from the reply, the announce and the upload sent to the group.

The PC (this test's own namespace, 198.18.0.1) and the device (a second
namespace, 198.18.0.2) are joined by a veth pair, so the device has one
address of its own, as a real one does, and group traffic crosses a link."""
import hashlib
import os
import re
import signal
import subprocess
import time
import unittest

import wizard

wizard.isolate()

PC_IP = "198.18.0.1"
DEVICE_IP = "198.18.0.2"
SERIAL = "SN0099"
NOT_FOUND = ("VEK Firwmare Upgrade Error", "Recovery Failed: Cannot find the specified device!")
HOLDER = None   # a process that keeps the device's namespace alive


def setUpModule():
    global HOLDER
    own = os.readlink("/proc/self/ns/net")
    HOLDER = subprocess.Popen(["unshare", "-n", "sleep", "900"])
    deadline = time.time() + 5
    while os.readlink("/proc/%d/ns/net" % HOLDER.pid) == own:
        if time.time() > deadline:
            raise AssertionError("the device namespace was never made")
        time.sleep(0.01)
    in_device = ["nsenter", "-t", str(HOLDER.pid), "-n"]
    for cmd in (["ip", "link", "add", "vrpc", "type", "veth", "peer", "name", "vrdev", "netns", str(HOLDER.pid)],
                ["ip", "addr", "add", PC_IP + "/24", "dev", "vrpc"],
                ["ip", "link", "set", "vrpc", "up"],
                in_device + ["ip", "link", "set", "lo", "up"],
                in_device + ["ip", "addr", "add", DEVICE_IP + "/24", "dev", "vrdev"],
                in_device + ["ip", "link", "set", "vrdev", "up"]):
        subprocess.run(cmd, check=True)


def tearDownModule():
    if HOLDER and HOLDER.poll() is None:
        HOLDER.send_signal(signal.SIGTERM)
        HOLDER.wait(5)


class RecoveringDevice(wizard.Device):
    """The simulated device in recovery mode, run in the device namespace."""

    def __init__(self, *args):
        super().__init__("--recovery", SERIAL, "--mac", "00:1a:2b:3c:4d:5e", "--product", "VEK9400",
                         "--hardware-version", "3.1", "--software-version", "1.0.0", "--restart-ms", "500",
                         *args, address=DEVICE_IP)

    def start(self):
        cmd = ["nsenter", "-t", str(HOLDER.pid), "-n", os.path.join(wizard.BUILD, "vekdevice"),
               "--address", self.address, "--http-port", str(self.http_port),
               "--log", self.log_path, "--raw-log", self.raw_path] + self.args
        self.stderr = open(os.path.join(self.dir, "stderr.log"), "wb")
        self.proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=self.stderr)
        self.wait_log(r"^ready", 10)


def image_sha256():
    with open(os.path.join(wizard.BUILD, "gen", "rescuewiz_firmware.bin"), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


TO_RECOVERY_SCREEN = ["wait 141", "press Recover Firmware", "wait 142"]
# The serial typed in lower case: the field turns it to upper case as typed.
TO_LOCATE = TO_RECOVERY_SCREEN + ["type 1027 sn0099", "press Continue", "wait 105"]


def locate_seconds(w):
    """How long the connecting window stayed open."""
    shown = w.wait_line(r'^\[show 105 ', 30)
    closed = w.wait_line(r'^\[close 105\]', 30, after=shown)
    return closed - shown


def found_then_cancelled(*device_options):
    """A search that finds the device, then Cancel on the confirm screen: how
    long the search took, the run and the device's log."""
    with RecoveringDevice(*device_options) as dev, wizard.LiveWizard() as w:
        w.send(*TO_RECOVERY_SCREEN)
        w.shown(142)
        w.send("type 1027 sn0099", "press Continue")
        seconds = locate_seconds(w)
        w.shown(103)
        w.send("press Cancel")
        w.expect(r'^\[box ')
        return seconds, w.finish(), dev.log()


class RecoveryFlow(unittest.TestCase):
    def test_a_device_answering_at_once_is_found_and_confirmed_with_the_facts_of_its_reply(self):
        seconds, run, log = found_then_cancelled()
        self.assertEqual(0, run.returncode)
        # the first poll, 500 ms after the first send, takes the reply
        self.assertGreaterEqual(seconds, 0.45, run.out[-3000:])
        self.assertLess(seconds, 1.5, run.out[-3000:])
        self.assertEqual(1, log.count("recovery request type=0"), log)
        self.assertIn('recovery request type=0 serial="SN0099" from=%s' % PC_IP, log)
        self.assertEqual(["VEK@SN0099"], [t.split("with ")[1] for t in run.titles(105)])
        self.assertIn('1017 COMBOBOX ["%s"' % PC_IP, run.out)
        confirm = {control: run.texts(103, control)[-1] for control in (1002, 1003, 1004, 1005, 1006)}
        self.assertEqual({1002: SERIAL, 1003: "001A2B3C4D5E", 1004: "1.0.0", 1005: "3.1", 1006: "VEK9400"},
                         confirm)
        self.assertEqual([("VEK Firwmare Upgrade Error", "Upgrade Failed: User Abort")], run.boxes())
        self.assertNotIn("recovery request type=2", log)

    def test_whole_recovery_upload_goes_to_the_group_and_succeeds(self):
        # --stray: junk and ACKs from another port of the device, which the
        # server must pass over
        with RecoveringDevice("--stray") as dev:
            run = wizard.run_wizard(TO_LOCATE + ["wait 103 30", "press Upgrade", "wait 111 60", "press OK"])
            log = dev.log()
        self.assertEqual(0, run.returncode, run.out[-3000:])
        self.assertIn("tftp done bytes=1076280 sha256=" + image_sha256(), log)
        m = re.search(r"^tftp received to-group=(\d+) to-device=(\d+)$", log, re.M)
        self.assertTrue(m, log)
        self.assertGreater(int(m.group(1)), 2000)   # the OACK and every DATA block
        self.assertEqual("0", m.group(2))
        announce = re.search(r"^recovery announce port=(\d+) name=(/vek[0-9a-f]{1,4}\.bin)$", log, re.M)
        self.assertTrue(announce, log)
        self.assertEqual("69", announce.group(1))
        self.assertIn("tftp rrq name=%s to=%s:69" % (announce.group(2), PC_IP), log)
        self.assertEqual(["VEK@SN0099 Upgrade Successful!"], run.titles(111))
        self.assertEqual([], run.boxes())
        # one search, from the locate step: the re-query's window starts none
        self.assertEqual(1, log.count("recovery request type=0"), log)

    def test_the_announce_names_port_70_when_69_is_taken(self):
        busy = wizard.busy_udp_port(69, PC_IP)
        try:
            with RecoveringDevice() as dev:
                run = wizard.run_wizard(TO_LOCATE + ["wait 103 30", "press Upgrade", "wait 111 60", "press OK"])
                log = dev.log()
        finally:
            busy.close()
        self.assertEqual(0, run.returncode, run.out[-3000:])
        self.assertRegex(log, r"(?m)^recovery announce port=70 name=/vek[0-9a-f]+\.bin$")
        self.assertIn("tftp done bytes=1076280 sha256=" + image_sha256(), log)

    def test_a_device_answering_the_fifth_request_is_found_past_short_and_long_datagrams(self):
        # Before each reply the device sends 99 and 101 bytes; one datagram is
        # read a poll, so the reply to the fifth request is taken on its third
        # poll: 4 x 2.5 s + 1.5 s.
        with RecoveringDevice("--recovery-skip", "4", "--recovery-junk") as dev, wizard.LiveWizard() as w:
            w.send(*TO_RECOVERY_SCREEN)
            w.shown(142)
            w.send("type 1027 sn0099", "press Continue")
            seconds = locate_seconds(w)
            w.shown(103)
            run = w.finish()
            log = dev.log()
        self.assertEqual(5, log.count("recovery request type=0"), log)
        self.assertIn("recovery junk", log)
        self.assertGreater(seconds, 11.2, run.out[-3000:])
        self.assertLess(seconds, 13.0, run.out[-3000:])
        self.assertEqual([SERIAL], run.texts(103, 1002)[-1:])

    def test_nobody_answering_ends_with_the_not_found_message_after_five_attempts(self):
        with RecoveringDevice("--recovery-skip", "1000") as dev, wizard.LiveWizard() as w:
            w.send(*TO_RECOVERY_SCREEN)
            w.shown(142)
            w.send("type 1027 sn0099", "press Continue")
            shown = w.wait_line(r'^\[show 105 ', 30)
            boxed = w.wait_line(r'^\[box ', 30, after=shown)
            run = w.finish()
            log = dev.log()
        self.assertEqual(0, run.returncode)
        self.assertEqual([NOT_FOUND], run.boxes())
        self.assertEqual(5, log.count("recovery request type=0"), log)
        self.assertGreater(boxed - shown, 12.3)
        self.assertLess(boxed - shown, 14.5)
        self.assertNotIn("[show 103 ", run.out)

    def test_a_recovery_port_in_use_is_reported_and_the_search_fails(self):
        busy = wizard.busy_udp_port(4811, PC_IP)
        try:
            with RecoveringDevice() as dev, wizard.LiveWizard() as w:
                w.send(*TO_RECOVERY_SCREEN)
                w.shown(142)
                w.send("type 1027 sn0099", "press Continue")
                w.expect(r'^\[box "Error" ')
                w.send("press OK")
                w.expect(r'^\[box "VEK Firwmare')
                w.send("press OK")
                run = w.finish()
                log = dev.log()
        finally:
            busy.close()
        self.assertEqual(0, run.returncode)
        self.assertEqual([("Error", "Binding socket failed! Error: 10048"), NOT_FOUND], run.boxes())
        self.assertNotIn("recovery request", log)

    def test_ends_before_the_confirm_screen(self):
        cases = [
            # (why, device options, script after the recovery screen, boxes)
            ("Cancel on the recovery screen ends at once, no search",
             [], ["press Cancel"], []),
            ("Cancel in the locate window is reported as a failed search",
             ["--recovery-skip", "1000"], ["type 1027 sn0099", "press Continue", "wait 105", "press Cancel",
                                         "wait box", "press OK"],
             [NOT_FOUND]),
            ("a reply with the address 0.0.0.0 ends the run without a message",
             ["--recovery-address", "0.0.0.0"], ["type 1027 sn0099", "press Continue", "wait 105"], []),
        ]
        for why, options, script, boxes in cases:
            with self.subTest(why), RecoveringDevice(*options) as dev:
                started = time.monotonic()
                # input kept open: its end would close the locate window
                run = wizard.run_wizard(TO_RECOVERY_SCREEN + script, timeout=30, keep_open=True)
                self.assertEqual(0, run.returncode, run.out[-3000:])
                self.assertEqual(boxes, run.boxes())
                self.assertNotIn("[show 103 ", run.out)
                self.assertLess(time.monotonic() - started, 5)
                self.assertNotIn("recovery request type=2", dev.log())


ANNOUNCE = re.compile(r"^recovery request type=2 ", re.M)


class AnnounceAndGroup(unittest.TestCase):
    def test_a_late_reply_to_the_search_does_not_answer_the_announce(self):
        # The reply comes twice; the second copy waits on the socket while the
        # confirm screen shows. The first announce is lost: only a repeat can
        # make the device fetch.
        with RecoveringDevice("--recovery-late-reply", "1000", "--recovery-skip-announces", "1") as dev, \
                wizard.LiveWizard() as w:
            w.send(*TO_LOCATE)
            w.shown(103, 30)
            dev.wait_log(r"^recovery late reply", 10)
            time.sleep(0.3)
            w.send("press Upgrade")
            w.shown(111, 60)
            w.send("press OK")
            run = w.finish()
            log = dev.log()
        self.assertEqual(0, run.returncode)
        self.assertIn("recovery announce lost", log)
        self.assertEqual(2, len(ANNOUNCE.findall(log)), log)
        self.assertIn("tftp done bytes=1076280 sha256=" + image_sha256(), log)

    def test_an_unanswered_announce_is_sent_five_times_two_and_a_half_seconds_apart(self):
        with RecoveringDevice("--recovery-skip-announces", "1000") as dev, wizard.LiveWizard() as w:
            w.send(*TO_LOCATE)
            w.shown(103, 30)
            w.send("press Upgrade")
            w.shown(114)
            seen = {}
            deadline = time.monotonic() + 20
            while len(seen) < 5 and time.monotonic() < deadline:
                count = len(ANNOUNCE.findall(dev.log()))
                if count and count not in seen:
                    seen[count] = time.monotonic()
                time.sleep(0.02)
            time.sleep(3.5)
            sent = len(ANNOUNCE.findall(dev.log()))
            w.send("press Cancel")
            w.expect(r'^\[box ')
            run = w.finish()
        self.assertEqual(5, sent, "five announces and no more")
        self.assertAlmostEqual(10.0, seen[5] - seen[1], delta=1.0)
        self.assertEqual([("VEK Firwmare Upgrade Error", "Upgrade Failed: User Abort")], run.boxes())

    def test_a_reply_sent_to_the_group_is_taken(self):
        seconds, run, log = found_then_cancelled("--recovery-reply-to", "group")
        self.assertIn("recovery reply to=234.4.8.10:4811", log)
        self.assertLess(seconds, 1.5, run.out[-3000:])
        self.assertEqual([SERIAL], run.texts(103, 1002)[-1:])

    def test_a_listener_that_cannot_join_the_group_ends_the_run_with_a_message(self):
        # the recovery socket's join (the first) succeeds; the listener's fails
        with RecoveringDevice() as dev:
            run = wizard.run_wizard(TO_LOCATE + ["wait 103 30", "press Upgrade", "wait box", "press OK",
                                                 "wait box", "press OK"],
                                    env={"VEK_TEST_GROUP_JOINS": "1"}, timeout=60)
            log = dev.log()
        self.assertEqual(0, run.returncode)
        self.assertEqual([("Error", "setsockopt"),
                          ("VEK Firwmare Upgrade Error", "Upgrade Failed: Can't join the recovery group")],
                         run.boxes())
        self.assertNotIn("recovery request type=2", log)
        self.assertNotIn("[show 114 ", run.out)

    def test_enter_in_the_locate_window_is_not_a_find(self):
        with RecoveringDevice("--recovery-skip", "1000"), wizard.LiveWizard() as w:
            w.send(*TO_LOCATE)
            w.shown(105)
            w.send("enter")
            w.expect(r'^\[script "enter"\]$')
            time.sleep(0.5)
            w.send("escape")
            w.expect(r'^\[box ')
            w.send("press OK")
            run = w.finish()
        before_escape = run.out.split('[script "escape"]')[0]
        self.assertNotIn("[close 105]", before_escape)
        self.assertEqual([NOT_FOUND], run.boxes())
        self.assertNotIn("[show 103 ", run.out)


if __name__ == "__main__":
    unittest.main()
