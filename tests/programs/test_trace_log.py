"""The trace log for support: a whole upgrade with --trace writes the
diagnostics, the HTTP exchanges and a summary of the TFTP transfer, and
never the typed password nor the Digest response that would let one guess
it; VEK_TRACE asks for the same from a script; without either, the program
writes no file at all. A flood of refused requests is counted, not written
line by line, and a name sent to the listener cannot forge a line.
"""
import os
import re
import socket
import tempfile
import time
import unittest

import wizard

wizard.isolate()

PASSWORD = "Hush4321"
UPGRADE = [
    "wait 141", "press Upgrade Firmware",
    "wait 139", "press Continue",
    "wait 101", "type 1000 " + wizard.DEVICE_IP, "press OK",
    "wait 104", "type 1005 " + PASSWORD, "press OK",
    "wait 103", "press Upgrade",
    "wait 111 60", "press OK",
]


def files_under(*dirs):
    return [os.path.join(root, name) for d in dirs for root, _, names in os.walk(d) for name in names]


class TraceLog(unittest.TestCase):
    def test_upgrade_with_the_switch_logs_all_but_the_password(self):
        path = os.path.join(tempfile.mkdtemp(prefix="vektrace"), "for support.log")
        with wizard.Device("--password", PASSWORD, "--restart-ms", "500") as dev:
            run = wizard.run_wizard(UPGRADE, args=["--trace", path])
            device_log = dev.log()
            answers = [r for r in dev.raw_requests() if b"Authorization:" in r]
        self.assertEqual(0, run.returncode, run.out[-3000:])
        self.assertIn("tftp done bytes=1076280", device_log)
        with open(path, encoding="latin-1") as f:
            log = f.read()
        self.assertNotIn(PASSWORD, log)
        line = r"^ *\d+\.\d{3} +\d+ "
        wanted = [
            r"=== VEK wizard trace, opened \d{4}-\d\d-\d\d \d\d:\d\d:\d\d",
            line + r"Client IP = 7f000001$",                     # start-up
            line + r"\+\+\+ using 7f000001$",                    # the address screen
            line + r"HTTP 7f000001:\d+ to 7f000002:80$",         # the request runner
            # the exchanges: the challenge, the answer with its Authorization line, the status page
            r"  \| GET /\S* HTTP/1\.[01]$",
            r"  \| HTTP/1\.[01] 401",
            r'  \| Authorization: Digest username="admin",.*response="\(hidden\)"',
            r'  \| Authorization: Digest username="admin",.*cnonce="\(hidden\)"',
            r"  \| HTTP/1\.[01] 200",
            line + r"\+\+\+\+size 1076280, \d+, 2103$",
            line + r"Send block 1 \(512\)$",
            line + r"All blocks ack'd$",
            line + r"TFTP transfer of /vek[0-9a-f]+\.bi1 to 127\.0\.0\.2:\d+, "
                   r"(options answered with tsize and timeout|no options): uploaded, 1076280 of 1076280 bytes, "
                   r"2103 blocks, 0 resends, \d+ ms$",
        ]
        for pattern in wanted:
            with self.subTest(pattern=pattern):
                self.assertTrue(re.search(pattern, log, re.M), log[:3000])
        # what the device heard is not in the log (the short client nonce
        # only as itself: its digits may well stand elsewhere)
        self.assertTrue(answers)
        for request in answers:
            response = re.search(rb'[ ,]response="([0-9a-f]{32})"', request).group(1).decode()
            cnonce = re.search(rb'[ ,](cnonce="[^"]+")', request).group(1).decode()
            for secret in (response, cnonce):
                with self.subTest(secret=secret):
                    self.assertNotIn(secret, log)

    def test_the_environment_asks_for_the_log_and_nothing_asks_for_nothing(self):
        for asked in (True, False):
            with self.subTest(asked=asked):
                home = tempfile.mkdtemp(prefix="vekhome")
                work = tempfile.mkdtemp(prefix="vekcwd")
                path = os.path.join(tempfile.mkdtemp(prefix="vektrace"), "env.log")
                env = {"HOME": home, "TMPDIR": home}
                if asked:
                    env["VEK_TRACE"] = path
                # no input and no flags: the welcome screen needs an answer nobody gives
                run = wizard.run_wizard([], env=env, cwd=work)
                self.assertEqual(3, run.returncode, run.out)
                if asked:
                    with open(path, encoding="latin-1") as f:
                        self.assertRegex(f.read(), re.compile(r"^=== VEK wizard trace.*\n.* Client IP = 7f000001$",
                                                              re.M | re.S))
                else:
                    self.assertFalse(os.path.exists(path))
                self.assertEqual([], files_under(home, work))


