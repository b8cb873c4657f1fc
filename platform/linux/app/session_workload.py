#!/usr/bin/env python3
"""A scripted screen workload for the two-display session benchmark.

It covers the whole screen of DISPLAY with one window and follows the
commands it reads from stdin, one a line:

- "idle": draws nothing;
- "scroll": a document of coloured text lines scrolls up by SCROLL_STEP
  pixels 30 times a second (a frame late by more than a period is skipped,
  not caught up);
- "type": the window has the input focus; each key press draws one glyph
  at the text cursor, as an editor echoes it;
- "quit": ends the program.

Every drawn frame also paints two codes in the top left corner that the
benchmark reads back on the viewer's display: the frame's time (24 bits of
CLOCK_MONOTONIC in milliseconds) and the number of key presses seen (16
bits), each followed by its complement so that a half-drawn or blurred code
is recognised and dropped; CodeReader reads them back from another display
(the viewer's) where the screen shows with its top left corner at (left,
top). The window starts all GREEN (the colour the two-display harness
looks for).

Usage: session_workload.py (with DISPLAY set)
"""
import os
import select
import subprocess
import sys
import time

from Xlib import X, display

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_instance_test import SLOWDOWN  # noqa: E402

GREEN = 0x20C040
BLOCK = 12          # pixels per bit of a code
ORIGIN = (16, 16)   # the codes' top left corner
TIME_BITS = 24
KEY_BITS = 16
SCROLL_STEP = 6
LINE_HEIGHT = 18
PERIOD = 1.0 / 30
COLOURS = (0x202020, 0x1040A0, 0xA02020, 0x207020, 0x805010, 0x600080)
WORDS = ("lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit",
         "sed", "do", "eiusmod", "tempor", "incididunt", "ut", "labore", "et", "dolore",
         "magna", "aliqua", "quor", "oru", "remote", "screen", "frame", "update")


def now_ms():
    return int(time.monotonic() * 1000)


def code_rows(value, bits):
    """The bits of value then of its complement, most significant first."""
    mask = (1 << bits) - 1
    value &= mask
    return [(value >> (bits - 1 - i)) & 1 for i in range(bits)], \
        [((~value & mask) >> (bits - 1 - i)) & 1 for i in range(bits)]


class CodeReader:
    """The workload's codes as B shows them."""

    def __init__(self, name, left, top):
        self.d = display.Display(name)
        self.root = self.d.screen().root
        self.x = left + ORIGIN[0]
        self.y = top + ORIGIN[1]
        self.width = TIME_BITS * BLOCK
        self.height = 4 * BLOCK

    def row(self, data, r, bits):
        value = 0
        y = r * BLOCK + BLOCK // 2
        for i in range(bits):
            x = i * BLOCK + BLOCK // 2
            p = (y * self.width + x) * 4
            value = (value << 1) | (1 if data[p] + data[p + 1] + data[p + 2] > 384 else 0)
        return value

    def read(self):
        """(frame time or None, key count or None)."""
        data = self.root.get_image(self.x, self.y, self.width, self.height, X.ZPixmap,
                                   0xFFFFFFFF).data
        codes = []
        for r, bits in ((0, TIME_BITS), (2, KEY_BITS)):
            value, check = self.row(data, r, bits), self.row(data, r + 1, bits)
            codes.append(value if value ^ check == (1 << bits) - 1 else None)
        return tuple(codes)

    def frames(self, seconds, poll=0.005):
        """The frame times first seen within seconds, in the order seen:
        (when seen, in milliseconds of CLOCK_MONOTONIC; age in
        milliseconds)."""
        seen, frames = set(), []
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            code, _ = self.read()
            if code is not None and code not in seen:
                seen.add(code)
                frames.append((now_ms(), age_ms(code)))
            time.sleep(poll)
        return frames

    def frame_ages(self, seconds, poll=0.005):
        """The ages in milliseconds of the frame times first seen within
        seconds, in the order seen."""
        return [age for _, age in self.frames(seconds, poll)]


class Driver:
    """This program as a child on the display called name, taking commands;
    stop() ends it (by its PID when it does not quit)."""

    def __init__(self, name):
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__)],
                                     env={**os.environ, "DISPLAY": name},
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def command(self, word, timeout=20.0 * SLOWDOWN):
        """Sends a command; True once the workload has carried it out."""
        self.proc.stdin.write(word + "\n")
        self.proc.stdin.flush()
        readable, _, _ = select.select([self.proc.stdout], [], [], timeout)
        return bool(readable) and self.proc.stdout.readline().strip() == "ok"

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.flush()
            except BrokenPipeError:
                pass
            try:
                self.proc.wait(5 * SLOWDOWN)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def age_ms(code):
    """How old a frame time read back is, in milliseconds."""
    return (now_ms() - code) % (1 << TIME_BITS)


