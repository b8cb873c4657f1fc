#!/usr/bin/env python3
"""What the sharer's main window offers, read off its display as a user
reads it.

With two Xvfb displays as in session_two_displays_test.py, the text a user
sees is read from screenshots by an optical character reader (tesseract):

- with SourceHost 127.0.0.1 and a SourcePort other than the default, "Your
  ID" and its list offer "127.0.0.1:<port>" and nothing else, and a viewer
  that connects to what is shown reaches the sharer;
- with the test directory of brokered_two_displays_test.py, the directory's
  id shows in "Your ID" once the sharer has registered and an invitation
  can be copied; once the user unticks the directory in Options, the id
  leaves "Your ID" and its list, and Connection > Create Invitation...
  offers no link any more (nothing opens, nothing is copied).

Every wait has a deadline; every process is ended by its PID. Each step
of the user waits for its effect and is made again when lost
(session_two_displays_test.TwoDisplays.step).

Usage: main_window_two_displays_test.py QUOR_ORU
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_instance_test  # noqa: E402
import brokered_two_displays_test as brokered  # noqa: E402
import session_two_displays_test as two  # noqa: E402
import sharer_window_two_displays_test as sw  # noqa: E402
from app_instance_test import wait_for  # noqa: E402

WAIT = two.WAIT
# Screenshots are enlarged before they are read: the reader is made for
# print, not for 9-point screen fonts.
SCALE = 3
# More ids than a machine of the tests lists.
MAX_IDS = 6


def read_words(display_name, wid):
    """The words tesseract reads in a window: (text, x, y, width, height),
    each box in the display's coordinates."""
    x0, y0, _, _ = two.geometry(display_name, wid)
    with tempfile.TemporaryDirectory(prefix="ocr.") as folder:
        shot = os.path.join(folder, "shot.png")
        subprocess.run(["import", "-display", display_name, "-window", str(wid), "-resize",
                        f"{SCALE * 100}%", shot], capture_output=True, timeout=WAIT, check=True)
        # Sparse text (--psm 11): labels and fields lie anywhere.
        # One thread: its parallel threads only wait on each other on a
        # small busy machine.
        tsv = subprocess.run(["tesseract", shot, "-", "--psm", "11", "tsv"],
                             capture_output=True, timeout=WAIT, check=True,
                             env={**os.environ, "OMP_THREAD_LIMIT": "1"}).stdout.decode()
    words = []
    for line in tsv.splitlines()[1:]:
        cells = line.split("\t")
        if len(cells) == 12 and cells[11].strip():
            left, top, width, height = (int(v) // SCALE for v in cells[6:10])
            words.append((cells[11].strip(), x0 + left, y0 + top, width, height))
    return words


def read_text(display_name, wid):
    """A window's words, blank-separated, in reading order."""
    return " ".join(word[0] for word in read_words(display_name, wid))


def word_at(words, pattern):
    """The first word matching the regular expression, or None."""
    return next((w for w in words if re.fullmatch(pattern, w[0])), None)


class MainWindowSteps:
    """Steps on the sharer's main window; mixed into a TwoDisplays test."""

    def setUp(self):
        super().setUp()
        if not shutil.which("tesseract"):
            self.skipTest("tesseract is not installed")

    def main_wid(self):
        found = {}

        def shown():
            found["wid"] = sw.main_window(self.a.name)
            return found["wid"] is not None
        self.expect("the sharer's main window", shown)
        return found["wid"]

    def shown_id(self, wid):
        """What "Your ID" shows: the word read after its label."""
        words = read_words(self.a.name, wid)
        for i, word in enumerate(words[:-2]):
            if word[0] == "Your" and words[i + 1][0] == "ID":
                return words[i + 2][0]
        return None

    def offered_ids(self, wid):
        """Every id "Your ID" offers, in its order: the wheel turned over it
        (which chooses the item before or after without opening the list)
        to its first item, then item by item to its last, each read."""
        words = read_words(self.a.name, wid)
        label = word_at(words, "ID")
        self.assertIsNotNone(label, f"no \"Your ID\" label in {words}")
        x, y = label[1] + 200, label[2] + label[4] // 2
        two.xdotool(self.a.name, "windowraise", str(wid))
        two.xdotool(self.a.name, "mousemove", str(x), str(y))
        for _ in range(MAX_IDS):
            two.xdotool(self.a.name, "click", "4")
        # Read until two readings agree: the window has drawn the wheel's turns.
        ids = [self.shown_id(wid)]
        for _ in range(MAX_IDS):
            shown = self.shown_id(wid)
            if shown == ids[0]:
                break
            ids = [shown]
        for _ in range(MAX_IDS):
            two.xdotool(self.a.name, "click", "5")
            seen = {}

            def turned():
                seen["id"] = self.shown_id(wid)
                return seen["id"] != ids[-1]
            # The last item does not change: a short wait tells it.
            if not wait_for(turned, 2.0 * app_instance_test.SLOWDOWN):
                break
            ids.append(seen["id"])
        return ids


class IdsWhereItListens(MainWindowSteps, two.TwoDisplays):
    def test_ids_name_host_and_port(self):
        port = two.free_port()
        self.assertNotEqual(port, 4489)
        self.sharer = self.start_sharer(port)
        wid = self.main_wid()
        expected = f"127.0.0.1:{port}"
        seen = {}

        def shows_it():
            seen["id"] = self.shown_id(wid)
            return seen["id"] == expected
        self.expect(f"\"Your ID\" showing {expected}", shows_it,
                    detail=lambda: f"it shows {seen.get('id')!r}\n" + self.sharer.text())
        self.assertEqual(self.offered_ids(wid), [expected])
        # A viewer given what is shown reaches the sharer.
        host, _, shown_port = seen["id"].rpartition(":")
        self.start_viewer(int(shown_port), self.sharer, target=host)
        self.assertTrue(self.sharing_shown())


class DirectorySwitchedOff(MainWindowSteps, brokered.BrokeredBetweenTwoDisplays):
    # The directory, relay and link service of the brokered tests, not
    # their tests.
    test_by_id_and_by_invitation = None
    test_directory_off_makes_no_connection = None

    def options_untick_directory(self):
        """File > Preferences..., its Connectivity page, the directory's box
        unticked, OK: the Options window closes."""
        options = self.main_menu("File > Preferences...", 15, ("Down", "Return"))
        words = {}

        def page_shown():
            words["list"] = read_words(self.a.name, options)
            return word_at(words["list"], "Connectivity") is not None
        self.expect("the Options window's page list", page_shown)
        page = word_at(words["list"], "Connectivity")

        def box_shown():
            words["page"] = read_words(self.a.name, options)
            return word_at(words["page"], "centralized") is not None
        self.click_step(self.a.name, "open the Connectivity page", page[1] + 5,
                        page[2] + page[4] // 2, box_shown, raise_wid=options)
        # "Use Quor Kiln server for centralized management": its box sits
        # left of the text; a click changes how it looks.
        box = word_at(words["page"], "Use")
        self.assertIsNotNone(box, f"no directory box in {words['page']}")
        x, y = box[1] - 12, box[2] + box[4] // 2

        def box_image():
            shot = two.screen_rgb(self.a.name, two.SHARER_SIZE)
            return [two.pixel(shot, two.SHARER_SIZE, x + dx, y + dy)
                    for dx in range(-6, 7) for dy in range(-6, 7)]
        ticked = box_image()
        self.click_step(self.a.name, "untick the directory", x, y,
                        lambda: box_image() != ticked, raise_wid=options)
        # OK is the window's default button.
        self.step("OK (Return) in the Options window",
                  lambda: two.press(self.a.name, options, "Return"),
                  lambda: options not in two.windows(self.a.name))

    def test_directory_off_drops_id_and_invitation(self):
        sharer, sharer_id = self.start_registered_sharer()
        wid = self.main_wid()
        self.expect(f"\"Your ID\" showing the directory's id {sharer_id}",
                    lambda: self.shown_id(wid) == sharer_id, detail=sharer.text)
        link = self.create_invitation()
        self.assertTrue(link.startswith("https://"), link)

        self.options_untick_directory()
        # The id goes from "Your ID" and its list.
        self.expect("\"Your ID\" without the directory's id",
                    lambda: self.shown_id(wid) not in (sharer_id, None), detail=sharer.text)
        self.assertNotIn(sharer_id, read_text(self.a.name, wid))
        self.assertNotIn(sharer_id, self.offered_ids(wid))

        # Create Invitation... offers nothing: no window opens and nothing
        # is copied (the clipboard keeps what the test put there).
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=b"kept",
                       timeout=WAIT, check=True, env={**os.environ, "DISPLAY": self.a.name})
        before = two.windows(self.a.name)
        # Show Bookmarks, Add Bookmark..., Create Invitation..., Open
        # Invitation...
        self.click_menu_item_between("Connection", 78, "Add", "Open")
        self.assertFalse(wait_for(lambda: two.windows(self.a.name) - before,
                                  2.0 * app_instance_test.SLOWDOWN),
                         "a window opened for an invitation")
        self.close_menus(self.a.name)
        clip = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                              timeout=WAIT, env={**os.environ, "DISPLAY": self.a.name})
        self.assertEqual(clip.stdout, b"kept")
        self.assertEqual(sharer.stop(), 0, sharer.text())

    def click_menu_item_between(self, menu, x, above, below):
        """The item of the main window's menu at x that lies between the
        items starting with the words above and below, clicked with the
        mouse (keys would skip it when it is disabled, and a greyed text
        may not be read)."""
        main = self.main_wid()
        before = two.menus(self.a.name)

        def open_menu():
            left, top, _, _ = two.geometry(self.a.name, main)
            two.xdotool(self.a.name, "mousemove", str(left + x), str(top + 8), "click", "1")
        self.menu(self.a.name, f"open the main window's {menu} menu", open_menu, ())
        words = []
        for popup in two.menus(self.a.name) - before:
            words += read_words(self.a.name, popup)
        first, second = word_at(words, above), word_at(words, below)
        self.assertTrue(first and second, f"no {above!r} or {below!r} in the {menu} menu: {words}")
        two.xdotool(self.a.name, "mousemove", str(first[1] + 10),
                    str((first[2] + first[4] // 2 + second[2] + second[4] // 2) // 2), "click", "1")

if __name__ == "__main__":
    two.APP = app_instance_test.APP = sys.argv.pop(1)
    two.WAIT = brokered.WAIT
    unittest.main()
