"""What the Wine path tests share: one Wine host (namespaces, display,
prefix) for every run of a test class, so that Wine starts once per class;
copies of the .exe files that carry a test image; the simulated device and
the program of one run, ended after it; a report of a failed run; and the
pictures of the windows for docs/screens.

VEK_SCREENS=<folder>: every window a run names is also kept there as
<name>.png, cropped to the window (tools/screens.sh sets it).
"""
import functools
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import winehost  # noqa: E402
import wizard  # noqa: E402
from winehost import DEVICE_ADDRESS, PC_ADDRESS  # noqa: E402,F401

BUILD = winehost.BUILD
SOURCE = os.environ.get("VEK_SOURCE", os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))
SCREENS = os.environ.get("VEK_SCREENS")

ERROR = "VEK Firwmare Upgrade Error"
USER_ABORT = (ERROR, "Upgrade Failed: User Abort")
LABEL = "VEK@" + DEVICE_ADDRESS

# Magic texts of the model tables: the model decides the restart wait (the
# shortest, about 50 s in rescuewiz and 35 s in flashwiz, for the VEK-4700),
# the IP-entry template (phones) and the success dialog (wide for VEK7x7g).
VEK4700 = "vek4700 test image"
PHONE = "morvik1 test image"
VEK7X7G = "SmOrVi7 test image"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def image_version(image):
    return image[92:image.index(b"\0", 92)].decode("latin-1")


delivered = wizard.delivered


def make_image(path, magic, version, size, seed):
    """A generated firmware image's bytes."""
    return read(wizard.make_image(path, magic, version, size, seed))


exe_with_image = wizard.program_with_image


def reported(test):
    """A test method whose failure prints what the run leaves to look at."""
    @functools.wraps(test)
    def run(self, *args, **kwargs):
        try:
            return test(self, *args, **kwargs)
        except BaseException:
            self.report_failure()
            raise
    return run


class WineSuite(unittest.TestCase):
    """One Wine host for the class; one program and one device a test."""
    PROGRAM = None          # "rescuewiz" or "flashwiz"
    host = None
    failed = False

    @classmethod
    def setUpClass(cls):
        missing = winehost.missing_tools()
        if missing:
            raise unittest.SkipTest("Wine tests need %s installed" % ", ".join(missing))
        if os.geteuid() != 0:
            raise unittest.SkipTest("Wine tests need root for their network namespaces")
        for f in ("windows/%s.exe" % cls.PROGRAM, "windows/windriver.exe", "vekdevice", "vekimage",
                  "gen/%s_firmware.bin" % cls.PROGRAM):
            if not os.path.exists(os.path.join(BUILD, f)):
                raise AssertionError("%s not built in %s" % (f, BUILD))
        cls.started = time.monotonic()
        cls.host = winehost.WineHost(BUILD)
        try:
            cls.host.start()
        except BaseException:
            cls.host.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.host.close()
        if not cls.failed:
            cls.host.remove_files()
        sys.stderr.write("%s: Wine runs took %.0f s\n" % (cls.__name__, time.monotonic() - cls.started))

    def setUp(self):
        self.device = None
        self.wizard = None
        self.driver = None
        self.addCleanup(self.end_run)

    def end_run(self):
        """Ends this run's driver, program and device: the next run of the
        test (a case of its table) starts afresh in the same prefix."""
        if self.driver:
            self.driver.close()
        for proc in (self.wizard, self.device):
            if proc is not None:
                self.host.stop_device(proc)
        self.device = self.wizard = self.driver = None

    # ---- a run ----
    def embedded_image(self):
        return read(os.path.join(BUILD, "gen", "%s_firmware.bin" % self.PROGRAM))

    def program(self, magic=None, version="9.8.7(w)", exe=None):
        """A copy of the .exe (or of exe) in the host's folder, carrying a
        test image of the model named by magic (None: the image as built);
        (path, image)."""
        exe = exe or os.path.join(BUILD, "windows", "%s.exe" % self.PROGRAM)
        embedded = os.path.join(BUILD, "gen", "%s_firmware.bin" % self.PROGRAM)
        path = os.path.join(self.host.tmp, "%s-%s.exe" % (self.PROGRAM, self._testMethodName[5:30]))
        if magic is None:
            with open(path, "wb") as f:
                f.write(read(exe))
            return path, read(embedded)
        image = make_image(os.path.join(self.host.tmp, "image.bin"), magic, version,
                           os.path.getsize(embedded), 4700)
        exe_with_image(exe, embedded, image, path)
        return path, image

    def start_device(self, *options):
        self.host.device_log = os.path.join(self.host.tmp, "%s.device.log" % self._testMethodName)
        self.device = self.host.start_device(*options)

    def wait_control(self, title, control, seconds=10):
        """Until the window with this title has the control: the next screen
        when two share their title."""
        deadline = time.monotonic() + seconds
        while True:
            try:
                return self.driver.text(title, control)
            except winehost.HostError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

    def start_program(self, exe):
        self.wizard = self.host.wine_process([exe])
        self.driver = self.host.driver()
        return self.driver

    def device_log(self):
        return self.host.read_device_log()

    def expect_box(self, want, seconds=30):
        """Waits for the message box, checks it, presses its OK and waits
        for the program to end with code 0."""
        self.assertEqual(want, self.driver.box(seconds))
        self.shot_box(want[1])
        self.driver.press(want[0], 1)
        self.expect_exit()

    def expect_exit(self):
        self.assertEqual(0, self.wizard.wait(timeout=20), "%s exit code" % self.PROGRAM)

    # ---- pictures ----
    def shot(self, name, title):
        """With VEK_SCREENS: a picture of the window with this title."""
        if not SCREENS:
            return
        time.sleep(0.4)     # its last repaint
        os.makedirs(SCREENS, exist_ok=True)
        self.host.window_picture(self.driver.rect(title), os.path.join(SCREENS, name + ".png"))

    def shot_box(self, text):
        """A message box, named after its text less the "Upgrade Failed:" part
        (and less filler words, for short names)."""
        words = re.sub(r"[^a-z0-9]+", "-", text.split(": ")[-1].lower()).strip("-")
        words = "-".join(w for w in words.split("-") if w not in ("the", "specified"))
        self.shot("%s-box-%s" % (self.PROGRAM, words[:40].rstrip("-")), self.driver.box(1)[0])

    # ---- a failed run ----
    def report_failure(self):
        type(self).failed = True
        winehost.write_failure_report(self.host, self.driver, self.wizard, self.PROGRAM,
                                      "failure-" + self._testMethodName)
