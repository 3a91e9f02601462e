#!/usr/bin/env python3
"""Replaces one generated section of a Markdown file with standard input.

    doc_section.py FILE NAME < body

The section lies between the lines <!-- NAME --> and <!-- end NAME -->; a
file without it gets it at its end, a missing file is created with it. The
rest of the file is kept as it is, so several commands can each keep their
own table in one document."""
import os
import sys


def main():
    path, name = sys.argv[1], sys.argv[2]
    begin, end = "<!-- %s -->" % name, "<!-- end %s -->" % name
    body = sys.stdin.read().rstrip("\n")
    section = "%s\n%s\n%s\n" % (begin, body, end)
    text = open(path).read() if os.path.exists(path) else ""
    if begin in text and end in text:
        head, rest = text.split(begin, 1)
        tail = rest.split(end, 1)[1].lstrip("\n")
        text = head + section + ("\n" + tail if tail else "")
    else:
        text = text + ("\n" if text and not text.endswith("\n\n") else "") + section
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