QUERY_AND_UPGRADE = UPGRADE[:7] + ["wait 103", "press Upgrade"]   # a device without a password


def listener_port(dev):
    """The TFTP port the upgrade command named, once the device has it."""
    dev.wait_log(r"^upgrade accepted to=", 30)
    return int(re.search(r"^upgrade accepted to=127\.0\.0\.1:(\d+) ", dev.log(), re.M).group(1))


def read_request(name):
    return b"\0\1" + name + b"\0octet\0"


class RefusedRequests(unittest.TestCase):
    FORGED = b"/x\r\n    0.001 12345 +++ TFTP RRQ from 7f000002, forged"
    WRONG = b"/wrong.bi1"

    def test_a_flood_is_counted_and_a_name_cannot_forge_a_line(self):
        path = os.path.join(tempfile.mkdtemp(prefix="vektrace"), "flood.log")
        intruder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        intruder.bind(("127.0.0.3", 0))
        sent = 0
        try:
            with wizard.Device("--upgrade-delay", "3000", "--restart-ms", "300") as dev, \
                    wizard.LiveWizard(env={"VEK_TRACE": path}, clock_scale=20) as s:
                s.send(*QUERY_AND_UPGRADE)
                port = listener_port(dev)
                intruder.sendto(read_request(self.FORGED), ("127.0.0.1", port))
                deadline = time.monotonic() + 1.5      # bounded in time and in count
                while sent < 300000 and time.monotonic() < deadline:
                    intruder.sendto(read_request(self.WRONG), ("127.0.0.1", port))
                    sent += 1
                s.shown(111, 60)
                s.send("press OK")
                s.expect(r"^\[end ")
                run = s.finish()
                device_log = dev.log()
        finally:
            intruder.close()
        self.assertEqual(0, run.returncode, run.out[-3000:])
        self.assertIn("tftp done bytes=1076280", device_log)
        with open(path, encoding="latin-1") as f:
            log = f.read()
        bad = "+++ Bad TFTP RRQ filename %s" % self.WRONG.decode()
        written = len(re.findall(r"^ *\d+\.\d{3} +\d+ " + re.escape(bad) + "$", log, re.M))
        counted = sum(int(n) for n in re.findall(r"^ *\d+\.\d{3} +\d+ \.\.\. and (\d+) more like this since [\d.]+: "
                                                  r"\+\+\+ Bad TFTP RRQ filename %s$", log, re.M))
        self.assertGreater(written, 0, log[-3000:])
        self.assertGreater(counted, 10 * written, "%d written, %d sent" % (written, sent))
        self.assertLess(os.path.getsize(path), 256 * 1024, "%d written, %d counted, %d sent" % (written, counted, sent))

        escaped = self.FORGED.decode().replace("\r", "\\r").replace("\n", "\\n")
        self.assertRegex(log, re.compile(r"^ *\d+\.\d{3} +\d+ \+\+\+ Bad TFTP RRQ filename " + re.escape(escaped) + "$",
                                         re.M))
        self.assertNotRegex(log, re.compile(r"^    0\.001 12345 ", re.M))


if __name__ == "__main__":
    unittest.main()
