"""The Linux rescuewiz (test build) run as a command-line tool, with its
standard input closed: the flags answer the screens, and the exit status
tells the outcome (0 success, 1 failure, 2 stopped, 3 an answer or an option
missing). The upgrades run against the simulated device on loopback in this
test's namespace; the recovery between two namespaces, as the recovery flow's
tests set them up.
"""
import hashlib
import os
import re
import signal
import subprocess
import tempfile
import time
import unittest

import wizard

wizard.isolate()

import test_recovery_flow as recovery  # noqa: E402 (its namespaces, once this module is isolated)

PASSWORD = "Hush4321"
CAPTION = "VEK Firwmare Upgrade Error"


def image():
    with open(os.path.join(wizard.BUILD, "gen", "rescuewiz_firmware.bin"), "rb") as f:
        return f.read()


def password_file(text):
    fd, path = tempfile.mkstemp(prefix="vekpw")
    os.write(fd, text.encode() + b"\n")
    os.close(fd)
    return path


def run_unattended(args, env=None, script=None, stop=None, timeout=120, program="rescuewiz-test"):
    """Runs the program with args, its standard input closed (or holding
    script). stop: a signal sent once the waiting window is shown. Returns
    (status, event stream, stderr)."""
    e = dict(os.environ, VEK_CLOCK_SCALE="50", ASAN_OPTIONS="detect_leaks=0")
    e.pop("VEK_PASSWORD", None)
    e.update(env or {})
    proc = subprocess.Popen([os.path.join(wizard.BUILD, program)] + args, env=e, text=True,
                            encoding="latin-1", stdin=subprocess.PIPE if script else None, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, preexec_fn=None if script else lambda: os.close(0))
    try:
        out = ""
        if stop:
            deadline = time.time() + timeout
            while "[show 114 " not in out and time.time() < deadline:
                line = proc.stdout.readline()
                if not line:
                    break
                out += line
            proc.send_signal(stop)
        rest, err = proc.communicate("".join(line + "\n" for line in script) if script else None, timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        rest, err = proc.communicate()
        raise AssertionError("no end within %d s:\n%s\n%s" % (timeout, (out + rest)[-3000:], err))
    finally:
        if proc.poll() is None:  # whatever went wrong here, nothing is left running
            proc.kill()
            proc.wait()
    return proc.returncode, out + rest, err


PASSWORD_FILES = {}


class Unattended(unittest.TestCase):
    def test_outcomes_and_their_statuses(self):
        good = password_file(PASSWORD)
        wrong = password_file("not" + PASSWORD)
        os.chmod(good, 0o600)
        os.chmod(wrong, 0o644)
        upgrade = ["--device", wizard.DEVICE_IP, "--yes"]
        # why, device options, flags, environment, script, signal, status, in stderr, boxes, delivered
        cases = [
            ("password from a file", ("--password", PASSWORD), upgrade + ["--password-file", good], None, None, None,
             0, r"^$", [], True),
            ("password from VEK_PASSWORD, this PC's address named", ("--password", PASSWORD),
             upgrade + ["--local", wizard.PC_IP], {"VEK_PASSWORD": PASSWORD}, None, None, 0, r"^$", [], True),
            ("a wrong password", ("--password", PASSWORD), upgrade + ["--password-file", wrong], None, None, None,
             1, r"warning: .* can be read by other users.*the device refused the password given by --password-file",
             [], False),
            ("no device at the address", (), ["--device", "127.0.0.9", "--yes"], None, None, None, 1, r"^$",
             [(CAPTION, "Upgrade Failed: Can't connect to VEK")], False),
            ("SIGTERM in the waiting window", ("--no-fetch",), upgrade, None, None, signal.SIGTERM, 2, r"^$",
             [(CAPTION, "Upgrade Failed: User Abort")], False),
            ("SIGINT in the waiting window", ("--no-fetch",), upgrade, None, None, signal.SIGINT, 2, r"^$",
             [(CAPTION, "Upgrade Failed: User Abort")], False),
            ("Cancel from a script", ("--no-fetch",), upgrade, None, ["wait 114", "press Cancel"], None, 2, r"^$",
             [(CAPTION, "Upgrade Failed: User Abort")], False),
            ("a password asked, none given", ("--password", PASSWORD), upgrade, None, None, None, 3,
             r"a password is needed: give --password-file FILE or VEK_PASSWORD", [], False),
            ("the confirm screen unanswered", (), ["--device", wizard.DEVICE_IP], None, None, None, 3,
             r"give --yes", [], False),
            ("an address this PC does not have", (), upgrade + ["--local", "198.18.0.77"], None, None, None, 3,
             r"--local 198\.18\.0\.77: not an address of this PC \(it has: 127\.0\.0\.1\)", [], False),
        ]
        for why, device, args, env, script, stop, status, err_pattern, boxes, delivered in cases:
            with self.subTest(why):
                with wizard.Device("--restart-ms", "500", *device) as dev:
                    code, out, err = run_unattended(args, env, script, stop)
                    log = dev.log()
                run = wizard.Run(code, out)
                self.assertEqual(status, code, "%s\n%s" % (out[-3000:], err))
                self.assertRegex(err, re.compile(err_pattern, re.S))
                self.assertEqual(boxes, run.boxes())
                self.assertEqual(delivered, wizard.delivered(image()) in log, log)
                self.assertRegex(out, r"(?m)^\[end %d\]$" % status)
                self.assertNotIn(PASSWORD, out + err)
                if delivered:  # the flags went through the screens a person sees
                    screens = [tid for tid, _ in run.shown() if tid not in (105, 110, 114)]
                    self.assertEqual([141, 139, 101, 104, 103, 111], screens)
                    self.assertIn('[text 104 1005 "********"]', out)

    def test_options_are_checked_before_any_window(self):
        folder = tempfile.mkdtemp(prefix="vekpw")
        PASSWORD_FILES.update({name: os.path.join(folder, name) for name in ("empty", "nul", "fifo")})
        for name, data in (("empty", b"\n"), ("nul", b"ab\0cd\n")):
            with open(PASSWORD_FILES[name], "wb") as f:
                f.write(data)
        os.mkfifo(PASSWORD_FILES["fifo"])      # nobody writes to it: must not hold the run
        cases = [
            (["--device", "198.18.0.300"], r"--device: not an IPv4 address"),
            (["--device", "0.0.0.0"], r"--device: not an IPv4 address"),
            (["--device"], r"--device: a value is needed"),
            (["--password", PASSWORD], r"never taken from the command line"),
            (["--password-file", "/nonexistent/pw"], r"--password-file: No such file"),
            (["--recover", "SN1", "--device", wizard.DEVICE_IP], r"leave out --device"),
            (["--bogus"], r"--bogus: unknown option"),
            (["--recover", "SN1"], r"--recover: this program only upgrades", "flashwiz-test"),
            # a password given by mistake is never repeated, nor control bytes from argv
            (["--password=" + PASSWORD], r"--password: a password is never taken from the command line"),
            (["--pass=" + PASSWORD], r"--pass: unknown option"),
            (["--x\x1b]0;owned\x07"], r"--x\\x1B\]0;owned\\x07: unknown option"),
            (["--recover", "SN\u009b1"], r"--recover: a serial number is plain ASCII"),
            # password files that hold none, or would hold the run
            (["--password-file", PASSWORD_FILES["empty"]], r"--password-file: no password"),
            (["--password-file", PASSWORD_FILES["nul"]], r"--password-file: the password holds a NUL"),
            (["--password-file", PASSWORD_FILES["fifo"]], r"--password-file: no password"),
        ]
        for args, err_pattern, *program in cases:
            with self.subTest(args=args):
                code, out, err = run_unattended(args, timeout=30, program=(program or ["rescuewiz-test"])[0])
                self.assertEqual(3, code, out + err)
                self.assertEqual("", out)
                self.assertRegex(err, err_pattern)
                self.assertNotIn(PASSWORD, err)

    def test_flashwiz_upgrades_unattended(self):
        # no welcome screen: --device answers the warning and the address
        with wizard.Device("--restart-ms", "500", "--password", PASSWORD) as dev:
            code, out, err = run_unattended(["--device", wizard.DEVICE_IP, "--yes"], {"VEK_PASSWORD": PASSWORD},
                                            program="flashwiz-test")
            log = dev.log()
        self.assertEqual(0, code, out[-3000:] + err)
        with open(os.path.join(wizard.BUILD, "gen", "flashwiz_firmware.bin"), "rb") as f:
            self.assertIn(wizard.delivered(f.read()), log)
        screens = [tid for tid, _ in wizard.Run(code, out).shown() if tid not in (105, 110, 114)]
        self.assertEqual([139, 101, 104, 103, 111], screens)

    def test_a_recovery_by_serial_number(self):
        recovery.setUpModule()
        try:
            with recovery.RecoveringDevice() as dev:
                code, out, err = run_unattended(["--recover", "sn0099", "--yes"])
                log = dev.log()
        finally:
            recovery.tearDownModule()
        self.assertEqual(0, code, out[-3000:] + err)
        self.assertIn(wizard.delivered(image()), log)
        self.assertIn('recovery request type=0 serial="SN0099" from=%s' % recovery.PC_IP, log)
        self.assertEqual(["VEK@SN0099 Upgrade Successful!"], wizard.Run(code, out).titles(111))


if __name__ == "__main__":
    unittest.main()
