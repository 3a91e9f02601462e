"""Runs the Windows programs under Wine against the simulated device, for the
whole-program tests.

A WineHost owns everything a run needs and removes it again: two network
namespaces joined by a veth pair (the PC at 198.18.0.1, the device at
198.18.0.2), an Xvfb display, a fresh Wine prefix whose wineserver lives in
the PC namespace, the device simulator in the device namespace, the program
under test and a windriver process that presses its buttons.

Every wait is bounded; every process is ended by the PID we started (and the
prefix's own wineserver by `wineserver -k` on that prefix).
"""
import ctypes
import os
import queue
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

BUILD = os.environ.get("VEK_BUILD", "/work/main/build")

PC_ADDRESS = "198.18.0.1"
DEVICE_ADDRESS = "198.18.0.2"
PREFIX_LEN = 24

WINE_FONTS = "/usr/share/wine/fonts"

# A crash must end the program (code 5) instead of opening a debugger dialog.
WINE_ENV = {
    "WINEDEBUG": "-all",
    "WINEDLLOVERRIDES": "mscoree,mshtml=;winedbg.exe=d",
}


def end_with_parent():
    """Run in a child before exec: the kernel ends it if the test process dies
    without its clean-up (PR_SET_PDEATHSIG, SIGKILL)."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL, 0, 0, 0)
    except (OSError, AttributeError):
        pass


def end_process(proc):
    """SIGTERM, then SIGKILL after 5 s, to the process we started."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=5)
    # Only our end of its input: its output may still be read by a thread of
    # ours, and a Wine process started by it (services.exe, wineserver) can
    # hold the pipe's other end open, so closing it here could wait for ever.
    if proc.stdin:
        proc.stdin.close()


def missing_tools():
    """Names of the host programs a Wine run needs that are not installed."""
    return [t for t in ("wine", "wineserver", "wineboot", "Xvfb", "ip")
            if shutil.which(t) is None]


class HostError(Exception):
    pass


def run_checked(args, env=None, timeout=60):
    done = subprocess.run(args, env=env, capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0:
        raise HostError("%s failed (%d): %s" % (" ".join(args), done.returncode,
                                                (done.stdout + done.stderr).strip()))
    return done.stdout


def write_failure_report(host, driver, process, program, shot):
    """What a failed Wine run leaves to look at, on stderr: a screenshot, the
    windows open, the driver's transcript, the program's exit and output,
    and the device's log without its block lines."""
    lines = ["--- Wine run failed; files kept in %s" % host.tmp, "screenshot: %s" % host.screenshot(shot)]
    if driver:
        try:
            lines.append("windows: %s" % driver.windows())
        except HostError as e:
            lines.append("windows: %s" % e)
        lines.append("--- windriver transcript\n" + driver.transcript_text())
    if process:
        lines.append("--- %s.exe (exit %s)\n%s" % (program, process.poll(), host.program_output(program + ".exe")))
    log = host.read_device_log().splitlines()
    kept = [line for line in log if not re.match(r"tftp (data|ack) block=", line)]
    lines.append("--- device log (%d block lines left out)" % (len(log) - len(kept)))
    lines += kept
    sys.stderr.write("\n".join(lines) + "\n")


def wait_for(predicate, limit, what, step=0.05):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(step)
    raise HostError("timed out after %.0f s waiting for %s" % (limit, what))


class Driver:
    """One windriver process: a command a line in, an answer a line out."""

    def __init__(self, host):
        self.transcript = []
        self.proc = host.wine_process([host.windriver], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE)
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(raw.decode("latin-1").rstrip("\r\n"))
        self.lines.put(None)

    def command(self, line, limit=15):
        """The answer's value after "ok"; HostError on an error or no answer
        within limit seconds (commands with their own wait get it added)."""
        try:
            self.proc.stdin.write((line + "\n").encode("latin-1"))
            self.proc.stdin.flush()
        except OSError as e:
            raise HostError("windriver has gone (%s) before: %s" % (e, line))
        try:
            reply = self.lines.get(timeout=limit)
        except queue.Empty:
            reply = None
        self.transcript.append((line, reply))
        if reply is None:
            raise HostError("windriver gave no answer to: %s" % line)
        if reply == "ok":
            return ""
        if reply.startswith("ok "):
            return unescape(reply[3:])
        raise HostError("windriver: %s -> %s" % (line, reply))

    # The commands, with the window named by its exact title or "prefix*".
    def wait(self, title, seconds=10):
        return self.command('wait %s %g' % (quote(title), seconds), limit=seconds + 10)

    def gone(self, title, seconds=10):
        return self.command('gone %s %g' % (quote(title), seconds), limit=seconds + 10)

    def text(self, title, control):
        return self.command('text %s %d' % (quote(title), control))

    def settext(self, title, control, text):
        return self.command('settext %s %d %s' % (quote(title), control, quote(text)))

    def setip(self, title, control, address):
        return self.command('setip %s %d %s' % (quote(title), control, address))

    def select(self, title, control, index):
        return self.command('select %s %d %d' % (quote(title), control, index))

    def press(self, title, control):
        return self.command('press %s %d' % (quote(title), control))

    def key(self, title, name):
        """Posts a key press (enter, escape, tab) to the window's focused
        control; the id of that control (0: none had the focus)."""
        return int(self.command('key %s %s' % (quote(title), name)))

    def rect(self, title):
        """(left, top, right, bottom) of the window on the screen."""
        return tuple(int(v) for v in self.command('rect %s' % quote(title)).split())

    def box(self, seconds=10):
        """(caption, text) of the message box that appears."""
        caption, _, text = self.command('box %g' % seconds, limit=seconds + 10).partition("\t")
        return caption, text

    def windows(self):
        return self.command("list").split("\t")

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write(b"quit\n")
                self.proc.stdin.close()
                self.proc.wait(timeout=5)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait(timeout=5)

    def transcript_text(self):
        return "\n".join("> %s\n< %s" % (c, r) for c, r in self.transcript)


def quote(text):
    return '"%s"' % text.replace('"', '\\"')


def unescape(value):
    out, i = [], 0
    codes = {"r": "\r", "n": "\n", "t": "\t", "\\": "\\"}
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value) and value[i + 1] in codes:
            out.append(codes[value[i + 1]])
            i += 2
        else:
            out.append(value[i])
            i += 1
    return "".join(out)


