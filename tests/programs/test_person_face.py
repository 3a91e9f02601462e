"""The Linux programs as a person at a terminal sees them: rescuewiz on a
pseudo-terminal draws framed boxes with numbered buttons, asks for the
fields, takes numbers and Enter, hides the typed password and draws the
upload in place; the demo's --auto run stays small on a terminal; --help,
--version and a wrong option answer as a command-line tool does.

What reaches the terminal from outside is kept in its place: the device's
texts are drawn with their control bytes escaped, the terminal gets its echo
back however the program ends or stops, and an over-long line is refused
whole.
"""
import os
import re
import resource
import select
import signal
import subprocess
import termios
import time
import unittest

import wizard

wizard.isolate()

ANSI = re.compile(rb"\x1b\[[0-9;]*[A-Za-z]")


class Terminal:
    """A program on a pseudo-terminal: what it wrote, and keys to type.

    With as_job, the program runs as a shell runs a job: in a process group
    of its own, the terminal's foreground group, under a parent of the
    terminal's session (here, one that only waits for it), so that a stop
    really stops it; the parent ends with the program's code, or 128 + the
    signal that ended it. No core files either way."""

    def __init__(self, argv, env, as_job=False):
        self.fd, slave = os.openpty()
        self.slave = os.ttyname(slave)
        self.pid = os.fork()
        if self.pid == 0:
            try:
                os.close(self.fd)
                os.login_tty(slave)
                resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
                for sig in (signal.SIGPIPE, signal.SIGXFSZ):  # as a shell starts a program, not as Python left them
                    signal.signal(sig, signal.SIG_DFL)
                if as_job:
                    _run_as_job(argv, env)
                os.execvpe(argv[0], argv, env)
            finally:
                os._exit(127)
        os.close(slave)
        self.raw = b""
        self.status = None

    def program_pid(self):
        """The program's process: the terminal's foreground group leader."""
        return os.tcgetpgrp(self.fd)

    def attributes(self):
        fd = os.open(self.slave, os.O_RDWR | os.O_NOCTTY)
        try:
            return termios.tcgetattr(fd)
        finally:
            os.close(fd)

    def echoes(self):
        return bool(self.attributes()[3] & termios.ECHO)

    def line_by_line(self, on):
        """Canonical input (the kernel's line editing, lines of at most
        4095 bytes) on or off; off, the program takes bytes as they come."""
        fd = os.open(self.slave, os.O_RDWR | os.O_NOCTTY)
        try:
            attrs = termios.tcgetattr(fd)
            attrs[3] = attrs[3] | termios.ICANON if on else attrs[3] & ~termios.ICANON
            termios.tcsetattr(fd, termios.TCSANOW, attrs)
        finally:
            os.close(fd)

    def _pump(self, seconds):
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if not ready:
            return True
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            data = b""
        self.raw += data
        return bool(data)

    def text(self):
        return ANSI.sub(b"", self.raw).decode("utf-8", "replace")

    def expect(self, pattern, seconds=30, after=0):
        deadline = time.time() + seconds
        while True:
            m = re.compile(pattern, re.S).search(self.text(), after)
            if m:
                return m.end()
            if time.time() > deadline or not self._pump(0.2):
                raise AssertionError("never saw %r; the terminal shows:\n%s" % (pattern, self.text()[-3000:]))

    def type(self, line):
        data = line.encode() + b"\r"
        while data:  # a long line may go in parts, as the program reads
            data = data[os.write(self.fd, data):]
            self._pump(0)

    def finish(self, seconds=60):
        deadline = time.time() + seconds
        while time.time() < deadline and self._pump(0.2):
            pass
        _, status = os.waitpid(self.pid, 0)
        return os.waitstatus_to_exitcode(status)


def _run_as_job(argv, env):
    """In Terminal's child, the terminal's session leader: runs argv as
    the foreground job and ends as it ends. Never returns."""
    pid = os.fork()
    if pid == 0:
        os.setpgid(0, 0)
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)  # a group that is not yet foreground may take the terminal
        os.tcsetpgrp(0, os.getpid())
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
        os.execvpe(argv[0], argv, env)
    _, status = os.waitpid(pid, 0)
    os._exit(128 + os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status))