class Workload:
    def __init__(self):
        self.d = display.Display()
        screen = self.d.screen()
        self.width, self.height = screen.width_in_pixels, screen.height_in_pixels
        self.window = screen.root.create_window(
            0, 0, self.width, self.height, 0, screen.root_depth, X.InputOutput,
            X.CopyFromParent, background_pixel=GREEN, override_redirect=True,
            event_mask=X.KeyPressMask | X.ExposureMask)
        self.window.map()
        self.font = self.d.open_font("fixed")
        self.gc = self.window.create_gc(foreground=0, background=0xFFFFFF, font=self.font)
        self.black = self.window.create_gc(foreground=0)
        self.white = self.window.create_gc(foreground=0xFFFFFF)
        self.paper = self.window.create_gc(foreground=0xF4F4EC)
        self.d.sync()
        self.keys = 0
        self.line = 0
        self.cursor = [40, 120]
        self.mode = "idle"
        self.next_frame = 0.0

    def draw_codes(self):
        rows = code_rows(now_ms(), TIME_BITS) + code_rows(self.keys, KEY_BITS)
        x0, y0 = ORIGIN
        for r, row in enumerate(rows):
            for i, bit in enumerate(row):
                self.window.fill_rectangle(self.white if bit else self.black,
                                           x0 + i * BLOCK, y0 + r * BLOCK, BLOCK, BLOCK)

    def text_line(self, y):
        words = [WORDS[(self.line * 7 + i * 3) % len(WORDS)] for i in range(14)]
        self.gc.change(foreground=COLOURS[self.line % len(COLOURS)])
        self.window.image_text(self.gc, 40, y, " ".join(words).encode())
        self.window.fill_rectangle(self.gc, self.width - 300, y - 12,
                                   60 + (self.line * 37) % 200, 12)
        self.line += 1

    def start_scroll(self):
        self.window.fill_rectangle(self.paper, 0, 0, self.width, self.height)
        for y in range(LINE_HEIGHT, self.height, LINE_HEIGHT):
            self.text_line(y)
        self.scrolled = 0

    def scroll_frame(self):
        self.window.copy_area(self.gc, self.window, 0, SCROLL_STEP, self.width,
                              self.height - SCROLL_STEP, 0, 0)
        self.window.fill_rectangle(self.paper, 0, self.height - SCROLL_STEP, self.width,
                                   SCROLL_STEP)
        self.scrolled += SCROLL_STEP
        if self.scrolled >= LINE_HEIGHT:
            self.scrolled = 0
            self.window.fill_rectangle(self.paper, 0, self.height - LINE_HEIGHT, self.width,
                                       LINE_HEIGHT)
            self.text_line(self.height - 4)
        self.draw_codes()
        self.d.flush()

    def start_type(self):
        self.window.fill_rectangle(self.paper, 0, 0, self.width, self.height)
        self.window.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.draw_codes()
        self.d.sync()

    def key(self):
        self.keys += 1
        self.gc.change(foreground=0x101010)
        self.window.image_text(self.gc, self.cursor[0], self.cursor[1],
                               chr(ord("a") + self.keys % 26).encode())
        self.cursor[0] += 8
        if self.cursor[0] > self.width - 60:
            self.cursor = [40, self.cursor[1] + LINE_HEIGHT]
        self.draw_codes()
        self.d.flush()

    def command(self, line):
        self.mode = line
        if line == "scroll":
            self.start_scroll()
            self.next_frame = time.monotonic()
        elif line == "type":
            self.start_type()
        self.d.sync()
        print("ok", flush=True)

    def run(self):
        stdin = sys.stdin.fileno()
        xfd = self.d.fileno()
        while True:
            timeout = None
            if self.mode == "scroll":
                timeout = max(0.0, self.next_frame - time.monotonic())
            readable, _, _ = select.select([stdin, xfd], [], [], timeout)
            if stdin in readable:
                line = os.read(stdin, 64).decode().strip()
                if not line or "quit" in line:
                    return
                self.command(line.split()[-1])
            while self.d.pending_events():
                event = self.d.next_event()
                if event.type == X.KeyPress and self.mode == "type":
                    self.key()
            if self.mode == "scroll" and time.monotonic() >= self.next_frame:
                self.scroll_frame()
                self.next_frame += PERIOD
                if self.next_frame < time.monotonic():
                    self.next_frame = time.monotonic() + PERIOD


if __name__ == "__main__":
    Workload().run()
