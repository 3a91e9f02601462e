"""The bounded matrix of reliability.py, for every test run: two whole
upgrades at each loss rate (5%, 10%, 30% each way), one under each fault of
the relay (duplicates, reordering, a held-back frame) and one recovery at 10%
loss, all side by side. tools/reliability.sh links runs the whole matrix."""
import unittest

import reliability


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