def process_state(pid):
    """The state letter of /proc/PID/stat ("T" stopped), "" once it has gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return ""


def wait_until(check, seconds=10):
    deadline = time.time() + seconds
    while not check():
        if time.time() > deadline:
            return False
        time.sleep(0.05)
    return True


def terminal_env(**extra):
    env = dict(os.environ, TERM="xterm", LANG="C.UTF-8", VEK_CLOCK_SCALE="50", ASAN_OPTIONS="detect_leaks=0")
    env.pop("NO_COLOR", None)
    env.update(extra)
    return env


class PersonFace(unittest.TestCase):
    def test_a_person_upgrades_by_numbers_and_enter(self):
        # an ACK a millisecond late: the upload lasts a few seconds, long enough to be drawn often
        with wizard.Device("--password", "Hush4321", "--restart-ms", "500", "--ack-delay-ms", "1") as dev:
            t = Terminal([os.path.join(wizard.BUILD, "rescuewiz-test")], terminal_env())
            at = t.expect(r"┌─ Vantrel VEK Device Firmware Upgrade Utility ─+┐")
            at = t.expect(r"│ \[1\] Upgrade Firmware \(Enter\)   \[2\] Recover Firmware +│.*└─+┘", after=at)
            at = t.expect(r"Type 1-2 or a label, or Enter for Upgrade Firmware: ", after=at)
            t.type("1")
            at = t.expect(r"┌─ VEK9400 Firmware Upgrade .*\[1\] Continue   \[2\] Cancel \(Enter\).*: ", after=at)
            t.type("1")
            at = t.expect(r"┌─ VEK Firmware Upgrade .*Please enter IP address of your VEK \[0\.0\.0\.0\]: ", after=at)
            t.type(wizard.DEVICE_IP)
            at = t.expect(r"1\) 127\.0\.0\.1\r?\n.*Your IP Address, 1-1 \[127\.0\.0\.1\]: ", after=at)
            t.type("")
            at = t.expect(r"Enter for OK: ", after=at)
            t.type("")
            at = t.expect(r"┌─ Enter Password Information .*User \[admin\]: ", after=at)
            t.type("")
            at = t.expect(r"Password \(not shown as you type\): ", after=at)
            t.type("Hush4321")
            at = t.expect(r"Enter for OK: ", after=at)
            t.type("ok")  # a label, in any case
            at = t.expect(r"┌─ Confirm Upgrade to Ver\. 2\.0\.13\(GW\) .*Serial.*: ", after=at)
            t.type("")
            at = t.expect(r"┌─ VEK@127\.0\.0\.2 Upgrade Successful! .*2\.0\.13\(GW\).*Enter for OK: ", seconds=90,
                          after=at)
            t.type("")
            code = t.finish()
            log = dev.log()
        self.assertEqual(0, code, t.text()[-2000:])
        self.assertIn("tftp done bytes=1076280", log)
        screen = t.text()
        # the password went to the device, never to the screen
        self.assertNotIn("Hush4321", screen)
        # the upload is one line drawn over itself: redraws joined by CR, no line feed between them
        self.assertRegex(screen, r"\r\[[█·]{20}\] +\d+% Uploading Firmware to VEK@127\.0\.0\.2 \d+/1076280")
        self.assertNotRegex(screen, r"Uploading Firmware to VEK@127\.0\.0\.2 \d+/1076280[^\r\n]*\n[^\n]*Uploading")
        self.assertRegex(screen, r"\[[█·]{20}\] +\d+% Updating Firmware to VEK@127\.0\.0\.2")
        # the progress windows' own texts, framed once above their lines: the
        # waiting window's advice is set after the window is shown
        flat = " ".join(re.sub(r"[│┌┐└┘─]", " ", screen).split())
        self.assertIn("If firmware download does not start, please check that you have done the following: a) "
                      "Hangup properly all the phones attached to the VEK, b) Disable any firewall software (such "
                      "as Internet Connection Firewall) on this PC, and c) Make sure that this PC and the VEK are on "
                      "the same LAN subnet;", flat)
        self.assertEqual(1, flat.count("same LAN subnet"))
        self.assertEqual(1, flat.count("Please do not unplug the power of your VEK until the Status Light stops "
                                       "blinking"))
        # while the waiting window is up (its first line may come before the text does)
        self.assertLess(flat.index("same LAN subnet"), flat.index("% Uploading Firmware to VEK@"))

    def test_a_refused_address_is_a_message_box_and_the_screen_asks_again(self):
        t = Terminal([os.path.join(wizard.BUILD, "rescuewiz-test")], terminal_env(NO_COLOR="1"))
        at = t.expect(r"Enter for Upgrade Firmware: ")
        t.type("")
        at = t.expect(r"Enter for Cancel: ", after=at)
        t.type("1")
        at = t.expect(r"Please enter IP address of your VEK \[0\.0\.0\.0\]: ", after=at)
        t.type("")
        at = t.expect(r"\]: ", after=at)  # the list of your addresses
        t.type("")
        at = t.expect(r"Enter for OK: ", after=at)
        t.type("")
        # a message box: narrow, its caption framed, its one button centred
        at = t.expect(r"┌─ Error ─+┐\r?\n│ Invalid IP Address +│\r?\n│ +│\r?\n│ {20,}\[1\] OK \(Enter\) +│", after=at)
        top = [line for line in t.text().splitlines() if line.startswith("┌─ Error")][0]
        self.assertLessEqual(len(top.rstrip("\r")), 60)
        at = t.expect(r"Type 1, or Enter for OK: ", after=at)
        t.type("")
        # the screen again, from its first question
        at = t.expect(r"┌─ VEK Firmware Upgrade .*Please enter IP address of your VEK \[0\.0\.0\.0\]: ", after=at)
        t.type("")
        at = t.expect(r"\]: ", after=at)
        t.type("")
        at = t.expect(r"Type 1-2 or a label, or Enter for OK: ", after=at)
        t.type("2")  # Cancel
        self.assertEqual(2, t.finish())
        self.assertNotIn("\x1b[", t.raw.decode("utf-8", "replace"))  # NO_COLOR

    def test_demo_auto_reaches_success_in_little_output(self):
        if os.path.realpath(wizard.BUILD) != os.path.realpath(os.path.join(wizard.SOURCE, "build")):
            self.skipTest("tools/demo.sh runs the programs of %s/build" % wizard.SOURCE)
        env = terminal_env(DEMO_FAST="1")
        t = Terminal(["bash", os.path.join(wizard.SOURCE, "tools", "demo.sh"), "--auto"], env)
        t.expect(r"Upgrade Successful!", seconds=150)
        code = t.finish(120)
        self.assertEqual(0, code, t.text()[-2000:])
        screen = t.text()
        self.assertIn("The device received: tftp done bytes=1076280", screen)
        for title in ("Vantrel VEK Device Firmware Upgrade Utility", "Enter Password Information",
                      "Confirm Upgrade to Ver. 2.0.13(GW)", "VEK@127.0.0.2 Upgrade Successful!"):
            self.assertIn("┌─ " + title, screen)
        self.assertLess(len(t.raw), 60 * 1024)

    def test_events_chosen_on_a_terminal(self):
        t = Terminal([os.path.join(wizard.BUILD, "rescuewiz-test"), "--events"], terminal_env())
        t.expect(r'\[show 141 "Vantrel VEK Device Firmware Upgrade Utility"\].*\n  1028 BUTTON "Upgrade Firmware " default')
        t.type("close")
        self.assertEqual(2, t.finish())
        self.assertNotIn("┌", t.text())
        self.assertRegex(t.text(), r"\[end 2\]\s*$")

    def test_command_line(self):
        program = os.path.join(wizard.BUILD, "rescuewiz-test")
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        cases = [
            (["--help"], 0, r"^Usage: rescuewiz-test \[OPTION\]\.\.\.\n(?s:.*)--device ADDRESS(?s:.*)"
                            r"--recover SERIAL(?s:.*)Exit status: 0 (?s:.*)setcap cap_net_bind_service=\+ep", ""),
            (["--version"], 0, r"^rescuewiz-test \S+ \(Linux\)\n$", ""),
            (["--bogus"], 3, r"^$", r"--bogus: unknown option.*--help"),
            (["--trace"], 3, r"^$", r"--trace: a file name is needed"),
        ]
        for args, code, out, err in cases:
            with self.subTest(args=args):
                done = subprocess.run([program] + args, capture_output=True, text=True, timeout=30, env=env,
                                      stdin=subprocess.DEVNULL)
                self.assertEqual(code, done.returncode, done.stdout + done.stderr)
                self.assertRegex(done.stdout, out)
                self.assertRegex(done.stderr, re.compile(err, re.S))


# Own sequences of the face: colours and bold, and their end.
OWN_SEQUENCES = re.compile(rb"\x1b\[(?:0|1|31|32)m")


def through_address(t):
    """From the welcome screen through the address screen, the device's
    address typed; where the terminal's text ends then."""
    at = t.expect(r"Enter for Upgrade Firmware: ")
    t.type("1")
    at = t.expect(r"Enter for Cancel: ", after=at)
    t.type("1")
    at = t.expect(r"\[0\.0\.0\.0\]: ", after=at)
    t.type(wizard.DEVICE_IP)
    at = t.expect(r"\]: ", after=at)
    t.type("")
    at = t.expect(r"Enter for OK: ", after=at)
    t.type("")
    return at


