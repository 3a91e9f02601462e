"""A short soak: ten upgrades in a row against one simulator, each with the
exact image, the simulator's descriptors and memory no higher at the end.
tools/reliability.sh soak runs the hundred."""
import unittest

import reliability
import wizard

wizard.isolate()

RUNS = 10


class Soak(unittest.TestCase):
    def test_back_to_back_upgrades_are_exact_and_the_simulator_does_not_grow(self):
        s = reliability.soak(RUNS, report=lambda line: print(line, flush=True))
        print(reliability.table_row(s, "tools/reliability.sh soak --runs %d" % RUNS))
        self.assertEqual(([], RUNS), (s["bad"], s["exact"]), s["failed"])
        self.assertEqual("", reliability.soak_held(s))


if __name__ == "__main__":
    unittest.main()
