"""Runs that a hostile or faulty peer, or one unlucky key press, must not
hang, fool or misreport (Linux test builds against the simulated device):
Enter in the connecting window, a challenge that leaves a quote open, Cancel
while a connection is still being made, another host asking for the image,
a status page without the version after the restart, a flood of junk while
the device is silent, and the timer resolution given back on every exit."""
import contextlib
import hashlib
import os
import re
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import wizard

wizard.isolate()

ERROR = "VEK Firwmare Upgrade Error"
USER_ABORT = (ERROR, "Upgrade Failed: User Abort")
NOT_RESPONDING = (ERROR, "Upgrade Failed: VEK not responding after firmware upload")
IMAGE_PATH = os.path.join(wizard.BUILD, "gen", "rescuewiz_firmware.bin")
with open(IMAGE_PATH, "rb") as _f:
    IMAGE = _f.read()
IMAGE_VERSION = IMAGE[92:128].split(b"\0")[0].decode("latin-1")
DELIVERED = "tftp done bytes=%d sha256=%s" % (len(IMAGE), hashlib.sha256(IMAGE).hexdigest())

# Each program's way to the IP-entry screen, and its upload.
PROGRAMS = {
    "rescuewiz-test": ["wait 141", "press Upgrade Firmware", "wait 139", "press Continue", "wait 101"],
    "flashwiz-test": ["wait 139", "press Continue", "wait 101"],
}
QUERY = ["type 1000 " + wizard.DEVICE_IP, "press OK"]
UPGRADE = PROGRAMS["rescuewiz-test"] + QUERY + ["wait 103", "press Upgrade"]
FLASH_UPGRADE = PROGRAMS["flashwiz-test"] + QUERY + ["wait 103", "press Upgrade"]


def end_at_box(s, seconds=20):
    """The run's last window is a message box: OK it and let the program end."""
    s.expect(r'^\[box ', seconds)
    s.send("press OK")
    s.expect(r'^\[end ')
    return s.finish()


@contextlib.contextmanager
def syn_dropped(address, port):
    """Connection attempts to address:port go unanswered while inside."""
    rule = ["INPUT", "-p", "tcp", "-d", address, "--dport", str(port), "--syn", "-j", "DROP"]
    subprocess.run(["iptables", "-A"] + rule, check=True)
    try:
        yield lambda: subprocess.run(["iptables", "-D"] + rule, check=False)
    finally:
        subprocess.run(["iptables", "-D"] + rule, check=False, stderr=subprocess.DEVNULL)


def listener_port(dev):
    """The TFTP port the upgrade command named, once the device has it."""
    dev.wait_log(r"^upgrade accepted to=", 30)
    return int(re.search(r"^upgrade accepted to=127\.0\.0\.1:(\d+) ", dev.log(), re.M).group(1))


def read_request(name):
    return b"\0\1" + name.encode() + b"\0octet\0tsize\0" + b"0\0"


class ConnectingWindowKeys(unittest.TestCase):
    def test_enter_while_the_device_is_silent_leaves_the_window_and_its_cancel(self):
        for program, to_entry in PROGRAMS.items():
            with self.subTest(program):
                with wizard.Device("--web", "silent") as dev, wizard.LiveWizard(program=program) as s:
                    s.send(*to_entry + QUERY)
                    s.shown(105)
                    dev.wait_log(r"^http silent$", 10)
                    s.send("enter")
                    s.expect(r'^\[script "enter"\]$')
                    time.sleep(0.3)
                    s.send("escape")
                    run = end_at_box(s)
                before_escape = run.out.split('[script "escape"]')[0]
                self.assertNotIn("[hide 105]", before_escape)
                self.assertNotIn("[close 105]", before_escape)
                self.assertEqual([USER_ABORT], run.boxes())
                self.assertNotIn(103, [t for t, _ in run.shown()])
                self.assertEqual(2, run.returncode)


class Challenges(unittest.TestCase):
    def test_an_open_quote_makes_the_challenge_unusable(self):
        for fault in ("open-quote", "crlf"):
            with self.subTest(fault):
                with wizard.Device("--password", "secret", "--challenge-fault", fault) as dev, \
                        wizard.LiveWizard() as s:
                    s.send(*PROGRAMS["rescuewiz-test"] + QUERY)
                    s.shown(103)        # the 401 counts as a page like any other
                    s.send("press Cancel")
                    run = end_at_box(s)
                    requests = dev.raw_requests()
                self.assertNotIn(104, [t for t, _ in run.shown()], "no password dialog")
                self.assertEqual(1, len(requests))
                self.assertNotIn(b"Authorization", requests[0])
                self.assertEqual([USER_ABORT], run.boxes())


