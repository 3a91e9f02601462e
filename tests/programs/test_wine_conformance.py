"""The platform conformance tests that use Win32 names only, built for Windows
(conformance_tests.exe) and run under Wine: what our Linux layer promises is
checked against a real implementation of the same calls.

The run gets a fresh prefix and an Xvfb display (the dialog tests need one:
without it every dialog call fails). As root it also gets its own network
namespace, whose one veth address lets the multicast test run; without root
it runs in this process's network, where the tests that would send beyond
loopback (a group datagram out of the adapter, a name lookup) are left out.
"""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import winehost  # noqa: E402

BUILD = winehost.BUILD
EXE = os.path.join(BUILD, "windows", "conformance_tests.exe")
GTEST_SOURCE = "/usr/src/googletest/googletest/src/gtest-all.cc"
RUN_LIMIT = 300  # seconds; the whole suite takes a few under Wine
# Where Wine and our layer part, each left out of the run with the reason;
# the tests stay as they are on Linux.
KNOWN_DIFFERENCES = {
    "Dialogs.IpAddressFieldTakesDottedText":
        "Wine's IP-address field keeps WM_SETTEXT as plain window text (not "
        "documented for the control; the programs only read it, a person types into it)",
    "Dialogs.ComboIndexPastTheListClearsTheSelection":
        "Wine keeps the old selection; documented: the selection is cleared",
    "Dialogs.MessageBoxEscapeAndCloseBoxGiveOk":
        "Wine returns IDCANCEL; documented: IDOK when the box has only OK",
}
BEYOND_LOOPBACK = ["Winsock.GroupMemberBoundToItsAddressGetsBothKinds",
                   "Winsock.UnknownHostIsNotFound"]


def summary(output):
    """(tests passed, names of failed tests, names of skipped tests) from
    GoogleTest's output; passed is None when the run did not get to its end."""
    passed = re.search(r"^\[  PASSED  \] (\d+) tests?\.", output, re.M)
    failed = re.findall(r"^\[  FAILED  \] (\S+\.\S+)", output, re.M)
    skipped = re.findall(r"^\[  SKIPPED \] (\S+\.\S+)", output, re.M)
    return (int(passed.group(1)) if passed else None,
            sorted(set(failed)), sorted(set(skipped)))


class Summary(unittest.TestCase):
    """The reading of the output that decides the Wine run."""

    def test_outcomes(self):
        cases = [
            ("[==========] 3 tests from 1 test suite ran. (5 ms total)\r\n"
             "[  PASSED  ] 3 tests.\r\n", (3, [], [])),
            ("[  PASSED  ] 1 test.\n", (1, [], [])),
            ("[  FAILED  ] Kernel.SleepLasts (3 ms)\n[  PASSED  ] 2 tests.\n"
             "[  FAILED  ] 1 test, listed below:\n[  FAILED  ] Kernel.SleepLasts\n",
             (2, ["Kernel.SleepLasts"], [])),
            ("[  SKIPPED ] Winsock.Multicast (0 ms)\n[  PASSED  ] 4 tests.\n"
             "[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] Winsock.Multicast\n",
             (4, [], ["Winsock.Multicast"])),
            ("[ RUN      ] Dialogs.CommonControls\nwine: Unhandled page fault\n", (None, [], [])),
        ]
        for output, want in cases:
            with self.subTest(output=output):
                self.assertEqual(want, summary(output))


class WineConformance(unittest.TestCase):
    def setUp(self):
        missing = winehost.missing_tools()
        if os.geteuid() != 0 and "ip" in missing:
            missing.remove("ip")  # no namespaces without root anyway
        if missing:
            self.skipTest("Wine run needs %s installed" % ", ".join(missing))
        if not os.path.exists(EXE) and not os.path.exists(GTEST_SOURCE):
            self.skipTest("no GoogleTest sources to build conformance_tests.exe with")
        self.assertTrue(os.path.exists(EXE), "conformance_tests.exe not built in %s" % BUILD)
        self.isolated = os.geteuid() == 0
        self.host = winehost.WineHost(BUILD, network=self.isolated)
        self.passed = False
        # Clean-ups run last-added first: the host is closed before its files
        # go, which a failed run keeps for a look.
        self.addCleanup(lambda: self.passed and self.host.remove_files())
        self.addCleanup(self.host.close)

    def test_all_pass_under_wine(self):
        self.host.start()
        left_out = sorted(KNOWN_DIFFERENCES)
        if not self.isolated:
            left_out += BEYOND_LOOPBACK
        for name in left_out:
            print("left out under Wine: %s (%s)" % (name, KNOWN_DIFFERENCES.get(
                name, "would send beyond loopback outside a namespace")), file=sys.stderr)
        args = [EXE, "--gtest_color=no", "--gtest_filter=-" + ":".join(left_out)]
        proc = self.host.wine_process(args)
        deadline = time.monotonic() + RUN_LIMIT
        while proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.2)
        finished = proc.poll() is not None
        output = self.host.program_output("conformance_tests.exe")
        where = "\n--- output (files kept in %s) ---\n%s" % (self.host.tmp, output)
        self.assertTrue(finished, "still running after %d s%s" % (RUN_LIMIT, where))

        passed, failed, skipped = summary(output)
        self.assertEqual([], failed, "failed under Wine" + where)
        self.assertIsNotNone(passed, "no summary: the run ended early (code %d)%s"
                             % (proc.returncode, where))
        self.assertGreater(passed, 0, where)
        # A skip here means the run lacked what it was given (a display, an
        # adapter address), so it counts against the run.
        self.assertEqual([], skipped, "skipped under Wine" + where)
        self.assertEqual(0, proc.returncode, where)
        self.passed = True


if __name__ == "__main__":
    unittest.main()
