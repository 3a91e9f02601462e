"""The bounded matrix of reliability.py, for every test run: two whole
upgrades at each loss rate (5%, 10%, 30% each way), one under each fault of
the relay (duplicates, reordering, a held-back frame) and one recovery at 10%
loss, all side by side. tools/reliability.sh links runs the whole matrix.
First, the verdicts the matrix rests on, from made-up runs."""
import unittest

import reliability
import wizard

SIZE, SHA = 1076280, "ab" * 32
DONE = "tftp done bytes=%d sha256=%s\n" % (SIZE, SHA)
SUCCESS = '[show 111 "VEK@198.18.0.2 Upgrade Successful!"]\n  1004 EDIT "2.0.13(GW)" [readonly]\n'


def box(text, caption=reliability.CAPTION):
    return '[show 0 "%s"]\n[box "%s" "%s"]\n' % (caption, caption, text)


class Verdicts(unittest.TestCase):
    def test_only_the_exact_image_behind_the_success_dialog_or_a_named_failure_passes(self):
        cases = [
            # (why, returncode, output, device log, how the wait ended, verdict)
            ("success with the exact image", 0, SUCCESS, DONE, "ended", "exact"),
            ("success, another image", 0, SUCCESS, DONE.replace("ab", "cd"), "ended", "bad"),
            ("success, a short image", 0, SUCCESS, DONE.replace(str(SIZE), "1076279"), "ended", "bad"),
            ("success, nothing received", 0, SUCCESS, "", "ended", "bad"),
            ("success, the image twice", 0, SUCCESS, DONE + DONE, "ended", "bad"),
            ("success showing the old version", 0, SUCCESS.replace("2.0.13(GW)", "1.0.0"), DONE, "ended", "bad"),
            ("success, but a block went before its ACK", 0, SUCCESS, "tftp fault early-data block=7\n" + DONE,
             "ended", "bad"),
            ("a named failure", 1, box("Upgrade Failed: TFTP time out"), "", "ended", "failed"),
            ("a named failure that exits 0", 0, box("Upgrade Failed: TFTP time out"), "", "ended", "bad"),
            ("a named failure after the image was in", 1,
             box("Upgrade Failed: VEK not responding after firmware upload"), DONE, "ended", "failed"),
            ("another message", 2, box("Upgrade Failed: User Abort"), "", "ended", "bad"),
            ("a named text under another caption", 1, box("Upgrade Failed: TFTP time out", "Error"), "", "ended",
             "bad"),
            ("success and a message", 1, SUCCESS + box("Upgrade Failed: TFTP time out"), DONE, "ended", "bad"),
            ("another exit code", 1, SUCCESS, DONE, "ended", "bad"),
            ("no end in time", -1, "[show 110 \"Uploading\"]\n", "", "hung", "bad"),
            ("the command lost, then Cancel", 2, box("Upgrade Failed: User Abort"), "", "lost", "failed"),
            ("the command lost, yet an image went", 2, box("Upgrade Failed: User Abort"), DONE, "lost", "bad"),
            ("the command lost, then another message", 1, box("Upgrade Failed: TFTP time out"), "", "lost",
             "bad"),
        ]
        for why, code, out, log, end, verdict in cases:
            with self.subTest(why):
                got, _ = reliability.judge(wizard.Run(code, out), end, log, (SIZE, SHA))
                self.assertEqual(verdict, got)

    def test_a_command_is_lost_only_when_its_exchange_ended_and_the_device_never_read_it(self):
        waiting = '[show 105 "Connecting with VEK@198.18.0.2"]\n[show 114 "Waiting"]\n'
        upgrade = 'http request "GET /admin/upgrade?tftp://198.18.0.1:69/vek1a2b.bi1 HTTP/1.1"\n'
        status = 'http request "GET /admin/advanced HTTP/1.1"\nhttp response 200 bytes=432\n'
        cases = [
            # (why, wizard output, device log, lost)
            ("the exchange ended, no request read", waiting + "[close 105]\n",
             status + "http error incomplete-request bytes=0\n", True),
            ("the device read the command", waiting + "[close 105]\n", status + upgrade, False),
            ("the exchange still under way", waiting, status, False),
            ("the status query's window closed, before the waiting window",
             '[show 105 "Connecting"]\n[close 105]\n[show 103 "Confirm"]\n', status, False),
        ]
        for why, out, log, lost in cases:
            with self.subTest(why):
                self.assertEqual(lost, reliability.command_lost(log, out))


class LossyAndFaultyLinks(unittest.TestCase):
    def test_every_run_ends_with_the_exact_image_or_a_named_failure(self):
        plan = reliability.CI_RUNS
        summaries = reliability.run_matrix(plan, jobs=sum(plan.values()), report=lambda line: print(line, flush=True))
        print(reliability.HEADER)
        for s in summaries:
            print(reliability.table_row(s, "tools/reliability.sh links --cells %s --runs %d" % (s["cell"], s["runs"])))
        for s in summaries:
            with self.subTest(s["cell"]):
                self.assertEqual("", reliability.cell_held(s))


if __name__ == "__main__":
    unittest.main()
