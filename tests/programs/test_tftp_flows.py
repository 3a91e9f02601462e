"""The TFTP server and the restart wait of the Linux rescuewiz (test build,
fast clock) against the simulated device: what the device receives, which
requests are admitted, how lost, repeated and foreign packets are borne, the
end after 300 time-outs, the re-query after the restart, Cancel at each
stage, and a millisecond clock that wraps during the restart wait."""
import hashlib
import os
import re
import time
import unittest

import wizard

wizard.isolate()

IMAGE_PATH = os.path.join(wizard.BUILD, "gen", "rescuewiz_firmware.bin")
with open(IMAGE_PATH, "rb") as _f:
    IMAGE = _f.read()
IMAGE_VERSION = IMAGE[92:128].split(b"\0")[0].decode("latin-1")
DELIVERED = "tftp done bytes=%d sha256=%s" % (len(IMAGE), hashlib.sha256(IMAGE).hexdigest())
USER_ABORT = ("VEK Firwmare Upgrade Error", "Upgrade Failed: User Abort")

UPGRADE = wizard.UPGRADE_TO_CONFIRM + ["press Upgrade"]
TO_SUCCESS = UPGRADE + ["wait 111 90", "press OK"]
# Lines in the device's log that mean the server sent it something.
HEARD_FROM_SERVER = re.compile(r"^tftp (oack|data|error server|error unexpected|error short|"
                               r"error late|error bad|stray-in)", re.M)


def data_lines(log, block):
    return re.findall(r"^tftp data block=%d len=\d+( dup)?$" % block, log, re.M)


def lines(log, pattern):
    """The log's lines that match, at most the first five (short failure texts)."""
    return re.findall(r"(?m)^.*%s.*$" % pattern, log)[:5]


class CompleteUpgrade(unittest.TestCase):
    def assert_succeeded(self, run, log, version):
        self.assertEqual(0, run.returncode, run.out[-3000:])
        self.assertIn(DELIVERED, log)
        self.assertEqual([], lines(log, "tftp fault"))
        self.assertEqual([], run.boxes())
        self.assertEqual(["VEK@127.0.0.2 Upgrade Successful!"], run.titles(111))
        self.assertEqual([version], run.texts(111, 1004))

    def test_device_receives_the_image_and_the_dialog_shows_the_version_read_back(self):
        self.assertNotEqual("3.1.4(new)", IMAGE_VERSION)
        with wizard.Device("--software-version", "1.0.0", "--version-after", "3.1.4(new)",
                           "--restart-ms", "500") as dev:
            run = wizard.run_wizard(TO_SUCCESS)
            log = dev.log()
        self.assert_succeeded(run, log, "3.1.4(new)")
        self.assertIn("tftp oack tsize=%d timeout=5 " % len(IMAGE), log)
        # waiting, uploading (retitled for the restart), the re-query, success
        shown = [tid for tid, _ in run.shown()]
        self.assertEqual([114, 110, 105, 111], shown[shown.index(114):])
        self.assertIn("Updating Firmware to VEK@127.0.0.2", run.titles(110))
        self.assertIn("Uploading Firmware to VEK@127.0.0.2 %d/%d Bytes" % (len(IMAGE), len(IMAGE)),
                      run.titles(110))

    def test_port_69_taken_moves_the_server_and_the_command_to_70(self):
        held = wizard.busy_udp_port(69)
        try:
            with wizard.Device("--restart-ms", "500") as dev:
                run = wizard.run_wizard(TO_SUCCESS)
                log = dev.log()
        finally:
            held.close()
        self.assertRegex(log, r'http request "GET /admin/upgrade\?tftp://127\.0\.0\.1:70/vek[0-9a-f]+\.bi1 ')
        self.assertIn("tftp rrq name=", log)
        self.assertRegex(log, r"(?m)^tftp rrq name=/vek[0-9a-f]+\.bi1 to=127\.0\.0\.1:70$")
        self.assert_succeeded(run, log, IMAGE_VERSION)


