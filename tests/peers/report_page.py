#!/usr/bin/python3
"""Reads a system report page the way a browser's HTML tokenizer would.

  report_page.py PAGE

Parses PAGE with html.parser and prints one JSON object: the start tags
("starts") and end tags ("ends") in order, the text of every script
element ("scripts"), and, from the first script's first two lines, the
values assigned to the globals: "title" (the JSON after "title = ") and
"data" (the JSON after "data = "), or null with "error" set when a line
is missing or does not read as JSON. Exit status 0 when the page could be
read, 1 otherwise.
"""
import html.parser
import json
import sys


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.starts = []
        self.ends = []
        self.scripts = []
        self._in_script = False

    def handle_starttag(self, tag, attrs):
        self.starts.append(tag)
        if tag == "script":
            self._in_script = True
            self.scripts.append("")

    def handle_endtag(self, tag):
        self.ends.append(tag)
        if tag == "script":
            self._in_script = False

    def handle_data(self, data):
        if self._in_script:
            self.scripts[-1] += data


def globals_of(script):
    lines = script.split("\n", 2)
    if len(lines) < 2 or not lines[0].startswith("title = ") or \
            not lines[1].startswith("data = "):
        raise ValueError("the script does not start with the two assignments")
    return json.loads(lines[0][len("title = "):]), json.loads(lines[1][len("data = "):])


def main():
    try:
        with open(sys.argv[1], "r", encoding="utf-8") as page_file:
            text = page_file.read()
    except (IndexError, OSError, UnicodeDecodeError) as error:
        print(error, file=sys.stderr)
        return 1
    page = Page()
    page.feed(text)
    page.close()
    result = {"starts": page.starts, "ends": page.ends, "scripts": page.scripts,
              "title": None, "data": None}
    try:
        result["title"], result["data"] = globals_of(page.scripts[0] if page.scripts else "")
    except ValueError as error:
        result["error"] = str(error)
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