class CancelInFlight(unittest.TestCase):
    def test_the_device_never_hears_a_request_cancelled_while_connecting(self):
        with wizard.Device() as dev, syn_dropped(wizard.DEVICE_IP, 80) as let_through, \
                wizard.LiveWizard() as s:
            s.send(*PROGRAMS["rescuewiz-test"] + QUERY)
            s.shown(105)
            time.sleep(0.3)             # the connect is under way, its SYN lost
            s.send("press Cancel")
            s.expect(r'^\[box ')
            let_through()               # the retried SYN gets through now
            dev.wait_log(r"^http connect from", 10)
            time.sleep(0.5)
            s.send("press OK")
            s.expect(r'^\[end ')
            run = s.finish()
            log = dev.log()
        self.assertNotIn("http request", log, "the request went out after Cancel")
        self.assertEqual([USER_ABORT], run.boxes())

    def test_cancel_in_the_waiting_window_stops_the_upgrade_command_in_flight(self):
        # The waiting window (listener thread) and the upgrade command's
        # window (main thread) are open together; Cancel in the first ends
        # the run, and the command must then never reach the device.
        for program, to_entry in PROGRAMS.items():
            with self.subTest(program):
                with wizard.Device() as dev, wizard.LiveWizard(program=program) as s:
                    s.send(*to_entry + QUERY)
                    s.shown(103)
                    with syn_dropped(wizard.DEVICE_IP, 80) as let_through:
                        s.send("press Upgrade")
                        s.shown(114)
                        s.wait_line(r"^\[show 105 ", 10, after=s.wait_line(r"^\[show 103 ", 5))
                        time.sleep(0.3)     # the command's connect is under way, its SYN lost
                        s.send("front 114", "press Cancel")
                        s.expect(r'^\[box ')
                        let_through()       # the retried SYN gets through now
                        deadline = time.monotonic() + 10
                        while dev.log().count("http connect from") < 2 and time.monotonic() < deadline:
                            time.sleep(0.05)
                        time.sleep(0.5)
                    s.send("press OK")
                    s.expect(r'^\[end ')
                    run = s.finish()
                    log = dev.log()
                self.assertEqual(2, log.count("http connect from"), log)
                self.assertNotIn("GET /admin/upgrade", log, "the command went out after Cancel")
                self.assertEqual([USER_ABORT], run.boxes())


    def test_cancel_in_the_command_window_stops_the_upload(self):
        # The device holds the upgrade command's connection and fetches the
        # image meanwhile: Cancel in the command's window ends the run, and
        # the rest of the image must then stay where it is.
        for program, to_entry in PROGRAMS.items():
            with self.subTest(program):
                with wizard.Device("--upgrade-hold-ms", "60000", "--ack-delay-ms", "2") as dev, \
                        wizard.LiveWizard(program=program) as s:
                    s.send(*to_entry + QUERY + ["wait 103", "press Upgrade"])
                    s.shown(110, 30)
                    s.send("front 105", "press Cancel")
                    s.expect(r'^\[box ')
                    deadline = time.monotonic() + 8      # longer than the whole upload takes
                    while "tftp done" not in dev.log() and time.monotonic() < deadline:
                        time.sleep(0.1)
                    log = dev.log()
                    s.send("press OK")
                    s.expect(r'^\[end ')
                    run = s.finish()
                self.assertTrue("tftp data block=1 " in log, "no upload under way")
                self.assertFalse("tftp done" in log, "the image went on after Cancel")
                self.assertEqual([USER_ABORT], run.boxes())


