#!/usr/bin/env python3
"""The clipboard between two quor-oru processes on two Xvfb displays.

The sharer runs on display A, the viewer on display B, connected as in
session_two_displays_test.py. xclip is the application on each side: it
copies text, HTML and a PNG to the CLIPBOARD selection of one display and
reads each type back from the other display, where quor-oru owns the
selection with the peer's formats and fetches the bytes only when xclip
asks. Both ways: A to B, then B to A. PRIMARY is left alone: a selection
made there never reaches the other side.

Every wait has a deadline; every process is ended by its PID.

Usage: clipboard_two_displays_test.py QUOR_ORU
"""
import os
import shutil
import struct
import subprocess
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_instance_test  # noqa: E402
import session_two_displays_test as two  # noqa: E402

WAIT = two.WAIT
TEXT = "Copied on one side, pasted on the other: \u00e4\u00f6\u00fc \u20ac".encode()
HTML = b"<html><body><p>Some <b>bold</b> text</p></body></html>"


def png(width, height, colour):
    """A small RGB PNG of one colour, written by hand."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    row = b"\x00" + bytes(colour) * width
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


class ClipboardBetweenTwoDisplays(two.TwoDisplays):
    def setUp(self):
        if not shutil.which("xclip"):
            self.skipTest("xclip is not installed")
        super().setUp()

    def copy(self, display_name, mime, data, selection="clipboard"):
        """xclip owns the selection of the display with one type until
        another client takes it over; ended by its PID at the end."""
        proc = subprocess.Popen(
            ["xclip", "-quiet", "-selection", selection, "-t", mime, "-i"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env={**os.environ, "DISPLAY": display_name})
        self.cleanups.append(lambda: self.end(proc))
        proc.stdin.write(data)
        proc.stdin.close()
        return proc

    @staticmethod
    def end(proc):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(5 * app_instance_test.SLOWDOWN)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def paste(self, display_name, mime, selection="clipboard"):
        """What xclip reads for the type, or None when the owner has no such
        type (or does not answer in time)."""
        try:
            got = subprocess.run(["xclip", "-selection", selection, "-o", "-t", mime],
                                 capture_output=True, timeout=WAIT,
                                 env={**os.environ, "DISPLAY": display_name})
        except subprocess.TimeoutExpired:
            return None
        return got.stdout if got.returncode == 0 else None

    def crosses(self, source, target, mime, data, logs):
        """data copied on source with the type reads back on target."""
        self.copy(source, mime, data)
        seen = {}

        def arrived():
            seen["got"] = self.paste(target, mime)
            return seen["got"] == data
        self.expect(f"{mime} copied on {source} read on {target}", arrived,
                    detail=lambda: f"read: {seen.get('got')!r:.200}\n" +
                    "".join(log.text() for log in logs))

    def test_text_html_and_png_both_ways(self):
        port = two.free_port()
        sharer = self.start_sharer(port)
        viewer, _ = self.start_viewer(port, sharer)
        logs = (viewer, sharer)
        image_a = png(7, 5, (0x20, 0xC0, 0x40))
        image_b = png(9, 3, (0xE0, 0x20, 0x20))

        # A to B, then B to A: each copy replaces the other side's offer.
        for source, target, image in ((self.a.name, self.b.name, image_a),
                                      (self.b.name, self.a.name, image_b)):
            self.crosses(source, target, "text/plain", TEXT, logs)
            self.crosses(source, target, "text/html", HTML, logs)
            self.crosses(source, target, "image/png", image, logs)
            # The types of the last copy only.
            targets = self.paste(target, "TARGETS") or b""
            self.assertIn(b"image/png", targets)
            self.assertNotIn(b"text/html", targets)

        # PRIMARY is neither announced nor written.
        self.copy(self.b.name, "text/plain", b"primary only", selection="primary")
        self.crosses(self.b.name, self.a.name, "text/plain", b"after primary", logs)
        self.assertNotEqual(self.paste(self.a.name, "text/plain", selection="primary"),
                            b"primary only")

        self.assertEqual(viewer.stop(), 0, viewer.text())
        self.assertEqual(sharer.stop(), 0, sharer.text())


if __name__ == "__main__":
    two.APP = app_instance_test.APP = sys.argv.pop(1)
    unittest.main(defaultTest="ClipboardBetweenTwoDisplays")
