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
            # (why, returncode, output, device log, hung, verdict)
            ("success with the exact image", 0, SUCCESS, DONE, False, "exact"),
            ("success, another image", 0, SUCCESS, DONE.replace("ab", "cd"), False, "bad"),
            ("success, a short image", 0, SUCCESS, DONE.replace(str(SIZE), "1076279"), False, "bad"),
            ("success, nothing received", 0, SUCCESS, "", False, "bad"),
            ("success, the image twice", 0, SUCCESS, DONE + DONE, False, "bad"),
            ("success showing the old version", 0, SUCCESS.replace("2.0.13(GW)", "1.0.0"), DONE, False, "bad"),
            ("success, but a block went before its ACK", 0, SUCCESS, "tftp fault early-data block=7\n" + DONE,
             False, "bad"),
            ("a named failure", 0, box("Upgrade Failed: TFTP time out"), "", False, "failed"),
            ("a named failure after the image was in", 0,
             box("Upgrade Failed: VEK not responding after firmware upload"), DONE, False, "failed"),
            ("another message", 0, box("Upgrade Failed: User Abort"), "", False, "bad"),
            ("a named text under another caption", 0, box("Upgrade Failed: TFTP time out", "Error"), "", False,
             "bad"),
            ("success and a message", 0, SUCCESS + box("Upgrade Failed: TFTP time out"), DONE, False, "bad"),
            ("another exit code", 1, SUCCESS, DONE, False, "bad"),
            ("no end in time", -1, "[show 110 \"Uploading\"]\n", "", True, "bad"),
        ]
        for why, code, out, log, hung, verdict in cases:
            with self.subTest(why):
                got, _ = reliability.judge(wizard.Run(code, out), hung, log, (SIZE, SHA))
                self.assertEqual(verdict, got)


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