def to_password_prompt(t):
    """On to the password question, against a device that asks for one;
    where the question ends."""
    at = t.expect(r"User \[admin\]: ", after=through_address(t))
    t.type("")
    return t.expect(r"Password \(not shown as you type\): ", after=at)


class WhatReachesTheTerminal(unittest.TestCase):
    def test_device_texts_are_drawn_escaped(self):
        # the facts are cut to the field's 24 columns: a cut by bytes would end inside "\x1B"
        serial = "VK\udc9b\x1b]0;owned\x07\x1b[8mhidden"  # \udc9b: the lone byte 0x9B (CSI to some terminals)
        with wizard.Device("--serial", serial, "--mac", "00\r\n12\tAB\x7f") as dev:
            t = Terminal([os.path.join(wizard.BUILD, "rescuewiz-test")], terminal_env())
            t.expect(r"┌─ Confirm Upgrade .*Enter for Upgrade: ", after=through_address(t))
            os.kill(t.pid, signal.SIGTERM)
            t.finish()
            self.assertIn("GET /admin/advanced", dev.log())
        box = t.text()[t.text().index("┌─ Confirm Upgrade"):]
        self.assertRegex(box, r"│ Serial Number +\[ VK\\x9B\\x1B\]0;owned\\x07 {3}\] +│\r\n")
        self.assertRegex(box, r"│ MAC Address +\[ 00\\r\\n12\\tAB\\x7F +\] +│\r\n")
        # of escape sequences only the face's own reach the terminal; no BEL, no lone CSI
        self.assertNotIn(b"\x1b", OWN_SEQUENCES.sub(b"", t.raw))
        self.assertNotIn(b"\x07", t.raw)
        self.assertNotIn(b"\x9b", t.raw)

    def test_the_terminal_echoes_again_however_the_program_ends(self):
        # SIGINT and SIGTERM are a Cancel: the run ends as stopped, status 2;
        # the others still end it by the signal
        cases = [(signal.SIGINT, 2), (signal.SIGTERM, 2), (signal.SIGQUIT, 128 + signal.SIGQUIT),
                 (signal.SIGHUP, 128 + signal.SIGHUP), (signal.SIGABRT, 128 + signal.SIGABRT),
                 (signal.SIGUSR1, 128 + signal.SIGUSR1), (signal.SIGALRM, 128 + signal.SIGALRM)]
        with wizard.Device("--password", "Hush4321"):
            for sig, status in cases:
                with self.subTest(signal=sig.name):
                    t = Terminal([os.path.join(wizard.BUILD, "rescuewiz-test")], terminal_env(), as_job=True)
                    to_password_prompt(t)
                    self.assertFalse(t.echoes())
                    pid = t.program_pid()
                    os.kill(pid, sig)
                    self.assertEqual(status, t.finish())
                    self.assertTrue(t.echoes(), t.text()[-500:])
                    if status == 2:
                        self.assertIn("Upgrade Failed: User Abort", t.text())
                    self.assertEqual("", process_state(pid))  # nothing of it is left behind
                    os.close(t.fd)

    def test_a_stop_gives_the_terminal_back_and_a_continue_takes_it_again(self):
        with wizard.Device("--password", "Hush4321") as dev:
            t = Terminal([os.path.join(wizard.BUILD, "rescuewiz-test")], terminal_env(), as_job=True)
            at = to_password_prompt(t)
            pid = t.program_pid()
            os.write(t.fd, b"\x1a")  # Ctrl-Z
            self.assertTrue(wait_until(lambda: process_state(pid) == "T"), process_state(pid))
            self.assertTrue(t.echoes())  # the shell's again while the program is stopped
            os.kill(pid, signal.SIGCONT)
            self.assertTrue(wait_until(lambda: process_state(pid) not in ("T", "")), process_state(pid))
            at = t.expect(r"Password \(not shown as you type\): ", after=at)  # asked again
            self.assertFalse(t.echoes())
            t.type("Hush4321")
            at = t.expect(r"Enter for OK: ", after=at)
            self.assertNotIn("Hush4321", t.text())
            t.type("")
            t.expect(r"┌─ Confirm Upgrade ", after=at)  # the password typed after the stop went to the device
            os.kill(pid, signal.SIGTERM)
            self.assertEqual(2, t.finish())  # a Cancel
            self.assertTrue(t.echoes())
            self.assertIn("http auth ok", dev.log())

    def test_an_over_long_line_is_refused_whole(self):
        # the line's first 8191 bytes were once taken as a line, and the rest, "close", as another
        line = "type 1000 " + "A" * 8181 + " " * 804 + "close"
        self.assertEqual(9000, len(line))
        t = Terminal([os.path.join(wizard.BUILD, "rescuewiz-test")], terminal_env())
        at = t.expect(r"Enter for Upgrade Firmware: ")
        t.line_by_line(False)  # as a program that reads keys takes them: no 4095-byte bound of the kernel's
        t.type(line)
        at = t.expect(r"! not done: line too long \(over 8191 bytes\), ignored\s+", after=at)
        at = t.expect(r"Enter for Upgrade Firmware: ", after=at)  # the welcome screen asks again
        t.type("1")
        t.expect(r"┌─ VEK9400 Firmware Upgrade ", after=at)
        os.kill(t.pid, signal.SIGTERM)
        t.finish()


if __name__ == "__main__":
    unittest.main()
