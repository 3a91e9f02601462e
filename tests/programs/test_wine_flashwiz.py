"""flashwiz.exe under Wine against the simulated device in a second network
namespace: one stage to success, a two-stage build (transition, then
target, on one port, the version checked after each), a version that does
not match, a device that cannot be reached, Cancel while waiting for the
device's request, and the phone's IP-entry screen.

The runs carry VEK-4700 test images: the shortest restart wait, about 35 s.
The two-stage flashwiz.exe is built here from the sources, in the build
folder (wine-two-stage), with its two images.
"""
import os
import subprocess
import unittest

import wizard
from winesuite import (BUILD, DEVICE_ADDRESS, ERROR, LABEL, PC_ADDRESS, PHONE, SOURCE, VEK4700, WineSuite,
                       delivered, make_image, read, reported)

WAITING = "Waiting For Firmware Download Request From VEK"
SUCCESS = LABEL + " Upgrade Successful!"
RESTART_WAIT_S = 35
TRANSITION_VERSION = "8.0.0(t)"
TARGET_VERSION = "9.8.7(w)"
TWO_STAGE_IMAGE_SIZE = 300000


def cmake(*args):
    done = subprocess.run(["cmake"] + list(args), capture_output=True, text=True, timeout=900)
    if done.returncode != 0:
        raise AssertionError("cmake %s failed:\n%s%s" % (" ".join(args), done.stdout[-3000:], done.stderr[-3000:]))


def build_two_stage(folder):
    """flashwiz.exe starting in the transition stage, with a transition and
    a target image of the VEK-4700; (exe, transition image, target image).
    The Linux configuration compiles the resources; the Windows one links."""
    os.makedirs(folder, exist_ok=True)
    images = {}
    for name, magic, version, seed in (("transition", "vek4700 transition", TRANSITION_VERSION, 1),
                                       ("target", VEK4700, TARGET_VERSION, 2)):
        path = os.path.join(folder, name + ".bin")
        fresh = path + ".new"
        images[name] = make_image(fresh, magic, version, TWO_STAGE_IMAGE_SIZE, seed)
        # the same bytes keep the file's time: nothing is rebuilt
        if os.path.exists(path) and read(path) == images[name]:
            os.remove(fresh)
        else:
            os.replace(fresh, path)
    linux, windows = os.path.join(folder, "linux"), os.path.join(folder, "windows")
    cmake("-S", SOURCE, "-B", linux, "-DVEK_WINDOWS=OFF", "-DVEK_TESTS=OFF", "-DFLASHWIZ_START_STAGE=0",
          "-DFLASHWIZ_TRANSITION_IMAGE=" + os.path.join(folder, "transition.bin"),
          "-DFLASHWIZ_IMAGE=" + os.path.join(folder, "target.bin"))
    cmake("--build", linux, "--target", "flashwiz_res_file", "-j2")
    cmake("-S", SOURCE, "-B", windows, "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(SOURCE, "cmake", "mingw-w64.cmake"),
          "-DVEK_GEN_DIR=" + os.path.join(linux, "gen"), "-DCMAKE_BUILD_TYPE=Release", "-DFLASHWIZ_START_STAGE=0")
    cmake("--build", windows, "--target", "flashwiz", "-j2")
    return os.path.join(windows, "flashwiz.exe"), images["transition"], images["target"]


def commands(log):
    """(port, file name) of each upgrade command the device accepted."""
    return wizard.upgrade_commands(log, PC_ADDRESS)


