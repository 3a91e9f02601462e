"""flashwiz (Linux test build, fast clock) against the simulated device: the
one-stage run as delivered, the version check, a transfer that never starts,
a device that cannot be reached before or after the upload, and a two-stage
build that serves the transition image and then the target image."""
import os
import re
import shutil
import socket
import subprocess
import tempfile
import unittest

import wizard

wizard.isolate()

PROGRAM = "flashwiz-test"
TARGET_PATH = os.path.join(wizard.BUILD, "gen", "flashwiz_firmware.bin")
with open(TARGET_PATH, "rb") as _f:
    TARGET = _f.read()
TARGET_VERSION = TARGET[92:128].split(b"\0")[0].decode("latin-1")
ERROR = "VEK Firwmare Upgrade Error"
CLOCK_SCALE = 50
VEK9400_WAIT_S = 6250 * 0.032 / CLOCK_SCALE   # the restart wait on the fast clock

TO_CONFIRM = [
    "wait 139", "press Continue",
    "wait 101", "type 1000 " + wizard.DEVICE_IP, "press OK",
]
TO_UPLOAD = TO_CONFIRM + ["wait 103", "press Upgrade"]


delivered = wizard.delivered
commands = wizard.upgrade_commands


def shown_ids(run):
    return [tid for tid, _ in run.shown()]


def from_waiting(run):
    """The windows from the first waiting window on, without the first
    command's window: that one (main thread) opens with the waiting window
    (TFTP thread), before or after it as the threads go."""
    ids = shown_ids(run)
    stages = ids[ids.index(114):]
    if stages[1] == 105:
        del stages[1]
    return stages


class OneStage(unittest.TestCase):
    def test_target_image_is_served_once_and_confirmed(self):
        with wizard.Device("--software-version", "1.0.0", "--restart-ms", "300") as dev:
            run = wizard.run_wizard(TO_UPLOAD + ["wait 111 90", "press OK"], program=PROGRAM)
            log = dev.log()
        self.assertEqual(0, run.returncode, run.out[-3000:])
        self.assertEqual(["VEK9400 Firmware Upgrade"], run.titles(101))
        self.assertEqual(["Confirm Upgrade to Ver. %s" % TARGET_VERSION], run.titles(103))
        accepted = commands(log)
        self.assertEqual(1, len(accepted), log)
        self.assertRegex(accepted[0][1], r"^/vek[0-9a-f]{1,4}\.bi1$")
        self.assertEqual(1, log.count("tftp rrq name="))
        self.assertIn(delivered(TARGET), log)
        size = len(TARGET)
        self.assertIn("Uploading Target Firmware to VEK@127.0.0.2 %d/%d Bytes" % (size, size), run.titles(110))
        self.assertIn("Updating Target Firmware to VEK@127.0.0.2", run.titles(110))
        self.assertEqual([114, 110, 105, 111], from_waiting(run))
        self.assertEqual([TARGET_VERSION], run.texts(111, 1004))
        self.assertEqual([], run.boxes())

    def test_adapter_back_with_another_version_is_a_failure(self):
        with wizard.Device("--restart-ms", "300", "--version-after", "9.9.9(other)") as dev:
            run = wizard.run_wizard(TO_UPLOAD + ["wait box 90", "press OK"], program=PROGRAM)
            log = dev.log()
        self.assertEqual(1, run.returncode, run.out[-3000:])
        self.assertIn(delivered(TARGET), log)
        self.assertEqual([(ERROR, "Upgrade Failed: Version not matching")], run.boxes())
        self.assertNotIn(111, shown_ids(run))
        self.assertNotIn(113, shown_ids(run))

    def test_unacknowledged_oack_is_sent_30_times_then_the_wait_runs_in_full(self):
        with wizard.LiveWizard(program=PROGRAM, clock_scale=CLOCK_SCALE) as w:
            with wizard.Device("--no-oack-ack", "--tftp-retries", "100", "--tftp-timeout-ms", "60000") as dev:
                w.send(*TO_UPLOAD)
                updating = w.wait_line(r'^\[title 110 "Updating Target Firmware to VEK@127\.0\.0\.2"\]$', 30)
                boxed = w.wait_line(r"^\[box ", 30, after=updating)
                w.send("press OK")
                run = w.finish()
                log = dev.log()
        self.assertEqual(1, run.returncode, run.out[-3000:])
        self.assertEqual(30, len(re.findall(r"^tftp oack(-dup$| )", log, re.M)), log[-2000:])
        self.assertGreaterEqual(boxed - updating, VEK9400_WAIT_S * 0.9)
        self.assertEqual([(ERROR, "Upgrade Failed: Firmware Upload Incomplete")], run.boxes())
        self.assertNotIn(105, shown_ids(run)[shown_ids(run).index(110):])   # no re-query

    def test_device_unreachable_at_the_first_query(self):
        # a rule with no target only counts the connection attempts it sees
        count = ["INPUT", "-p", "tcp", "-d", wizard.DEVICE_IP, "--dport", "80", "--syn"]
        subprocess.run(["iptables", "-I"] + count, check=True)
        try:
            with wizard.Device("--web", "off") as dev:
                run = wizard.run_wizard(TO_CONFIRM + ["wait box 30", "press OK"], program=PROGRAM)
                log = dev.log()
            listed = subprocess.run(["iptables", "-L", "INPUT", "-v", "-x", "-n"], check=True,
                                    capture_output=True, text=True).stdout
        finally:
            subprocess.run(["iptables", "-D"] + count, check=False)
        attempts = [int(line.split()[0]) for line in listed.splitlines() if "dpt:80" in line]
        self.assertEqual([10], attempts, "ten connects, no more, no fewer")
        self.assertEqual(1, run.returncode, run.out[-3000:])
        # every connect refused: no box of its own, the one failure message
        self.assertEqual([(ERROR, "Upgrade Failed: No Response From VEK")], run.boxes())
        self.assertNotIn(103, shown_ids(run))
        self.assertEqual([], commands(log))

    def test_device_silent_after_the_upload_ends_the_run_quietly(self):
        with wizard.Device("--restart-ms", "300", "--never-return") as dev:
            run = wizard.run_wizard(TO_UPLOAD, program=PROGRAM, keep_open=True, timeout=90)
            log = dev.log()
        self.assertEqual(1, run.returncode, run.out[-3000:])
        self.assertIn(delivered(TARGET), log)
        after_upload = shown_ids(run)[shown_ids(run).index(110):]
        self.assertEqual([110] + [105] * 10, after_upload)   # ten re-queries, then nothing
        self.assertEqual([], run.boxes())

    def test_timeouts_are_counted_anew_after_each_acknowledged_block(self):
        # forty lost ACKs, each costing one time-out: more than the limit of
        # thirty in all, but never two in a row
        drops = ",".join(str(block) for block in range(10, 2100, 50)[:40])
        with wizard.Device("--restart-ms", "300", "--drop-acks", drops) as dev:
            run = wizard.run_wizard(TO_UPLOAD + ["wait 111 90", "press OK"], program=PROGRAM)
            log = dev.log()
        self.assertEqual(0, run.returncode, run.out[-3000:])
        self.assertEqual(40, log.count("tftp ack-dropped"))
        self.assertIn(delivered(TARGET), log)
        self.assertEqual([], run.boxes())


