#!/usr/bin/env python3
"""A viewer that cannot keep up: the picture it shows stays recent.

The two-display harness of session_two_displays_test.py runs the sharer on
display A and the viewer on display B; the viewer's every decode is made
DELAY_MS slower (ORU_TEST_DECODE_DELAY_MS, honoured by test builds), so it
can show only a few frames a second while session_workload.py scrolls a
document on A at 30 frames a second. The frame times that the workload
draws into each frame are read back from B: after the first seconds, every
frame B shows must be younger than MAX_AGE_MS (a generous bound: a sharer
that queued its frames behind a slow viewer shows them many seconds old,
and older the longer the session runs), the ages must not grow over the
measured span, and B must go on showing new frames.

Every wait has a deadline; every process is ended by its PID.

Usage: slow_viewer_two_displays_test.py QUOR_ORU
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_instance_test  # noqa: E402
import session_two_displays_test as two  # noqa: E402

try:
    import session_workload as workload  # noqa: E402
except ImportError:  # python3-xlib missing: the harness skips
    workload = None

DELAY_MS = 150
WARM_UP_S = 6.0
MEASURE_S = 8.0
MAX_AGE_MS = 3000 * app_instance_test.SLOWDOWN
GROWTH_MS = 500 * app_instance_test.SLOWDOWN


class SlowViewerBetweenTwoDisplays(two.TwoDisplays):
    def test_frame_age_stays_bounded(self):
        port = two.free_port()
        sharer = self.start_sharer(port)
        work = workload.Driver(self.a.name)
        self.cleanups.append(work.stop)
        viewer, _ = self.start_viewer(port, sharer,
                                      env={"ORU_TEST_DECODE_DELAY_MS": str(DELAY_MS)})
        left, top, _, _ = self.screen_shown(viewer)
        reader = workload.CodeReader(self.b.name, left, top)
        self.assertTrue(work.command("scroll"), "the workload did not start scrolling")

        reader.frame_ages(WARM_UP_S)
        ages = reader.frame_ages(MEASURE_S)
        self.assertGreaterEqual(len(ages), MEASURE_S, f"B hardly changed: {ages}\n" +
                                viewer.text())
        self.assertLessEqual(max(ages), MAX_AGE_MS, f"frame ages on B: {ages}")
        third = len(ages) // 3
        self.assertLessEqual(sum(ages[-third:]) / third, sum(ages[:third]) / third + GROWTH_MS,
                             f"frame ages on B grow: {ages}")
        self.assertTrue(work.command("idle"))
        self.assertEqual(viewer.stop(), 0, viewer.text())
        self.assertEqual(sharer.stop(), 0, sharer.text())


if __name__ == "__main__":
    two.APP = app_instance_test.APP = sys.argv.pop(1)
    unittest.main()
