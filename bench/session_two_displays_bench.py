#!/usr/bin/env python3
"""Our sharer and viewer on two Xvfb displays under a scripted workload.

The sharer (quor-oru) runs on display A of 1920 x 1080 and captures it; the
viewer (quor-oru) runs on display B, large enough to show A one to one, and
connects over loopback (TLS). A scripted workload drives A: idle,
then a document scrolling at 30 frames a second, then typing at 10 keys a
second (XTest key presses on A), all drawn by
platform/linux/app/session_workload.py. Every frame of the workload carries its
time and the count of keys it saw as a code in its top left corner; this
program reads that corner back from B's screen every few milliseconds:

- fps: distinct frame times seen on B per second of scrolling;
- frame age: B's clock when a frame time first shows minus that time;
- typing: from the key press sent to A until B shows its count;
- bytes/s: what the sharer's TCP socket sent (ss), per phase;
- CPU: user and system time of each quor-oru process (/proc), per phase,
  in percent of one core.

The two-display helpers of platform/linux/app/session_two_displays_test.py
start the displays and processes; every wait has a deadline and every
process is ended by its PID. Run it through bench/session_two_displays_bench.sh.

Usage: session_two_displays_bench.py QUOR_ORU [--codec default|jpeg|gfwx]
           [--label TEXT] [--scroll SECONDS] [--idle SECONDS] [--keys N]
           [--threads]
"""
import argparse
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "platform", "linux", "app"))
import app_instance_test  # noqa: E402
import session_two_displays_test as two  # noqa: E402
from Xlib import X, XK, display  # noqa: E402
from Xlib.ext import xtest  # noqa: E402
import session_workload as workload  # noqa: E402

CODECS = {"default": None, "jpeg": 2, "gfwx": 3}
CLK_TCK = os.sysconf("SC_CLK_TCK")
POLL = 0.003


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def thread_seconds(pid):
    """CPU seconds of each thread of a process by thread name (summed over
    threads of the same name)."""
    times = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        times[name] = times.get(name, 0) + (int(fields[11]) + int(fields[12])) / CLK_TCK
    return times


def sent_bytes(port):
    """Bytes the sockets bound to the sharer's port have sent."""
    out = subprocess.run(["ss", "-tinH", "state", "established", f"( sport = :{port} )"],
                         capture_output=True, text=True, timeout=10).stdout
    return sum(int(v) for v in re.findall(r"bytes_sent:(\d+)", out))


class Meter:
    """CPU of both processes and the sharer's sent bytes over a phase."""

    def __init__(self, sharer, viewer, port):
        self.pids = (sharer.proc.pid, viewer.proc.pid)
        self.port = port

    def start(self):
        self.t0 = time.monotonic()
        self.threads0 = [thread_seconds(p) for p in self.pids]
        self.cpu0 = [cpu_seconds(p) for p in self.pids]
        self.bytes0 = sent_bytes(self.port)

    def stop(self):
        elapsed = time.monotonic() - self.t0
        cpu = [(cpu_seconds(p) - c) * 100 / elapsed for p, c in zip(self.pids, self.cpu0)]
        threads = []
        for pid, before in zip(self.pids, self.threads0):
            after = thread_seconds(pid)
            busy = {n: (t - before.get(n, 0)) * 100 / elapsed for n, t in after.items()}
            threads.append(sorted(busy.items(), key=lambda item: -item[1])[:4])
        return {"threads": threads,"bytes_per_s": (sent_bytes(self.port) - self.bytes0) / elapsed,
                "sharer_cpu": cpu[0], "viewer_cpu": cpu[1]}


def percentile(values, q):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(round(q / 100 * (len(values) - 1))))]


class Bench(two.TwoDisplays):
    def runTest(self):  # unittest needs one; the phases run from main()
        pass


def run(args):
    two.SHARER_SIZE = (1920, 1080)
    two.VIEWER_SIZE = (2400, 1400)
    two.APP = app_instance_test.APP = args.app
    bench = Bench()
    bench.setUp()
    try:
        return phases(bench, args)
    finally:
        bench.tearDown()