class ForeignHosts(unittest.TestCase):
    def test_another_host_asking_for_the_image_hears_nothing(self):
        intruder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        intruder.bind(("127.0.0.3", 0))
        intruder.settimeout(0.5)
        trace_path = os.path.join(tempfile.mkdtemp(prefix="vektrace"), "trace.log")
        try:
            with wizard.Device("--upgrade-delay", "2000", "--restart-ms", "300") as dev, \
                    wizard.LiveWizard(env={"VEK_TRACE": trace_path}) as s:
                s.send(*UPGRADE)
                port = listener_port(dev)
                name = re.search(r"^upgrade accepted to=\S+ name=(\S+)$", dev.log(), re.M).group(1)
                intruder.sendto(read_request(name), ("127.0.0.1", port))
                with self.assertRaises(socket.timeout, msg="the intruder was answered"):
                    intruder.recvfrom(2048)
                s.shown(111, 60)
                s.send("press OK")
                s.expect(r'^\[end ')
                run = s.finish()
                log = dev.log()
                with self.assertRaises(socket.timeout, msg="the intruder was answered"):
                    intruder.recvfrom(2048)
        finally:
            intruder.close()
        self.assertIn(DELIVERED, log)
        self.assertEqual([IMAGE_VERSION], run.texts(111, 1004))
        self.assertEqual(["VEK@127.0.0.2 Upgrade Successful!"], run.titles(111))
        with open(trace_path, encoding="latin-1") as f:
            self.assertIn("+++ TFTP RRQ from 7f000003, not from the device 7f000002", f.read())


class BusyAfterRestart(unittest.TestCase):
    def test_a_status_page_without_the_version_is_no_answer(self):
        with wizard.Device("--busy-after-restart", "--restart-ms", "200") as dev:
            run = wizard.run_wizard(UPGRADE, clock_scale=100)
            log = dev.log()
        self.assertIn(DELIVERED, log)
        self.assertEqual(1, log.count("http busy"))
        self.assertEqual([NOT_RESPONDING], run.boxes())
        self.assertEqual([], run.titles(111))

        # flashwiz asks ten times, then ends without a word, and never
        # reports the version read before the upgrade as a mismatch
        with wizard.Device("--busy-after-restart", "--restart-ms", "200") as dev:
            run = wizard.run_wizard(FLASH_UPGRADE, program="flashwiz-test", clock_scale=100, keep_open=True)
            log = dev.log()
        self.assertEqual(10, log.count("http busy"))
        self.assertEqual([], run.boxes())
        self.assertEqual([], run.titles(111))
        self.assertEqual(1, run.returncode)  # a quiet end is no success


class Flood(unittest.TestCase):
    def test_junk_from_another_host_does_not_hurry_the_time_out(self):
        stop = threading.Event()

        def flood(port):
            junk = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            junk.bind(("127.0.0.3", 0))
            deadline = time.monotonic() + 30        # bounded whatever happens
            while not stop.is_set() and time.monotonic() < deadline:
                for _ in range(50):
                    junk.sendto(b"\0\4\0\0junk", ("127.0.0.1", port))
                time.sleep(0.0005)
            junk.close()

        with wizard.Device("--no-oack-ack", "--tftp-retries", "100", "--tftp-timeout-ms", "60000",
                           "--upgrade-delay", "500") as dev, \
                wizard.LiveWizard(program="flashwiz-test") as w:
            w.send(*FLASH_UPGRADE)
            flooder = threading.Thread(target=flood, args=(listener_port(dev),))
            flooder.start()
            try:
                began = w.wait_line(r"^\[show 110 ", 30)
                ended = w.wait_line(r'^\[title 110 "Updating ', 30)
            finally:
                stop.set()
                flooder.join()
            w.send("press Cancel")
            w.finish()
            log = dev.log()
        # 30 time-outs of 100 polls of a millisecond, flood or not
        self.assertGreaterEqual(ended - began, 2.9)
        self.assertEqual(30, log.count("tftp oack ") + log.count("tftp oack-dup"))


class TimerResolution(unittest.TestCase):
    def test_every_exit_after_the_listener_gives_it_back(self):
        table = [
            ("success", ["--restart-ms", "200"], UPGRADE + ["wait 111 60", "press OK"], 0),
            ("re-query refused", ["--restart-ms", "200", "--never-return", "--restart-mode", "refuse"], UPGRADE, 1),
            ("Cancel in the re-query's window",
             ["--restart-ms", "200", "--never-return", "--restart-mode", "silent"],
             UPGRADE + ['wait "Updating" 60', "wait 105 60", "press Cancel"], 2),
        ]
        for name, options, script, status in table:
            with self.subTest(name):
                with wizard.Device(*options):
                    run = wizard.run_wizard(script, clock_scale=100, env={"VEK_TEST_TIMER_REPORT": "1"})
                self.assertEqual(status, run.returncode)
                held = [line for line in run.lines if line.startswith("[timer periods held")]
                self.assertEqual(["[timer periods held 0]"], held, run.out[-2000:])


if __name__ == "__main__":
    unittest.main()
