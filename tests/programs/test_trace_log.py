"""The trace log for support: a whole upgrade with --trace writes the
diagnostics, the HTTP exchanges and a summary of the TFTP transfer, and
never the typed password; VEK_TRACE asks for the same from a script;
without either, the program writes no file at all.
"""
import os
import re
import tempfile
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
            r'  \| Authorization: Digest username="admin",.*response="[0-9a-f]{32}"',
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

    def test_the_environment_asks_for_the_log_and_nothing_asks_for_nothing(self):
        for asked in (True, False):
            with self.subTest(asked=asked):
                home = tempfile.mkdtemp(prefix="vekhome")
                work = tempfile.mkdtemp(prefix="vekcwd")
                path = os.path.join(tempfile.mkdtemp(prefix="vektrace"), "env.log")
                env = {"HOME": home, "TMPDIR": home}
                if asked:
                    env["VEK_TRACE"] = path
                run = wizard.run_wizard([], env=env, cwd=work)  # input ends: the welcome screen closes
                self.assertEqual(0, run.returncode, run.out)
                if asked:
                    with open(path, encoding="latin-1") as f:
                        self.assertRegex(f.read(), re.compile(r"^=== VEK wizard trace.*\n.* Client IP = 7f000001$",
                                                              re.M | re.S))
                else:
                    self.assertFalse(os.path.exists(path))
                self.assertEqual([], files_under(home, work))


if __name__ == "__main__":
    unittest.main()
