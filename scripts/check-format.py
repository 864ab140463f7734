#!/usr/bin/env python3
"""Checks the layout rules of .clang-format that every C and C++ source already keeps: at most 100
columns a line (a wide character counts two, as clang-format counts it), no tab, no white space at
the end of a line, no CR. Prints each offending line as FILE:LINE: what, and exits 1 if there is
one, else 0.

    scripts/check-format.py [FILE...]     (default: every C and C++ file git knows under src/,
                                           cli/, include/, tests/, bench/ and tools/; outside a
                                           checkout, every one there)

The sources are laid out by hand in the style .clang-format describes, but clang-format itself
would rewrap several hundred lines of them (it joins lines broken for sense and breaks others
elsewhere), so CI holds the whole tree to these rules only; run `git clang-format` on a change to
format its new lines. The inputs of the golden corpus (tests/golden/) and the detector's generated
models (src/detect/models/, written by scripts/gen-detect-models.py) are data, not code.
"""

import os
import subprocess
import sys
import unicodedata

LIMIT = 100
ROOTS = ["src", "cli", "include", "tests", "bench", "tools"]
SUFFIXES = (".c", ".h", ".cpp", ".hpp")
DATA = ("tests/golden/", "src/detect/models/")


def columns(line):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line)


def sources(top):
    """The files git knows under ROOTS, or, outside a checkout, every file there."""
    try:
        listed = subprocess.run(["git", "-C", top, "ls-files", "-z", "--"] + ROOTS, check=True,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        names = listed.decode("utf-8").split("\0")
    except (OSError, subprocess.CalledProcessError):
        names = [os.path.relpath(os.path.join(d, f), top).replace(os.sep, "/")
                 for root in ROOTS for d, _, files in os.walk(os.path.join(top, root))
                 for f in files]
    return sorted(os.path.join(top, name) for name in names
                  if name.endswith(SUFFIXES) and not name.startswith(DATA))


def problems(path):
    with open(path, "rb") as f:
        data = f.read()
    text = data.decode("utf-8", errors="replace")
    for number, line in enumerate(text.split("\n"), 1):
        if "\r" in line:
            yield number, "CR in the line"
            line = line.replace("\r", "")
        if "\t" in line:
            yield number, "tab"
        if line != line.rstrip(" "):
            yield number, "white space at the end"
        width = columns(line)
        if width > LIMIT:
            yield number, f"{width} columns (at most {LIMIT})"


def main(argv):
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    files = argv[1:] or sources(top)
    found = 0
    for path in files:
        for number, what in problems(path):
            print(f"{os.path.relpath(path, top)}:{number}: {what}")
            found += 1
    if found:
        print(f"{found} line(s) break the layout rules of .clang-format", file=sys.stderr)
        return 1
    print(f"{len(files)} files keep the layout rules of .clang-format")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
