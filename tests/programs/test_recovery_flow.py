"""The recovery path of the Linux rescuewiz (test build) against the simulated
device in recovery mode: the search on the group 234.4.8.10, the confirm
screen filled from the reply, the announce and the upload sent to the group.

The PC (this test's own namespace, 198.18.0.1) and the device (a second
namespace, 198.18.0.2) are joined by a veth pair, so the device has one
address of its own, as a real one does, and group traffic crosses a link.
A hostile third host (recovery_impostor.py, 198.18.0.3 in the device's
namespace) hears the group too."""
import hashlib
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import wizard

wizard.isolate()

PC_IP = "198.18.0.1"
DEVICE_IP = "198.18.0.2"
IMPOSTOR_IP = "198.18.0.3"   # a third host on the device's link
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
                in_device + ["ip", "addr", "add", IMPOSTOR_IP + "/24", "dev", "vrdev"],   # secondary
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


class Impostor:
    """recovery_impostor.py in the device namespace, with IMPOSTOR_IP as its
    own address; its options say how it poses as the device."""

    def __init__(self, *args, lifetime=60):
        self.args = ["--lifetime", str(lifetime)] + list(args)
        self.dir = tempfile.mkdtemp(prefix="vekimpostor")
        self.log_path = os.path.join(self.dir, "impostor.log")
        self.proc = None

    def __enter__(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "recovery_impostor.py")
        self.proc = subprocess.Popen(["nsenter", "-t", str(HOLDER.pid), "-n", sys.executable, script,
                                      "--address", IMPOSTOR_IP, "--log", self.log_path] + self.args)
        deadline = time.time() + 10
        while "ready" not in self.log():
            if time.time() > deadline or self.proc.poll() is not None:
                self.__exit__()
                raise AssertionError("the impostor never got ready: %s" % self.log())
            time.sleep(0.05)
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)

    def log(self):
        try:
            with open(self.log_path, encoding="latin-1") as f:
                return f.read()
        except FileNotFoundError:
            return ""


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
        self.assertEqual(2, run.returncode)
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
        # Before each reply the device sends 99 and 101 bytes; a poll reads
        # all that waits, so the reply to the fifth request is taken on its
        # first poll, past both: 4 x 2.5 s + 0.5 s.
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
        self.assertGreater(seconds, 10.2, run.out[-3000:])
        self.assertLess(seconds, 12.0, run.out[-3000:])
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
        self.assertEqual(1, run.returncode)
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
        self.assertEqual(1, run.returncode)
        self.assertEqual([("Error", "Binding socket failed! Error: 10048"), NOT_FOUND], run.boxes())
        self.assertNotIn("recovery request", log)

    def test_ends_before_the_confirm_screen(self):
        cases = [
            # (why, device options, script after the recovery screen, boxes, exit status)
            ("Cancel on the recovery screen ends at once, no search",
             [], ["press Cancel"], [], 2),
            ("Cancel in the locate window is reported as a failed search, and ends as stopped",
             ["--recovery-skip", "1000"], ["type 1027 sn0099", "press Continue", "wait 105", "press Cancel",
                                         "wait box", "press OK"],
             [NOT_FOUND], 2),
            ("a reply with the address 0.0.0.0 ends the run without a message, as a failure",
             ["--recovery-address", "0.0.0.0"], ["type 1027 sn0099", "press Continue", "wait 105"], [], 1),
        ]
        for why, options, script, boxes, status in cases:
            with self.subTest(why), RecoveringDevice(*options) as dev:
                started = time.monotonic()
                # input kept open: its end would close the locate window
                run = wizard.run_wizard(TO_RECOVERY_SCREEN + script, timeout=30, keep_open=True)
                self.assertEqual(status, run.returncode, run.out[-3000:])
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
        self.assertEqual(1, run.returncode)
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


NOT_RESPONDING = ("VEK Firwmare Upgrade Error", "Upgrade Failed: VEK not responding after firmware upload")


def image_version():
    with open(os.path.join(wizard.BUILD, "gen", "rescuewiz_firmware.bin"), "rb") as f:
        return f.read(128)[92:].split(b"\0")[0].decode("latin-1")