class WineHost:
    def __init__(self, build=BUILD, network=True):
        """network=False: no namespaces; Wine runs in this process's own
        network (for runs that need loopback only and may lack root)."""
        self.build = build
        self.network = network
        self.windriver = os.path.join(build, "windows", "windriver.exe")
        tag = "vekw%d" % os.getpid()
        self.pc_ns, self.dev_ns = tag + "pc", tag + "dev"
        self.veth_pc, self.veth_dev = tag + "a", tag + "b"
        self.tmp = tempfile.mkdtemp(prefix="vekwine-")
        self.prefix = os.path.join(self.tmp, "prefix")
        os.mkdir(self.prefix)
        self.namespaces = []
        self.procs = []         # (name, Popen) of everything started, in order
        self.xvfb = None
        self.display = None
        self.server_started = False
        self.device_log = os.path.join(self.tmp, "device.log")
        self.shots = 0

    # ---- set-up ----
    def start(self):
        if self.network:
            self._make_network()
        self._start_display()
        self._make_prefix()

    def _make_network(self):
        for ns in (self.pc_ns, self.dev_ns):
            run_checked(["ip", "netns", "add", ns])
            self.namespaces.append(ns)
        run_checked(["ip", "link", "add", self.veth_pc, "netns", self.pc_ns, "type", "veth",
                     "peer", "name", self.veth_dev, "netns", self.dev_ns])
        for ns, dev, addr in ((self.pc_ns, self.veth_pc, PC_ADDRESS),
                              (self.dev_ns, self.veth_dev, DEVICE_ADDRESS)):
            run_checked(["ip", "-n", ns, "addr", "add", "%s/%d" % (addr, PREFIX_LEN), "dev", dev])
            run_checked(["ip", "-n", ns, "link", "set", dev, "up"])
            run_checked(["ip", "-n", ns, "link", "set", "lo", "up"])

    def _start_display(self):
        """Xvfb on the first free display; it names it on a pipe when ready."""
        r, w = os.pipe()
        try:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                preexec_fn=end_with_parent)
            os.close(w)
            w = None
            number = b""
            deadline = time.monotonic() + 15
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([r], [], [], left)[0]:
                    raise HostError("Xvfb did not report its display")
                chunk = os.read(r, 16)
                if not chunk:
                    raise HostError("Xvfb ended before reporting its display")
                number += chunk
            self.display = ":" + number.decode().strip()
        finally:
            os.close(r)
            if w is not None:
                os.close(w)

    def env(self):
        env = dict(os.environ)
        env.update(WINE_ENV)
        env["WINEPREFIX"] = self.prefix
        env["DISPLAY"] = self.display
        return env

    def _make_prefix(self):
        """A fresh prefix with the virtual desktop set (no 2 s stall when a
        window closes); then its wineserver is restarted in the PC namespace,
        because sockets and the adapter list follow the server and the first
        Wine process."""
        env = self.env()
        self.server_started = True
        run_checked(["wineboot", "-i"], env=env, timeout=120)
        for key, name, value in (("HKCU\\Software\\Wine\\Explorer", "Desktop", "Default"),
                                 ("HKCU\\Software\\Wine\\Explorer\\Desktops", "Default", "1024x768")):
            run_checked(["wine", "reg", "add", key, "/v", name, "/d", value, "/f"], env=env)
        self._install_fonts()
        # -k fails when the server has already gone by itself: that is fine.
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True, timeout=30)
        run_checked(["wineserver", "-w"], env=env, timeout=30)
        # It stays in the background: nothing may hold a pipe of ours open.
        started = subprocess.run(self._in_pc(["wineserver", "-p"]), env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, timeout=30)
        if started.returncode != 0:
            raise HostError("wineserver -p in %s failed (%d)" % (self.pc_ns, started.returncode))
        # The first program of a server starts Wine's own background processes,
        # which inherit its standard handles: let that be one without pipes of
        # ours, so that no pipe to a program under test outlives the program.
        subprocess.run(self._in_pc(["wine", "cmd", "/c", "exit"]), env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def _install_fonts(self):
        """Wine's own fonts with Windows' metrics (Debian's fonts-wine) in the
        prefix's font folder, where Wine looks for them: without them the
        dialogs' "MS Sans Serif" is drawn with a wider stand-in and texts
        wrap and clip as they would not on Windows."""
        if not os.path.isdir(WINE_FONTS):
            return
        folder = os.path.join(self.prefix, "drive_c", "windows", "Fonts")
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(WINE_FONTS):
            shutil.copy(os.path.join(WINE_FONTS, name), folder)

    def _in_pc(self, args):
        """args run in the PC namespace (as they are without a network)."""
        if not self.network:
            return list(args)
        return ["ip", "netns", "exec", self.pc_ns] + list(args)

    # ---- processes ----
    def wine_process(self, args, stdin=subprocess.DEVNULL, stdout=None):
        """A Windows program in the PC namespace. Its output goes to stdout
        when given (subprocess.PIPE for the driver), else to a file named
        after the program in the temporary folder."""
        name = os.path.basename(args[0])
        if stdout is None:
            with open(os.path.join(self.tmp, name + ".out"), "wb") as out:
                proc = subprocess.Popen(self._in_pc(["wine"] + list(args)),
                                        env=self.env(), stdin=stdin, stdout=out,
                                        stderr=subprocess.STDOUT)
        else:
            proc = subprocess.Popen(self._in_pc(["wine"] + list(args)),
                                    env=self.env(), stdin=stdin, stdout=stdout,
                                    stderr=subprocess.STDOUT)
        self.procs.append((name, proc))
        return proc

    def start_device(self, *options):
        """The simulated device in its namespace, once it listens."""
        proc = subprocess.Popen(["ip", "netns", "exec", self.dev_ns,
                                 os.path.join(self.build, "vekdevice"),
                                 "--address", DEVICE_ADDRESS, "--log", self.device_log]
                                + list(options),
                                stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT,
                                preexec_fn=end_with_parent)
        self.procs.append(("vekdevice", proc))
        wait_for(lambda: "ready " in self.read_device_log() or proc.poll() is not None,
                 10, "the device simulator to start")
        if proc.poll() is not None:
            raise HostError("vekdevice ended at start (%d):\n%s" % (proc.returncode,
                                                                    self.read_device_log()))
        return proc

    def stop_device(self, proc):
        """Ends a simulator started by start_device, before the next one."""
        end_process(proc)
        self.procs = [(n, p) for n, p in self.procs if p is not proc]

    def driver(self):
        return Driver(self)

    def program_output(self, name):
        """What a Windows program started without a pipe wrote (Wine's own
        crash report included)."""
        try:
            with open(os.path.join(self.tmp, name + ".out"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def read_device_log(self):
        try:
            with open(self.device_log, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def screenshot(self, name):
        """A picture of the whole display in the temporary folder; its path,
        or None when ImageMagick is not installed."""
        if shutil.which("import") is None or self.display is None:
            return None
        self.shots += 1
        path = os.path.join(os.environ.get("VEK_WINE_SHOTS") or self.tmp,
                            "%02d-%s.png" % (self.shots, name))
        subprocess.run(["import", "-display", self.display, "-window", "root", path],
                       capture_output=True, timeout=30)
        return path

    def window_picture(self, rect, path):
        """A picture of one screen rectangle (left, top, right, bottom) of
        the display, as a small palette PNG; False without ImageMagick."""
        if shutil.which("import") is None or self.display is None:
            return False
        left, top, right, bottom = rect
        subprocess.run(["import", "-display", self.display, "-window", "root",
                        "-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top),
                        "+repage", "-strip", "PNG8:" + path],
                       capture_output=True, timeout=30, check=True)
        return True

    # ---- tear-down ----
    def close(self):
        """Ends what we started, each step on its own so that one failure
        does not leave the rest behind."""
        steps = [lambda p=p: end_process(p) for _, p in reversed(self.procs)]
        if self.server_started:
            # the prefix's server and every Wine process still attached to it
            steps.append(lambda: subprocess.run(["wineserver", "-k"], env=self.env(),
                                                capture_output=True, timeout=30))
            steps.append(lambda: subprocess.run(["wineserver", "-w"], env=self.env(),
                                                capture_output=True, timeout=30))
        if self.xvfb:
            steps.append(lambda: end_process(self.xvfb))
        for ns in self.namespaces:
            steps.append(lambda ns=ns: subprocess.run(["ip", "netns", "delete", ns],
                                                      capture_output=True, timeout=30))
        steps.append(lambda: shutil.rmtree(self.prefix, ignore_errors=True))
        for step in steps:
            try:
                step()
            except (OSError, subprocess.SubprocessError) as e:
                print("clean-up step failed: %s" % e)

    def remove_files(self):
        shutil.rmtree(self.tmp, ignore_errors=True)