class TransferFaults(unittest.TestCase):
    """Each fault still delivers the exact image and the upgrade completes."""

    def test_faults_of_the_device_side_are_borne(self):
        table = [
            # (name, device options, check of the device log)
            ("WRQ, DATA, ACK and ERROR before the request", ["--pre-rrq-junk"],
             lambda log: self.assertIn("tftp junk-sent wrq,data,ack,error", log)),
            ("listed ACKs lost, the OACK's and the last block's included",
             ["--drop-acks", "0,1,2,700,2103"], self.check_listed_drops),
            ("a share of ACKs lost at random", ["--drop-ack-rate", "0.05", "--seed", "7"],
             self.check_random_drops),
            ("every ACK sent twice", ["--dup-acks"], self.check_no_resends),
            ("junk and ACKs from another port", ["--stray"], self.check_strays),
            ("an ERROR in place of an ACK, the OACK's and the last block's included",
             ["--error-acks", "0,5,2103"], self.check_errors),
            ("request without options: DATA 1 at once, no OACK", ["--rrq-options", "none"],
             self.check_no_oack),
            ("request with tsize and timeout", ["--rrq-options", "tsize,timeout"],
             lambda log: self.assertIn("tftp oack tsize=%d timeout=5 " % len(IMAGE), log)),
        ]
        for name, options, check in table:
            with self.subTest(name):
                with wizard.Device("--restart-ms", "300", *options) as dev:
                    run = wizard.run_wizard(TO_SUCCESS, clock_scale=100)
                    log = dev.log()
                self.assertEqual(0, run.returncode, run.out[-3000:])
                self.assertIn(DELIVERED, log)
                self.assertEqual([], lines(log, "tftp fault"))   # nothing sent ahead of its ACK
                self.assertEqual([], run.boxes())
                self.assertEqual([IMAGE_VERSION], run.texts(111, 1004))
                check(log)

    def check_listed_drops(self, log):
        self.assertEqual(5, log.count("tftp ack-dropped"))
        self.assertIn("tftp oack-dup", log)   # the OACK was sent again
        for block in (1, 2, 700, 2103):
            self.assertIn(" dup", data_lines(log, block), "block %d was not sent again" % block)

    def check_random_drops(self, log):
        dropped = log.count("tftp ack-dropped")
        self.assertGreater(dropped, 20)
        resent = len(re.findall(r"^tftp data block=\d+ len=\d+ dup$", log, re.M)) + log.count("tftp oack-dup")
        self.assertEqual(dropped, resent)

    def check_no_resends(self, log):
        self.assertGreater(log.count("tftp ack-dup"), 2000)
        # a repeated ACK of the block before must not make the server resend
        self.assertEqual([], lines(log, r"^tftp data .* dup$"))

    def check_errors(self, log):
        self.assertEqual(3, log.count("tftp error-sent"))
        self.assertIn("tftp oack-dup", log)   # resent after the time-out, and the transfer went on
        for block in (5, 2103):
            self.assertIn(" dup", data_lines(log, block), "block %d was not sent again" % block)

    def check_strays(self, log):
        self.assertGreater(log.count("tftp stray-sent"), 200)
        self.assertEqual([], lines(log, r"^tftp data .* dup$"))

    def check_no_oack(self, log):
        self.assertNotIn("tftp oack", log)
        self.assertNotIn("tftp warning unrequested-oack", log)
        first_data = re.search(r"^tftp data block=(\d+)", log, re.M)
        self.assertEqual("1", first_data.group(1))


class Admission(unittest.TestCase):
    def test_requests_for_another_name_get_no_answer_and_the_window_stays(self):
        table = [
            ("another name", ["--rrq-name", "/firmware.bi1"]),
            ("the name in capitals", ["--rrq-name-like", "upper"]),
            ("the name less its last character", ["--rrq-name-like", "shorter"]),
            ("the name with a character more", ["--rrq-name-like", "longer"]),
        ]
        for name, options in table:
            with self.subTest(name):
                with wizard.Device("--tftp-timeout-ms", "200", "--tftp-retries", "2", *options) as dev, \
                        wizard.LiveWizard() as w:
                    w.send(*UPGRADE)
                    w.wait_line(r"^\[show 114 ", 30)
                    dev.wait_log(r"^tftp error timeout gave-up", 20)
                    asked = re.search(r"^tftp rrq name=(\S+)", dev.log(), re.M).group(1)
                    w.send("press Cancel")
                    run = w.finish()
                    log = dev.log()
                commanded = re.search(r"^upgrade accepted to=\S+ name=(\S+)$", log, re.M).group(1)
                self.assertNotEqual(commanded, asked)
                self.assertEqual(3, log.count("tftp rrq name=") + log.count("tftp resend rrq"))
                self.assertIsNone(HEARD_FROM_SERVER.search(log), log)
                self.assertNotIn(110, [tid for tid, _ in run.shown()])
                self.assertNotIn("[close 114]", run.out.split('[script "press Cancel"]')[0])
                self.assertEqual([USER_ABORT], run.boxes())
                self.assertEqual(2, run.returncode)


