"""Shared harness of the whole-program tests: runs a Linux wizard (test build)
driven by a script through its terminal presenter, against the simulated
device, each test module inside a network namespace of its own (loopback
only), so ports 69 and 80 and the fixed HTTP port 23456 never meet another
test's.

    import wizard
    wizard.isolate()            # first thing: re-runs the module in its own namespace
    with wizard.Device('--password', 'secret') as dev:
        run = wizard.run_wizard(wizard.UPGRADE_TO_CONFIRM + ['press Upgrade', 'wait 111 60', 'press OK'])
"""
import hashlib
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

BUILD = os.environ.get("VEK_BUILD", "/work/main/build")
SOURCE = os.environ.get("VEK_SOURCE", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
DEVICE_IP = "127.0.0.2"   # the simulated device
PC_IP = "127.0.0.1"       # the only address the wizard finds in the namespace


def isolate():
    """Re-executes the calling test script inside a new network namespace
    with loopback up; returns at once when already inside one."""
    if os.environ.get("VEK_ISOLATED") == "1":
        return
    env = dict(os.environ, VEK_ISOLATED="1")
    argv = ["unshare", "-n", "--", "sh", "-c", 'ip link set lo up && exec "$0" "$@"', sys.executable] + sys.argv
    os.execvpe("unshare", argv, env)


class Device:
    """The simulated device on DEVICE_IP:80, logging to a temporary file."""

    def __init__(self, *args, address=DEVICE_IP, http_port=80):
        self.args = list(args)
        self.address = address
        self.http_port = http_port
        self.dir = tempfile.mkdtemp(prefix="vekdev")
        self.log_path = os.path.join(self.dir, "device.log")
        self.raw_path = os.path.join(self.dir, "raw.log")
        self.proc = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        cmd = [os.path.join(BUILD, "vekdevice"), "--address", self.address, "--http-port", str(self.http_port),
               "--log", self.log_path, "--raw-log", self.raw_path] + self.args
        self.stderr = open(os.path.join(self.dir, "stderr.log"), "wb")
        self.proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=self.stderr)
        self.wait_log(r"^ready", 10)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
            self.stderr.close()

    def log(self):
        try:
            with open(self.log_path, encoding="latin-1") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def raw_requests(self):
        """Every request as received, as bytes, in order."""
        import codecs
        try:
            with open(self.raw_path, encoding="latin-1") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        return [codecs.escape_decode(line.encode("latin-1"))[0] for line in lines]

    def wait_log(self, pattern, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if re.search(pattern, self.log(), re.M):
                return True
            if self.proc and self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError("device log never matched %r:\n%s" % (pattern, self.log()))


class Run:
    def __init__(self, returncode, out, times=None):
        self.returncode = returncode
        self.out = out
        self.lines = out.splitlines()
        self.times = times      # (seconds since start, line) of each line, for a LiveWizard run

    def shown(self):
        """Template ids and titles of the windows shown, in order."""
        return [(int(m.group(1)), m.group(2)) for m in re.finditer(r'^\[show (\d+) "(.*)"\]$', self.out, re.M)]

    def boxes(self):
        """(caption, text) of every message box shown, in order."""
        return re.findall(r'^\[box "(.*?)" "(.*)"\]$', self.out, re.M)

    def titles(self, template):
        return re.findall(r'^\[(?:show|title) %d "(.*)"\]$' % template, self.out, re.M)

    def texts(self, template, control):
        """Texts a control was given, in order (the window's first listing included)."""
        found = []
        in_window = False
        for line in self.lines:
            if line.startswith("[show "):
                in_window = line.startswith("[show %d " % template)
                continue
            m = re.match(r'^  %d \S+ "(.*)"' % control, line)
            if in_window and m:
                found.append(m.group(1))
                continue
            if not line.startswith("  "):
                in_window = False
            m = re.match(r'^\[text %d %d "(.*)"\]$' % (template, control), line)
            if m:
                found.append(m.group(1))
        return found


def run_wizard(script, program="rescuewiz-test", clock_scale=50, timeout=120, env=None, keep_open=False, args=(),
               cwd=None):
    """Runs the wizard with the script lines on its standard input and
    returns its exit code and output. With keep_open, input stays open
    until the program ends (so nothing is closed for it). args: the
    program's options; cwd: where it runs."""
    text = "".join(line + "\n" for line in script)
    proc = _start(program, clock_scale, env, args, cwd)
    try:
        if keep_open:
            proc.stdin.write(text)
            proc.stdin.flush()
            out = _read_until_exit(proc, timeout)
        else:
            out, _ = proc.communicate(text, timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, _ = proc.communicate()
        raise AssertionError("wizard did not end within %d s:\n%s" % (timeout, out[-4000:]))
    return Run(proc.returncode, out)


def _read_until_exit(proc, timeout):
    chunks = []
    deadline = time.time() + timeout
    import selectors
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ)
    while time.time() < deadline:
        if sel.select(0.2):
            data = proc.stdout.readline()
            if data == "":
                break
            chunks.append(data)
    else:
        raise subprocess.TimeoutExpired(proc.args, timeout)
    proc.wait(5)
    proc.stdin.close()
    return "".join(chunks)


def _start(program, clock_scale, env, args=(), cwd=None):
    """The wizard started with piped input and output; program is a name in
    BUILD or a path."""
    e = dict(os.environ, VEK_CLOCK_SCALE=str(clock_scale), ASAN_OPTIONS="detect_leaks=0")
    if env:
        e.update(env)
    return subprocess.Popen([os.path.join(BUILD, program)] + list(args), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=e, text=True, encoding="latin-1",
                            cwd=cwd)


class LiveWizard:
    """A wizard run a test talks to while it runs: commands are sent only
    once the window they act on has been reported, so a dialog shown again
    (the password dialog after a refused password) is told apart from the
    one still closing, which a piped script's "wait" cannot do; meanwhile the
    test can act on the device. Every output line is kept with the moment it
    arrived, so a test can measure how long a stage took.

        with wizard.LiveWizard() as w:
            w.shown(141)                            # moves the cursor past it
            w.send("press Upgrade Firmware", "wait 139", "press Continue")
            began = w.wait_line(r'^\\[show 110 ', 30)   # arrival time, seconds
            ended = w.wait_line(r'^\\[box ', 60, after=began)
            run = w.finish()        # input closed; a Run with .times
    """

    def __init__(self, program="rescuewiz-test", clock_scale=50, env=None):
        self.started = time.monotonic()
        self.lines = []          # (seconds since start, line)
        self.cursor = 0          # expect() looks at lines from here on
        self.changed = threading.Condition()
        self.proc = _start(program, clock_scale, env)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def _read(self):
        for line in self.proc.stdout:
            with self.changed:
                self.lines.append((time.monotonic() - self.started, line.rstrip("\n")))
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def output(self):
        with self.changed:
            return "".join(line + "\n" for _, line in self.lines)

    def _wait(self, pattern, seconds, first, after):
        """Index and match of the first line from index `first` on, arrived
        at or after `after` seconds, that matches; fails the test (and ends
        the program) when none comes in time or the program ends first."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + seconds
        index = first
        with self.changed:
            while True:
                while index < len(self.lines):
                    t, line = self.lines[index]
                    m = regex.search(line) if t >= after else None
                    if m:
                        return index, m
                    index += 1
                left = deadline - time.monotonic()
                if left <= 0 or not self.reader.is_alive():
                    break
                self.changed.wait(min(left, 0.2))
        self.stop()
        raise AssertionError("no line matching %r within %g s; output:\n%s"
                             % (pattern, seconds, self.output()[-4000:]))

    def expect(self, pattern, seconds=20):
        """The match of the first line after the last one expected that
        matches; moves the cursor past it."""
        index, m = self._wait(pattern, seconds, self.cursor, 0.0)
        self.cursor = index + 1
        return m

    def seen(self, pattern):
        """Whether a line after the last one expected matches; never waits,
        never fails, and the cursor stays."""
        regex = re.compile(pattern)
        with self.changed:
            return any(regex.search(line) for _, line in self.lines[self.cursor:])

    def shown(self, template, seconds=20):
        """Waits until the window is shown (and its control list printed)."""
        return self.expect(r'^\[show %s ' % template, seconds)

    def wait_line(self, pattern, seconds, after=0.0):
        """The arrival time of the first line of the whole output, arrived at
        or after `after` seconds, that matches; the cursor stays."""
        index, _ = self._wait(pattern, seconds, 0, after)
        with self.changed:
            return self.lines[index][0]

    def send(self, *commands):
        """Sends script lines; a program that has ended is left for the next
        wait to report, with its output."""
        try:
            self.proc.stdin.write("".join(command + "\n" for command in commands))
            self.proc.stdin.flush()
        except BrokenPipeError:
            pass

    def finish(self, seconds=60):
        """Ends the input (any modal window or box left closes itself), waits
        for the program to end and returns the whole run, with `times`."""
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.proc.wait(seconds)
        except subprocess.TimeoutExpired:
            self.stop()
            raise AssertionError("wizard did not end within %d s:\n%s" % (seconds, self.output()[-4000:]))
        self.reader.join(5)
        self.proc.stdout.close()
        with self.changed:
            times = list(self.lines)
        return Run(self.proc.returncode, self.output(), times)

    def stop(self):
        """Kills the program if it still runs and closes its pipes."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(5)
        self.reader.join(5)
        for stream in (self.proc.stdin, self.proc.stdout):
            try:
                stream.close()
            except (BrokenPipeError, ValueError):
                pass


# The upgrade path up to the confirm screen, for a device with no password.
UPGRADE_TO_CONFIRM = [
    "wait 141", "press Upgrade Firmware",
    "wait 139", "press Continue",
    "wait 101", "type 1000 " + DEVICE_IP, "press OK",
    "wait 103",
]


def program_with_image(program, embedded, image, out):
    """Writes to out an executable copy of program (a path) in which the
    embedded image's bytes are replaced by image's (its bytes, or a path; the
    same size, so the resource stays valid): another model or version without
    a rebuild. Returns out."""
    with open(program, "rb") as f:
        data = f.read()
    with open(embedded, "rb") as f:
        old = f.read()
    if isinstance(image, bytes):
        new = image
    else:
        with open(image, "rb") as f:
            new = f.read()
    if len(old) != len(new):
        raise AssertionError("test image is %d bytes, the embedded one %d" % (len(new), len(old)))
    at = data.find(old)
    if at < 0 or data.find(old, at + 1) >= 0:
        raise AssertionError("%s does not hold %s exactly once" % (program, embedded))
    with open(out, "wb") as f:
        f.write(data[:at] + new + data[at + len(old):])
    os.chmod(out, 0o755)
    return out


def make_image(path, magic, version, size, seed=1):
    """A generated firmware image (the build's own tool); its path."""
    subprocess.run([os.path.join(BUILD, "vekimage"), "generate", path, "--magic", magic, "--version", version,
                    "--size", str(size), "--seed", str(seed)], check=True, timeout=60, stdout=subprocess.DEVNULL)
    return path


def delivered(image):
    """The device's log line for a whole image received."""
    return "tftp done bytes=%d sha256=%s" % (len(image), hashlib.sha256(image).hexdigest())


def upgrade_commands(log, pc_address=PC_IP):
    """(port, file name) of each upgrade command the device accepted, in order."""
    return re.findall(r"^upgrade accepted to=%s:(\d+) name=(\S+)$" % re.escape(pc_address), log, re.M)


def check_two_stage_commands(test, log, pc_address=PC_IP):
    """A two-stage run's commands: two, on one port, the transition's .bi0
    name first and the target's .bi1 after it."""
    accepted = upgrade_commands(log, pc_address)
    test.assertEqual(2, len(accepted), log)
    (port1, first), (port2, second) = accepted
    test.assertEqual(port1, port2)
    test.assertRegex(first, r"^/vek[0-9a-f]{1,4}\.bi0$")
    test.assertRegex(second, r"^/vek[0-9a-f]{1,4}\.bi1$")


def busy_udp_port(port, address=PC_IP):
    """A socket holding a UDP port, so the wizard must move past it."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, port))
    return s