def phases(bench, args):
    settings = {}
    if CODECS[args.codec] is not None:
        settings["PreferredCodecId"] = CODECS[args.codec]
    port = two.free_port()
    sharer = bench.start_sharer(port, settings)
    work = workload.Driver(bench.a.name)
    bench.cleanups.append(work.stop)

    def command(word):
        assert work.command(word), f"the workload did not take {word}"

    viewer, _ = bench.start_viewer(port, sharer, settings)
    left, top, _, _ = bench.screen_shown(viewer)
    reader = workload.CodeReader(bench.b.name, left, top)
    meter = Meter(sharer, viewer, port)
    result = {}

    # Idle: nothing changes on A.
    command("idle")
    time.sleep(3)
    meter.start()
    time.sleep(args.idle)
    idle = meter.stop()
    result["idle_bytes_per_s"] = idle["bytes_per_s"]
    result["idle_sharer_cpu"] = idle["sharer_cpu"]
    result["idle_viewer_cpu"] = idle["viewer_cpu"]
    result["idle_threads"] = idle["threads"]

    # Scrolling at 30 frames a second.
    command("scroll")
    reader.frame_ages(2, POLL)
    meter.start()
    ages = reader.frame_ages(args.scroll, POLL)
    motion = meter.stop()
    result.update(motion)
    result["motion_threads"] = result.pop("threads")
    result["fps"] = len(ages) / args.scroll
    result["age_p50"], result["age_p90"] = percentile(ages, 50), percentile(ages, 90)

    # Typing: XTest key presses on A, 10 a second.
    command("type")
    keys_display = display.Display(bench.a.name)
    keycode = keys_display.keysym_to_keycode(XK.string_to_keysym("a"))
    deadline = time.monotonic() + 5
    base = None
    while base is None and time.monotonic() < deadline:
        _, base = reader.read()
    assert base is not None, "the typing page does not show on B"
    sent, latencies, shown = {}, [], base
    start = time.monotonic()
    for i in range(args.keys):
        while time.monotonic() < start + i * 0.1:
            _, count = reader.read()
            now = time.monotonic()
            if count is not None and count > shown:
                for k in range(shown + 1, count + 1):
                    if k in sent:
                        latencies.append((now - sent.pop(k)) * 1000)
                shown = count
            time.sleep(POLL)
        sent[base + i + 1] = time.monotonic()
        xtest.fake_input(keys_display, X.KeyPress, keycode)
        xtest.fake_input(keys_display, X.KeyRelease, keycode)
        keys_display.sync()
    deadline = time.monotonic() + 2
    while sent and time.monotonic() < deadline:
        _, count = reader.read()
        if count is not None and count > shown:
            now = time.monotonic()
            for k in range(shown + 1, count + 1):
                if k in sent:
                    latencies.append((now - sent.pop(k)) * 1000)
            shown = count
        time.sleep(POLL)
    keys_display.close()
    result["typing_p50"] = percentile(latencies, 50)
    result["typing_p90"] = percentile(latencies, 90)
    result["keys_lost"] = len(sent)
    command("idle")
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    parser.add_argument("--codec", choices=sorted(CODECS), default="default")
    parser.add_argument("--label", default="")
    parser.add_argument("--idle", type=float, default=8.0)
    parser.add_argument("--scroll", type=float, default=12.0)
    parser.add_argument("--keys", type=int, default=60)
    parser.add_argument("--threads", action="store_true",
                        help="also print the busiest threads of each process, idle and in motion")
    args = parser.parse_args()
    r = run(args)
    label = args.label or args.codec
    print("| run | fps | frame age p50/p90 ms | bytes/s | sharer / viewer CPU % "
          "| typing p50/p90 ms | idle bytes/s | idle CPU % sharer / viewer |")
    print("|---|---|---|---|---|---|---|---|")
    print(f"| {label} | {r['fps']:.1f} | {r['age_p50']:.0f} / {r['age_p90']:.0f} "
          f"| {r['bytes_per_s'] / 1e6:.2f} MB | {r['sharer_cpu']:.0f} / {r['viewer_cpu']:.0f} "
          f"| {r['typing_p50']:.0f} / {r['typing_p90']:.0f} "
          f"| {r['idle_bytes_per_s']:.0f} | {r['idle_sharer_cpu']:.1f} / "
          f"{r['idle_viewer_cpu']:.1f} |")
    if args.threads:
        for phase in ("idle", "motion"):
            for who, threads in zip(("sharer", "viewer"), r[f"{phase}_threads"]):
                print(f"{phase} {who} threads (% of a core): " +
                      ", ".join(f"{name} {cpu:.1f}" for name, cpu in threads))
    if r["keys_lost"]:
        print(f"({r['keys_lost']} key presses never showed on the viewer)")


if __name__ == "__main__":
    main()