class TimeOut(unittest.TestCase):
    def test_oack_never_acknowledged_is_sent_300_times_then_the_upgrade_fails(self):
        with wizard.Device("--no-oack-ack") as dev, wizard.LiveWizard() as w:
            w.send(*UPGRADE)
            began = w.wait_line(r"^\[show 110 ", 30)
            ended = w.wait_line(r"^\[box ", 120)
            run = w.finish()
            log = dev.log()
        sent = log.count("tftp oack ") + log.count("tftp oack-dup")
        self.assertEqual(300, sent)
        self.assertEqual(0, log.count("tftp data"))
        self.assertEqual([("VEK Firwmare Upgrade Error", "Upgrade Failed: TFTP time out")], run.boxes())
        self.assertEqual(1, run.returncode)
        # 300 time-outs of 100 polls, each at least a millisecond
        self.assertGreaterEqual(ended - began, 29.5)
        self.assertLess(ended - began, 90)


class AfterRestart(unittest.TestCase):
    def test_a_device_that_does_not_come_back(self):
        table = [
            # (restart mode, what the re-query meets, message)
            ("close", "http closed unanswered restarting",
             "Upgrade Failed: VEK not responding after firmware upload"),
            ("refuse", "http down", "Upgrade Failed: Can't connect to VEK"),
        ]
        for mode, device_saw, message in table:
            with self.subTest(mode):
                with wizard.Device("--restart-ms", "200", "--never-return", "--restart-mode", mode) as dev:
                    run = wizard.run_wizard(UPGRADE, clock_scale=100)
                    log = dev.log()
                self.assertIn(DELIVERED, log)
                self.assertIn("device gone", log)
                self.assertIn(device_saw, log)
                self.assertEqual([("VEK Firwmare Upgrade Error", message)], run.boxes())
                self.assertEqual([], run.titles(111))
                self.assertEqual(1, run.returncode)


    def test_the_re_query_waits_for_an_upgrade_command_still_in_flight(self):
        # The device holds the upgrade command's connection past the upload
        # and the restart wait; the re-query shares the command's records, so
        # it must not go out before that exchange has ended, and what the
        # command's answer says must not pass for the re-query's page.
        table = [
            # (device options, the run's end)
            (["--upgrade-hold-ms", "8000"], "success"),
            (["--upgrade-hold-ms", "8000", "--upgrade-hold-answer", "--busy-after-restart"],
             ("VEK Firwmare Upgrade Error", "Upgrade Failed: VEK not responding after firmware upload")),
        ]
        for options, end in table:
            with self.subTest(options[-1]):
                with wizard.Device("--restart-ms", "200", *options) as dev:
                    run = wizard.run_wizard(TO_SUCCESS if end == "success" else UPGRADE, clock_scale=100)
                    log = dev.log()
                self.assertIn(DELIVERED, log)
                released = log.index("http upgrade-released")
                self.assertLess(log.index("device up"), released, "the hold ended before the device was back")
                self.assertEqual(1, log[:released].count('http request "GET /admin/advanced'),
                                 "re-query during the command")
                self.assertEqual(2, log.count('http request "GET /admin/advanced'))
                if end == "success":
                    self.assertEqual([IMAGE_VERSION], run.texts(111, 1004))
                else:
                    self.assertEqual([end], run.boxes())
                    self.assertEqual([], run.titles(111))


