"""A wizard run that a test talks to while it runs: script lines are sent
one at a time, every output line is kept with the moment it arrived, so a
test can wait for a window, act on the device meanwhile, and measure how
long a stage took.

    w = live_wizard.LiveWizard()
    w.send(*wizard.UPGRADE_TO_CONFIRM, "press Upgrade")
    w.wait_line(r'^\\[show 114 ', 30)
    w.send("press Cancel")
    run = w.finish()           # input closed; a wizard.Run with .times
"""
import os
import re
import subprocess
import threading
import time

import wizard


class LiveWizard:
    def __init__(self, program=None, clock_scale=50, env=None):
        e = dict(os.environ, VEK_CLOCK_SCALE=str(clock_scale), ASAN_OPTIONS="detect_leaks=0")
        if env:
            e.update(env)
        self.program = program or os.path.join(wizard.BUILD, "rescuewiz-test")
        self.lock = threading.Lock()
        self.lines = []         # (seconds since start, line)
        self.started = time.monotonic()
        self.proc = subprocess.Popen([self.program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, env=e, text=True, encoding="latin-1")
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append((time.monotonic() - self.started, line.rstrip("\n")))

    def out(self):
        with self.lock:
            return "\n".join(line for _, line in self.lines)

    def send(self, *script):
        try:
            self.proc.stdin.write("".join(line + "\n" for line in script))
            self.proc.stdin.flush()
        except BrokenPipeError:
            pass

    def wait_line(self, pattern, seconds, after=0.0):
        """The arrival time of the first line at or after `after` seconds
        that matches; fails the test when none comes in time or the
        program ends first."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            with self.lock:
                for t, line in self.lines:
                    if t >= after and rx.search(line):
                        return t
            if self.proc.poll() is not None and not self.reader.is_alive():
                break
            time.sleep(0.02)
        self.kill()
        raise AssertionError("wizard never printed %r:\n%s" % (pattern, self.out()[-4000:]))

    def finish(self, seconds=60):
        """Closes the input (modal windows and boxes then close themselves)
        and waits for the end; the run's output as a wizard.Run whose
        `times` holds each line's arrival time."""
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.proc.wait(seconds)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("wizard did not end within %d s:\n%s" % (seconds, self.out()[-4000:]))
        self.reader.join(5)
        self.proc.stdout.close()
        run = wizard.Run(self.proc.returncode, self.out())
        with self.lock:
            run.times = list(self.lines)
        return run

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(5)
        for pipe in (self.proc.stdin, self.proc.stdout):
            try:
                pipe.close()
            except (BrokenPipeError, ValueError):
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()


def time_of(run, pattern, after=0.0):
    """Arrival time of the first line of a finished run matching pattern, at
    or after `after`; None when there is none."""
    rx = re.compile(pattern)
    for t, line in run.times:
        if t >= after and rx.search(line):
            return t
    return None