class HostileHosts(unittest.TestCase):
    """A host that is not the device searched for must not pass for it: not
    by answering the search with another serial number, not by asking first
    for the announced file, not by answering the status query after the
    restart. (One that forges every field can: the protocol authenticates
    nothing, and the README says so.)"""

    def search(self, device_options, impostor_options):
        """The search behind window 105, with the impostor answering: how long
        the window stayed, the run (the confirm screen cancelled, if shown),
        the device's and the impostor's logs, and the wizard's trace log."""
        trace_path = os.path.join(tempfile.mkdtemp(prefix="vektrace"), "trace.log")
        with RecoveringDevice(*device_options) as dev, Impostor(*impostor_options) as imp, \
                wizard.LiveWizard(env={"VEK_TRACE": trace_path}) as w:
            w.send(*TO_RECOVERY_SCREEN)
            w.shown(142)
            w.send("type 1027 sn0099", "press Continue")
            shown = w.wait_line(r'^\[show 105 ', 30)
            ended = w.wait_line(r'^\[(box|show 103) ', 30, after=shown)
            if w.seen(r'^\[show 103 '):
                w.send("press Cancel")
            w.expect(r'^\[box ', 30)
            run = w.finish()
            with open(trace_path, encoding="latin-1") as f:
                trace = f.read()
            return ended - shown, run, dev.log(), imp.log(), trace

    def test_a_reply_for_another_serial_number_is_passed_over(self):
        cases = [
            # (why, device options, impostor options, device found, replies passed over)
            ("a reply for another serial number is no device: the search fails after its five attempts",
             ["--recovery-skip", "1000"], ["--serial", "OTHERDEVICE"], False, 5),
            ("a flood of them neither hurries nor holds the search",
             ["--recovery-skip", "1000"], ["--serial", "OTHERDEVICE", "--flood"], False, "25 or more"),
            ("a reply for the same serial with no NUL after a longer field is another device",
             ["--recovery-skip", "1000"], ["--serial", SERIAL + "0123456789ABCD"], False, 5),
            ("the device answering after another is found, and only it is shown",
             ["--recovery-skip", "1"], ["--serial", "OTHERDEVICE"], True, None),
            ("the device answering amid a flood of other replies is found",
             ["--recovery-skip", "1"], ["--serial", "OTHERDEVICE", "--flood"], True, None),
        ]
        passed_over = "recovery reply from c6120003 for another serial number passed over"
        for why, device_options, impostor_options, found, wrong in cases:
            with self.subTest(why):
                seconds, run, log, imp, trace = self.search(device_options, impostor_options)
                self.assertEqual(2 if found else 1, run.returncode, run.out[-3000:])
                self.assertIn("request type=0 serial=%s" % SERIAL, imp)
                self.assertTrue("reply sent" in imp or "flood started" in imp, imp)
                if found:
                    self.assertEqual([SERIAL], run.texts(103, 1002)[-1:])
                    self.assertEqual(["001A2B3C4D5E"], run.texts(103, 1003)[-1:])
                    self.assertEqual([("VEK Firwmare Upgrade Error", "Upgrade Failed: User Abort")], run.boxes())
                    # the impostor's reply to the first request was passed over
                    self.assertEqual(2, log.count("recovery request type=0"), log)
                    self.assertGreaterEqual(trace.count(passed_over), 1, trace[-3000:])
                    self.assertGreater(seconds, 2.9, run.out[-3000:])
                    self.assertLess(seconds, 4.5, run.out[-3000:])
                else:
                    self.assertNotIn("[show 103 ", run.out)
                    self.assertEqual([NOT_FOUND], run.boxes())
                    self.assertEqual(5, log.count("recovery request type=0"), log)
                    if wrong == "25 or more":   # the log counts a flood's repeats rather than write them
                        self.assertGreaterEqual(trace.count(passed_over), 25, trace[-3000:])
                    else:
                        self.assertEqual(wrong, trace.count(passed_over), trace[-3000:])
                    self.assertGreater(seconds, 12.3, run.out[-3000:])
                    self.assertLess(seconds, 14.5, run.out[-3000:])

    def test_a_third_host_asking_first_for_the_announced_file_hears_nothing(self):
        # The device loses the first announce; the impostor asks at once, from
        # its own address, and would answer the status query as the device.
        trace_path = os.path.join(tempfile.mkdtemp(prefix="vektrace"), "trace.log")
        with RecoveringDevice("--recovery-skip-announces", "1") as dev, \
                Impostor("--fetch", "--page-serial", SERIAL) as imp:
            run = wizard.run_wizard(TO_LOCATE + ["wait 103 30", "press Upgrade", "wait 111 90", "press OK"],
                                    env={"VEK_TRACE": trace_path}, timeout=120)
            log = dev.log()
            imp_log = imp.log()
        self.assertEqual(0, run.returncode, run.out[-3000:])
        self.assertIn("rrq sent from=%s" % IMPOSTOR_IP, imp_log)
        self.assertNotIn("oack", imp_log)
        self.assertNotIn("data first", imp_log)
        self.assertNotIn("http ", imp_log)
        self.assertIn("recovery announce lost", log)
        self.assertIn("tftp done bytes=1076280 sha256=" + image_sha256(), log)
        self.assertEqual(["VEK@SN0099 Upgrade Successful!"], run.titles(111))
        self.assertEqual([image_version()], run.texts(111, 1004))
        with open(trace_path, encoding="latin-1") as f:
            self.assertIn("+++ TFTP RRQ from c6120003, not from the device c6120002", f.read())

    def test_a_status_page_with_another_serial_number_is_no_answer(self):
        cases = [
            # (why, the serial number the device's page shows, success)
            ("another serial number after the restart is not the device recovered", "OTHERDEVICE", False),
            ("a longer one that begins with it neither", SERIAL + "1", False),
            ("the same in lower case is the device", SERIAL.lower(), True),
        ]
        for why, page_serial, success in cases:
            with self.subTest(why), RecoveringDevice("--serial", page_serial) as dev, wizard.LiveWizard() as w:
                w.send(*TO_LOCATE)
                w.shown(103, 30)
                w.send("press Upgrade")
                w.expect(r'^\[(box|show 111) ', 90)
                run = w.finish()
                log = dev.log()
                self.assertEqual(0 if success else 1, run.returncode, run.out[-3000:])
                self.assertIn("tftp done bytes=1076280 sha256=" + image_sha256(), log)
                self.assertIn("device up version=", log)
                if success:
                    self.assertEqual(["VEK@SN0099 Upgrade Successful!"], run.titles(111))
                    self.assertEqual([], run.boxes())
                else:
                    self.assertEqual([], run.titles(111))
                    self.assertEqual([NOT_RESPONDING], run.boxes())


if __name__ == "__main__":
    unittest.main()