class PhoneModel(unittest.TestCase):
    def test_phone_screen_and_no_version_check(self):
        work = tempfile.mkdtemp(prefix="flashphone")
        try:
            image = wizard.make_image(os.path.join(work, "phone.bin"), "morvik1 phone image", "6.1.2(P)",
                                      len(TARGET))
            program = wizard.program_with_image(os.path.join(wizard.BUILD, PROGRAM), TARGET_PATH, image,
                                                os.path.join(work, PROGRAM))
            with wizard.Device("--restart-ms", "300", "--version-after", "6.1.2 phone build") as dev:
                run = wizard.run_wizard(["wait 139", "press Continue", "wait 305", "type 1000 " + wizard.DEVICE_IP,
                                         "press OK", "wait 103", "press Upgrade", "wait 111 90", "press OK"],
                                        program=program, clock_scale=10)   # this model waits only 35 s
                log = dev.log()
        finally:
            shutil.rmtree(work, ignore_errors=True)
        self.assertEqual(0, run.returncode, run.out[-3000:])
        self.assertEqual(["VEK-610/620 Firmware Upgrade"], run.titles(305))
        self.assertNotIn(101, shown_ids(run))
        self.assertIn("press the Setup Menu button on", run.texts(305, 1008)[-1])
        self.assertIn("tftp done bytes=%d " % len(TARGET), log)
        # a phone reports its version in its own form: shown, not held to the image's
        self.assertEqual(["6.1.2 phone build"], run.texts(111, 1004), run.out[-1500:])
        self.assertEqual([], run.boxes())


