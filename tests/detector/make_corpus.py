#!/usr/bin/env python3
"""Writes the doubtful-decode corpus: Debian's translated manual pages, one file a page, in the
encoding their readers had before UTF-8 (Western languages in Windows-1252, Chinese in GB18030).

usage: make_corpus.py MAN_ROOT OUT_DIR
Prints the languages found; exits 77 if no page of the Western languages or none of the Chinese
ones is installed (their packages are missing).
"""
import gzip
import os
import sys

WESTERN = ["de", "fr", "es", "it", "nl", "pt_BR", "da", "fi", "sv", "nb"]
CHINESE = ["zh_CN", "zh_TW"]


def pages(root):
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if name.endswith(".gz"):
                yield os.path.join(folder, name)


def main():
    man_root, out_dir = sys.argv[1], sys.argv[2]
    found = {"western": 0, "chinese": 0}
    for group, langs, encoding in (("western", WESTERN, "cp1252"), ("chinese", CHINESE, "gb18030")):
        for lang in langs:
            target = os.path.join(out_dir, lang)
            os.makedirs(target, exist_ok=True)
            written = 0
            for path in pages(os.path.join(man_root, lang)):
                if os.path.islink(path):
                    continue
                try:
                    with gzip.open(path, "rb") as f:
                        text = f.read().decode("utf-8")
                    data = text.encode(encoding)
                except (OSError, UnicodeError):
                    # Not UTF-8, or a character the old encoding lacks: no reader had it so.
                    continue
                name = os.path.relpath(path, man_root).replace(os.sep, "_")[: -len(".gz")]
                with open(os.path.join(target, name), "wb") as f:
                    f.write(data)
                written += 1
            print(f"{lang}: {written} pages")
            found[group] += written
    if not found["western"] or not found["chinese"]:
        print("skipped: the translated manual pages are not installed "
              "(scripts/install-deps.sh installs them)")
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
