"""A wizard run driven line by line: each command is sent only after the
window it acts on has been reported, so a dialog that is shown again (the
password dialog after a refused password) is told apart from the one still
closing. A piped script cannot do that: its "wait 104" is satisfied by the
old dialog before the press has been handled.

    with live_session.Session() as s:
        s.expect(r'^\\[show 141 ')
        s.send("press Upgrade Firmware")
        ...
        run = s.finish()          # a wizard.Run over the whole output
"""
import os
import re
import subprocess
import threading
import time

import wizard


class Session:
    def __init__(self, program="rescuewiz-test", clock_scale=50, env=None):
        e = dict(os.environ, VEK_CLOCK_SCALE=str(clock_scale), ASAN_OPTIONS="detect_leaks=0")
        if env:
            e.update(env)
        self.proc = subprocess.Popen([os.path.join(wizard.BUILD, program)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=e, text=True,
                                     encoding="latin-1", bufsize=1)
        self.lines = []
        self.cursor = 0          # expect() looks at lines from here on
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def _read(self):
        for line in self.proc.stdout:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def output(self):
        with self.changed:
            return "\n".join(self.lines)

    def expect(self, pattern, seconds=20):
        """Waits for a line after the last one expected that matches; moves past it."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + seconds
        with self.changed:
            while True:
                while self.cursor < len(self.lines):
                    line = self.lines[self.cursor]
                    self.cursor += 1
                    m = regex.search(line)
                    if m:
                        return m
                left = deadline - time.monotonic()
                if left <= 0 or (not self.reader.is_alive() and self.cursor >= len(self.lines)):
                    break
                self.changed.wait(min(left, 0.2))
        raise AssertionError("no line matching %r within %d s; output:\n%s"
                             % (pattern, seconds, "\n".join(self.lines)[-4000:]))

    def shown(self, template, seconds=20):
        """Waits until the window is shown (and its control list printed)."""
        return self.expect(r'^\[show %s ' % template, seconds)

    def send(self, *commands):
        for command in commands:
            self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def finish(self, seconds=20):
        """Ends the input (any modal window left is closed for the program),
        waits for the program to end and returns the whole run."""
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
        return wizard.Run(self.proc.returncode, self.output() + "\n")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(5)
        self.reader.join(5)
        for stream in (self.proc.stdin, self.proc.stdout):
            try:
                stream.close()
            except (BrokenPipeError, ValueError):
                pass