def build_two_stage(work, transition, target):
    """A flashwiz test build that starts in the transition stage; its path."""
    build = os.path.join(work, "build")
    # with the sanitizers of the build under test (the TSan build sets them)
    sanitizers = os.environ.get("VEK_SANITIZERS", "address,undefined")
    subprocess.run(["cmake", "-S", wizard.SOURCE, "-B", build, "-DVEK_WINDOWS=OFF", "-DVEK_TESTS=OFF",
                    "-DVEK_SANITIZERS=" + sanitizers, "-DFLASHWIZ_START_STAGE=0", "-DFLASHWIZ_TRANSITION_IMAGE=" + transition,
                    "-DFLASHWIZ_IMAGE=" + target], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", PROGRAM, "-j2"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build, PROGRAM)


class TwoStages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="flashwiz2")
        cls.images = {}
        for name, version, size in (("transition", "1.5.0(T)", 3000), ("target", "2.2.0(N)", 5120)):
            path = os.path.join(cls.work, name + ".bin")
            subprocess.run([os.path.join(wizard.BUILD, "vekimage"), "generate", path, "--magic", "VeK9400xx",
                            "--version", version, "--size", str(size)], check=True, stdout=subprocess.DEVNULL)
            with open(path, "rb") as f:
                cls.images[name] = f.read()
        cls.program = build_two_stage(cls.work, os.path.join(cls.work, "transition.bin"),
                                      os.path.join(cls.work, "target.bin"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_transition_then_target_on_one_port(self):
        with wizard.Device("--software-version", "1.0.0", "--restart-ms", "300") as dev:
            run = wizard.run_wizard(TO_CONFIRM + ["wait 304", "press Upgrade", "wait 111 90", "press OK"],
                                    program=self.program)
            log = dev.log()
        self.assertEqual(0, run.returncode, run.out[-3000:])
        self.assertEqual(["Confirm Upgrade to Ver. 2.2.0(N)"], run.titles(304))
        self.assertIn("is older than 1.5.0(T), this upgrade procedure", run.texts(304, 1007)[0])
        wizard.check_two_stage_commands(self, log)
        # each stage's image, whole, in order
        self.assertLess(log.index(delivered(self.images["transition"])), log.index(delivered(self.images["target"])))
        stages = from_waiting(run)
        # transition: wait, upload, re-query; target: a new wait, the second
        # command's window (main thread), upload, re-query, success
        self.assertEqual([114, 110, 105, 114, 105, 110, 105, 111], stages)
        waiting_texts = run.texts(114, 1022)   # first window: empty, then the explanation
        self.assertTrue(waiting_texts[1].startswith("Firmware upload will begin"), waiting_texts)
        self.assertEqual(["", ""], [waiting_texts[0]] + waiting_texts[2:])   # the second window stays empty
        self.assertIn("Updating Transition Firmware to VEK@127.0.0.2", run.titles(110))
        self.assertIn("Uploading Target Firmware to VEK@127.0.0.2 5120/5120 Bytes", run.titles(110))
        self.assertEqual(["2.2.0(N)"], run.texts(111, 1004))
        self.assertEqual([], run.boxes())

    def test_a_failed_transition_stage_still_moves_on_to_the_target(self):
        # the device comes back from each stage with a version of its own:
        # the transition's check fails, the target stage is served all the same
        with wizard.Device("--software-version", "1.0.0", "--restart-ms", "300", "--version-after", "0.9(X)") as dev:
            run = wizard.run_wizard(TO_CONFIRM + ["wait 304", "press Upgrade", "wait box 90", "press OK",
                                                 "wait box 90", "press OK"], program=self.program)
            log = dev.log()
        self.assertEqual(1, run.returncode, run.out[-3000:])
        self.assertEqual([(ERROR, "Upgrade Failed: Version not matching")] * 2, run.boxes())
        self.assertEqual(2, len(commands(log)))
        self.assertLess(log.index(delivered(self.images["transition"])), log.index(delivered(self.images["target"])))
        self.assertNotIn(111, shown_ids(run))

    def test_a_late_request_for_the_transition_name_is_refused(self):
        with wizard.Device("--software-version", "1.0.0", "--restart-ms", "300", "--upgrade-delay", "1500") as dev, \
                wizard.LiveWizard(program=self.program) as w:
            w.send(*TO_CONFIRM + ["wait 304", "press Upgrade"])
            dev.wait_log(r"(?s)upgrade accepted .*upgrade accepted ", 60)
            (port, first), _ = commands(dev.log())
            late = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            late.bind((wizard.DEVICE_IP, 0))   # the device's own address, another port
            late.settimeout(0.5)
            try:
                late.sendto(b"\0\1" + first.encode() + b"\0octet\0tsize\0" b"0\0", ("127.0.0.1", int(port)))
                with self.assertRaises(socket.timeout, msg="the transition name was served again"):
                    late.recvfrom(2048)
            finally:
                late.close()
            w.shown(111, 90)
            w.send("press OK")
            run = w.finish()
            log = dev.log()
        self.assertEqual(0, run.returncode)
        self.assertIn(delivered(self.images["target"]), log)


if __name__ == "__main__":
    unittest.main()