class Cancel(unittest.TestCase):
    def test_cancel_in_each_window_of_the_server(self):
        table = [
            # (stage, device options, clock scale, line that shows the stage)
            ("waiting for the request", ["--upgrade-delay", "600000"], 50, r"^\[show 114 "),
            ("uploading", ["--ack-delay-ms", "20"], 50, r"^\[title 110 \"Uploading Firmware to VEK@127\.0\.0\.2 \d+/"),
            ("restart wait", ["--restart-ms", "200"], 1, r'^\[title 110 "Updating Firmware to VEK@'),
        ]
        for stage, options, scale, shown in table:
            with self.subTest(stage):
                with wizard.Device(*options) as dev, wizard.LiveWizard(clock_scale=scale) as w:
                    w.send(*UPGRADE)
                    w.wait_line(shown, 60)
                    if stage == "waiting for the request":
                        # the upgrade command's own window (105, after the
                        # confirm screen) comes and goes about when 114
                        # shows: a press while it is there would be its
                        w.wait_line(r"^\[close 105\]", 30, after=w.wait_line(r"^\[show 103 ", 5))
                    w.send("press Cancel")
                    w.wait_line(r"^\[box ", 10)
                    run = w.finish()
                    log = dev.log()
                self.assertEqual([USER_ABORT], run.boxes())
                self.assertEqual(2, run.returncode)
                self.assertEqual([], run.titles(111))
                self.assertEqual(stage == "restart wait", DELIVERED in log)
                # nothing after the Cancel: no re-query reached the device
                self.assertEqual(1, log.count('http request "GET /admin/advanced'))

    def test_cancel_while_the_device_acknowledges_quickly(self):
        # Every ACK comes back within a few milliseconds, so no wait of the
        # transfer ever runs empty: the window must be served all the same,
        # and the device must not get the rest of the image after Cancel.
        for program, script in (("rescuewiz-test", UPGRADE),
                                ("flashwiz-test", ["wait 139", "press Continue", "wait 101",
                                                   "type 1000 " + wizard.DEVICE_IP, "press OK",
                                                   "wait 103", "press Upgrade"])):
            with self.subTest(program):
                with wizard.Device("--ack-delay-ms", "1-3") as dev, \
                        wizard.LiveWizard(program=program) as w:
                    w.send(*script)
                    began = w.wait_line(r"^\[show 110 ", 60)
                    time.sleep(max(0.0, began + 1.0 - (time.monotonic() - w.started)))
                    pressed = time.monotonic() - w.started
                    w.send("press Cancel")
                    boxed = w.wait_line(r"^\[box ", 10, after=pressed)
                    time.sleep(0.5)         # what the device would get meanwhile
                    w.send("press OK")
                    run = w.finish()
                    log = dev.log()
                self.assertLess(boxed - pressed, 0.5, "User Abort came late")
                self.assertEqual([USER_ABORT], run.boxes())
                self.assertNotIn(DELIVERED, log)
                self.assertNotIn("tftp done", log)


class ClockWrap(unittest.TestCase):
    SCALE = 40                      # 200 s of restart wait in 5 s
    WAIT = 6250 * 32 / 1000 / SCALE

    def restart_wait(self, clock_start=None):
        """(start, end) of the restart wait in seconds since the wizard started."""
        env = {"VEK_CLOCK_START": "0x%08x" % clock_start} if clock_start is not None else None
        with wizard.Device("--restart-ms", "300"), \
                wizard.LiveWizard(clock_scale=self.SCALE, env=env) as w:
            w.send(*TO_SUCCESS)
            began = w.wait_line(r'^\[title 110 "Updating Firmware to VEK@', 60)
            ended = w.wait_line(r"^\[show 105 ", 60, after=began)
            run = w.finish()
        self.assertEqual(["VEK@127.0.0.2 Upgrade Successful!"], run.titles(111), run.out[-3000:])
        return began, ended

    def test_a_wrap_during_the_restart_wait_keeps_its_length(self):
        began, ended = self.restart_wait()
        plain = ended - began
        self.assertGreater(plain, self.WAIT * 0.95)
        self.assertLess(plain, self.WAIT * 1.5)
        # the clock runs out of 32 bits halfway through the next run's wait
        wrap_at = began + plain / 2
        start = (1 << 32) - int(wrap_at * self.SCALE * 1000)
        began, ended = self.restart_wait(start)
        self.assertLess(began, wrap_at, "the wait began after the wrap: nothing was tested")
        self.assertGreater(ended, wrap_at)
        self.assertAlmostEqual(plain, ended - began, delta=max(1.0, plain * 0.2))


if __name__ == "__main__":
    unittest.main()
