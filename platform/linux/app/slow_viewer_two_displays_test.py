#!/usr/bin/env python3
"""A viewer that cannot keep up: the picture it shows stays recent.

The two-display harness of session_two_displays_test.py runs the sharer on
display A and the viewer on display B; the viewer's every decode is made
DELAY_MS slower (ORU_TEST_DECODE_DELAY_MS, which quor-oru-test reads), so it
can show only a few frames a second while session_workload.py scrolls a
document on A at 30 frames a second. The frame times that the workload
draws into each frame are read back from B. After the first seconds:

- every frame B shows is younger than MAX_AGE_MS plus the time B waited for
  it since the frame before (a generous bound: a sharer that queued its
  frames behind a slow viewer shows them many seconds old, and older the
  longer the session runs; a stall of the loaded machine delays a frame
  and its arrival alike, and only that is forgiven);
- the lag of the frames (that age less that wait) does not grow over the
  measured span: the median of its last third exceeds that of its first
  third by at most GROWTH_MS;
- B goes on showing new frames, at least one a second.

The bounds, like every wait, are ORU_TEST_SLOWDOWN times longer where the
build or machine is slower.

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
SLOWDOWN = app_instance_test.SLOWDOWN
WARM_UP_S = 6.0 * SLOWDOWN
MEASURE_S = 8.0
MAX_AGE_MS = 3000 * SLOWDOWN
GROWTH_MS = 500 * SLOWDOWN


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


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

        frames = reader.frames(WARM_UP_S + MEASURE_S)
        start = frames[0][0] + WARM_UP_S * 1000 if frames else 0
        # (age, how long B waited for the frame since the one before).
        measured = [(age, seen - frames[i - 1][0]) for i, (seen, age) in enumerate(frames)
                    if i and seen >= start]
        shown = f"frames on B (age, wait) in ms: {measured}"
        self.assertGreaterEqual(len(measured), MEASURE_S, "B hardly changed: " + shown +
                                "\n" + viewer.text())
        self.assertLessEqual(max(age - wait for age, wait in measured), MAX_AGE_MS, shown)
        lags = [age - wait for age, wait in measured]
        third = len(lags) // 3
        self.assertLessEqual(median(lags[-third:]), median(lags[:third]) + GROWTH_MS,
                             "frame ages on B grow: " + shown)
        self.assertTrue(work.command("idle"))
        self.assertEqual(viewer.stop(), 0, viewer.text())
        self.assertEqual(sharer.stop(), 0, sharer.text())


if __name__ == "__main__":
    two.APP = app_instance_test.APP = sys.argv.pop(1)
    unittest.main()
