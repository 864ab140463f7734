#!/usr/bin/env python3
"""What a user would script in Python instead of ravelkin: the same conversion and clean-up.

Usage:
  a2l_peer.py convert SOURCE TARGET   decode SOURCE (strict UTF-8, one leading byte-order mark
                                      skipped; else GB18030 with U+FFFD for what it cannot map)
                                      and write TARGET as EF BB BF + every line + CR LF
  a2l_peer.py clean SOURCE TARGET     read SOURCE as UTF-8 and apply the four clean-up rules
  a2l_peer.py a2l SOURCE TARGET       convert, put every /include'd file (resolved against the
                                      directory of SOURCE, converted the same way) in place of
                                      its line, then clean up

Lines end at CR LF, a lone CR or a lone LF; the text form ends every line with CR LF. Every rule
sees the text form of the lines the previous rule left, as splitting and joining would give it
(computed without the lines: where every break already is a CR LF, as it is after each of the four
rules, the split-and-join is the identity, and a count of the breaks shows that).
The rules are the four regular expressions of the clean-up, compiled with ASCII semantics for
\\s (space, tab, CR, LF, VT, FF), as a byte-oriented engine has them.
"""

import os
import re
import sys

BOM = b"\xef\xbb\xbf"

RULES = [
    (re.compile(r"\/begin A2ML[\s\S]*?\/end A2ML", re.ASCII), ""),
    (re.compile(r"\/\*[\s\S]*?\*\/", re.ASCII), ""),
    (re.compile(r"\/begin IF_DATA[\s\S]*?\/end IF_DATA", re.ASCII), ""),
    (re.compile(r"\s*?0x\s*?\n", re.ASCII), " 0 \r\n"),
]
INCLUDE = re.compile(r"/include", re.ASCII | re.IGNORECASE)


def text_form(text):
    """Splits at CR LF, lone CR and lone LF and joins the lines again, each ending in CR LF."""
    if text.count("\r\n") == text.count("\r") == text.count("\n"):
        # Every break is already a CR LF (as after each rule): only a last break may be missing.
        return text if not text or text.endswith("\r\n") else text + "\r\n"
    text = text.replace("\r\n", "\n").replace("\r", "\n")
    if text and not text.endswith("\n"):
        text += "\n"
    return text.replace("\n", "\r\n")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def decode_trial(data):
    """Strict UTF-8 first (a leading mark skipped), else lenient GB18030."""
    try:
        return data.decode("utf-8-sig")
    except UnicodeDecodeError:
        return data.decode("gb18030", "replace")


def write_utf8_file(path, text):
    with open(path, "wb") as f:
        f.write(BOM)
        f.write(text.encode("utf-8"))


def expand_includes(text, base_dir):
    """Puts the converted lines of every included file in place of its include line."""
    out = []
    done = 0  # text[:done] is handled
    pos = 0
    while True:
        m = INCLUDE.search(text, pos)
        if not m:
            break
        line_start = text.rfind("\n", 0, m.start()) + 1
        line_end = text.find("\r\n", m.end())  # the text form ends every line with CR LF
        q1 = text.find('"', m.end(), line_end)
        q2 = text.find('"', q1 + 1, line_end) if q1 >= 0 else -1
        pos = line_end + 2
        if q2 < 0:
            continue  # no quoted name: an ordinary line
        name = text[q1 + 1:q2]
        path = name if name.startswith("/") else os.path.join(base_dir, name)
        out.append(text[done:line_start])
        done = pos
        try:
            out.append(text_form(decode_trial(read_bytes(path))))
        except OSError as e:
            print("a2l_peer: dropped include %s: %s" % (path, e), file=sys.stderr)
    if not out:
        return text
    out.append(text[done:])
    return "".join(out)


def clean(text):
    text = text_form(text)
    for pattern, replacement in RULES:
        text = text_form(pattern.sub(replacement, text))
    return text


def main(argv):
    if len(argv) != 3 or argv[0] not in ("convert", "clean", "a2l"):
        print(__doc__, file=sys.stderr)
        return 2
    command, source, target = argv
    data = read_bytes(source)
    if command == "convert":
        write_utf8_file(target, text_form(decode_trial(data)))
    elif command == "clean":
        write_utf8_file(target, clean(data.decode("utf-8-sig")))
    else:
        text = text_form(decode_trial(data))
        del data
        text = expand_includes(text, os.path.dirname(os.path.abspath(source)))
        write_utf8_file(target, clean(text))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
