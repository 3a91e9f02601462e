"""TFTP clients written elsewhere fetch the image from the wizard's server
byte for byte: the simulated device takes the upgrade command but leaves the
fetch to the client; the wizard then waits, re-queries the device and shows
success as after any upgrade. One wizard run per client.

The wizard re-queries whoever sent the read request, and these clients
cannot choose their source address, so here the device shares the PC's
address 127.0.0.1: the client's requests then come from the device's."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import wizard

wizard.isolate()

with open(os.path.join(wizard.BUILD, "gen", "rescuewiz_firmware.bin"), "rb") as _f:
    IMAGE = _f.read()


def curl(port, name, out):
    # curl takes the path after the host's slash, so the name's own slash is doubled
    return ["curl", "-sS", "--max-time", "60", "-o", out, "tftp://127.0.0.1:%d/%s" % (port, name)]


def atftp(port, name, out):
    return ["atftp", "-g", "-r", name, "-l", out, "127.0.0.1", str(port)]


def atftp_tsize(port, name, out):
    return ["atftp", "--option", "tsize", "-g", "-r", name, "-l", out, "127.0.0.1", str(port)]


def busybox(port, name, out):
    return ["busybox", "tftp", "-g", "-r", name, "-l", out, "127.0.0.1", str(port)]


def tftp_hpa(port, name, out):
    return ["tftp", "127.0.0.1", str(port), "-m", "binary", "-c", "get", name, out]


DEVICE_IP = wizard.PC_IP
UPGRADE = [
    "wait 141", "press Upgrade Firmware",
    "wait 139", "press Continue",
    "wait 101", "type 1000 " + DEVICE_IP, "press OK",
    "wait 103", "press Upgrade",
]

CLIENTS = [
    ("curl", curl),
    ("atftp, no options", atftp),
    ("atftp, tsize", atftp_tsize),
    ("busybox tftp", busybox),
    ("tftp-hpa, no options", tftp_hpa),
]


class RealClients(unittest.TestCase):
    def fetch_with(self, command):
        """Runs one upgrade whose image a client fetches; the client's result,
        the bytes it wrote and the wizard's run."""
        with tempfile.TemporaryDirectory(prefix="vektftp") as workdir, \
                wizard.Device("--no-fetch", address=DEVICE_IP) as dev, wizard.LiveWizard(clock_scale=200) as w:
            w.send(*UPGRADE)
            w.wait_line(r"^\[show 114 ", 30)
            dev.wait_log(r"^upgrade not-fetching ", 30)
            m = re.search(r"^upgrade not-fetching to=127\.0\.0\.1:(\d+) name=(/vek[0-9a-f]+\.bi1)$", dev.log(), re.M)
            out = os.path.join(workdir, "image.bin")
            client = subprocess.run(command(int(m.group(1)), m.group(2), out), stdin=subprocess.DEVNULL,
                                    capture_output=True, text=True, timeout=90)
            got = b""
            if os.path.exists(out):
                with open(out, "rb") as f:
                    got = f.read()
            w.wait_line(r"^\[show 111 ", 60)
            w.send("press OK")
            run = w.finish()
            log = dev.log()
        self.assertNotIn("tftp rrq", log)       # nobody but the client fetched
        return client, got, run

    def test_each_client_gets_the_exact_image(self):
        for name, command in CLIENTS:
            with self.subTest(name):
                if not shutil.which(command(69, "/x", "x")[0]):
                    self.skipTest("%s not installed (tools/setup.sh installs it)" % name)
                client, got, run = self.fetch_with(command)
                self.assertEqual(0, client.returncode, client.stdout + client.stderr)
                self.assertEqual(len(IMAGE), len(got))
                self.assertTrue(got == IMAGE, "the bytes differ")
                self.assertEqual(0, run.returncode)
                self.assertEqual([], run.boxes())
                self.assertEqual(["VEK@127.0.0.1 Upgrade Successful!"], run.titles(111))


if __name__ == "__main__":
    unittest.main()