class FlashwizUnderWine(WineSuite):
    PROGRAM = "flashwiz"

    def to_confirm(self, model, version, picture=""):
        """Notice and IP entry, which share their title; the confirm title."""
        d = self.driver
        title = model + " Firmware Upgrade"
        d.wait(title, 60)
        if picture:
            self.shot(picture + "notice", title)
        d.press(title, 1)
        self.wait_control(title, 1000)
        self.assertEqual(PC_ADDRESS, d.text(title, 1017))
        self.assertEqual("Version " + version, d.text(title, 1015))
        d.setip(title, 1000, DEVICE_ADDRESS)
        if picture:
            self.shot(picture + "ip-entry", title)
        d.press(title, 1)
        return "Confirm Upgrade to Ver. " + version

    def serve_stage(self, stage, image):
        """One stage from its waiting window to the end of its restart wait:
        the whole image delivered."""
        d = self.driver
        d.wait(WAITING, 30)
        d.wait("Uploading %s Firmware to %s *" % (stage, LABEL), 30)
        updating = "Updating %s Firmware to %s" % (stage, LABEL)
        d.wait(updating, 60)
        self.assertIn(delivered(image), self.device_log())
        d.gone(updating, RESTART_WAIT_S + 20)

    @reported
    def test_one_stage_to_success(self):
        exe, image = self.program(VEK4700, TARGET_VERSION)
        self.start_device("--software-version", "1.0.0", "--restart-ms", "1500", "--upgrade-delay", "2000",
                          "--ack-delay-ms", "2", "--product", "VEK-4700", "--hardware-version", "2.1")
        d = self.start_program(exe)
        confirm = self.to_confirm("VEK-4700", TARGET_VERSION, "flashwiz-")
        d.wait(confirm, 30)
        self.assertNotIn("Note:", d.text(confirm, 1007))
        self.shot("flashwiz-confirm", confirm)
        d.key(confirm, "enter")
        d.wait(WAITING, 30)
        self.shot("flashwiz-waiting", WAITING)
        uploading = "Uploading Target Firmware to %s *" % LABEL
        d.wait(uploading, 30)
        self.shot("flashwiz-uploading", uploading)
        d.wait("Updating Target Firmware to " + LABEL, 60)
        self.shot("flashwiz-updating", "Updating Target Firmware to " + LABEL)
        d.wait(SUCCESS, RESTART_WAIT_S + 40)
        self.assertEqual(TARGET_VERSION, d.text(SUCCESS, 1004))
        self.shot("flashwiz-success", SUCCESS)
        d.press(SUCCESS, 1)
        self.expect_exit()
        log = self.device_log()
        accepted = commands(log)
        self.assertEqual(1, len(accepted), log)
        self.assertRegex(accepted[0][1], r"^/vek[0-9a-f]{1,4}\.bi1$")
        self.assertIn(delivered(image), log)

    @reported
    def test_two_stages_on_one_port(self):
        exe, transition, target = build_two_stage(os.path.join(BUILD, "wine-two-stage"))
        self.start_device("--software-version", "1.0.0", "--restart-ms", "1500")
        d = self.start_program(exe)
        confirm = self.to_confirm("VEK-4700", TARGET_VERSION)
        d.wait(confirm, 30)
        self.assertIn("is older than %s, this upgrade procedure" % TRANSITION_VERSION, d.text(confirm, 1007))
        self.shot("flashwiz-confirm-transition", confirm)
        d.press(confirm, 1)
        d.wait(WAITING, 30)
        self.assertTrue(d.text(WAITING, 1022).startswith("Firmware upload will begin"))
        self.serve_stage("Transition", transition)
        # the target stage's waiting window carries no text
        d.wait(WAITING, 60)
        self.assertEqual("", d.text(WAITING, 1022))
        self.serve_stage("Target", target)
        d.wait(SUCCESS, 60)
        self.assertEqual(TARGET_VERSION, d.text(SUCCESS, 1004))
        d.press(SUCCESS, 1)
        self.expect_exit()
        log = self.device_log()
        wizard.check_two_stage_commands(self, log, PC_ADDRESS)
        self.assertLess(log.index(delivered(transition)), log.index(delivered(target)))
        self.assertLess(log.index('device up version="%s"' % TRANSITION_VERSION),
                        log.index('device up version="%s"' % TARGET_VERSION))

    @reported
    def test_failures(self):
        exe, image = self.program(VEK4700, TARGET_VERSION)
        cases = [
            # (why, device options, whether the confirm screen is reached,
            #  the window whose Cancel is pressed, message)
            ("nobody listens on the web port", ["--web", "off"], False, None,
             "Upgrade Failed: No Response From VEK"),
            ("the device comes back with another version", ["--restart-ms", "1500", "--version-after",
                                                            "9.9.9(other)"], True, None,
             "Upgrade Failed: Version not matching"),
            ("Cancel while waiting for the request", ["--no-fetch"], True, WAITING,
             "Upgrade Failed: User Abort"),
        ]
        for why, options, confirms, cancel_in, message in cases:
            with self.subTest(why):
                self.start_device(*options)
                self.start_program(exe)
                confirm = self.to_confirm("VEK-4700", TARGET_VERSION)
                if confirms:
                    self.driver.wait(confirm, 30)
                    self.driver.press(confirm, 1)
                if cancel_in:
                    self.driver.wait(cancel_in, 30)
                    self.driver.press(cancel_in, 2)
                self.expect_box((ERROR, message), RESTART_WAIT_S + 60)
                if confirms and not cancel_in:
                    self.assertIn(delivered(image), self.device_log())
                self.end_run()

    @reported
    def test_phone_gets_its_own_ip_entry_screen(self):
        exe, _ = self.program(PHONE, TARGET_VERSION)
        d = self.start_program(exe)
        title = "VEK-610/620 Firmware Upgrade"
        d.wait(title, 60)
        d.press(title, 1)
        self.wait_control(title, 1000)
        self.assertIn("Setup Menu", d.text(title, 1008))
        self.shot("flashwiz-ip-entry-phone", title)
        d.press(title, 2)
        self.expect_exit()


if __name__ == "__main__":
    unittest.main()
