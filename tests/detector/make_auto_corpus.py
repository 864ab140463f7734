#!/usr/bin/env python3
"""Writes the corpus the code-page detector is measured on: the held-out fifth of the corpus of
scripts/lib/detect_corpus.py (never used to make or tune the models), each file in the legacy
code pages its language's files were written in, in three sizes:
  full   the whole file (a manual page's source, a catalog's translations);
  short  one to five sentences of it that have non-ASCII characters;
  a2l    an ASCII A2L file with one or two words of the language in a comment.
Layout: OUT_DIR/SIZE/LANGUAGE/CODE_PAGE/NAME. Python's own codecs encode the text (Windows-1258,
which needs its combining accents, goes through iconv); a file is left out where more than one
character in a hundred has no place in the code page.

usage: make_auto_corpus.py OUT_DIR [--learned]
--learned writes the same corpus from the files the models learned from instead: the one to tune
the detector on.
Exits 77 where the German or the Chinese manual pages are missing (their packages are not
installed).
"""
import hashlib
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "scripts", "lib"))
import detect_corpus  # noqa: E402

# The code pages each language's files are measured in: (Windows number, Python codec).
BY_FAMILY = {
    "western": [(1252, "cp1252"), (850, "cp850")],
    "central": [(1250, "cp1250"), (28592, "iso8859_2")],
    "cyrillic": [(1251, "cp1251")],
    "greek": [(1253, "cp1253")],
    "turkish": [(1254, "cp1254")],
    "baltic": [(1257, "cp1257")],
    "hebrew": [(1255, "cp1255")],
    "arabic": [(1256, "cp1256")],
    "thai": [(874, "cp874")],
    "vietnamese": [(1258, None)],
    "japanese": [(932, "cp932"), (51932, "euc_jp")],
    "chinese_simplified": [(54936, "gb18030")],
    "chinese_traditional": [(950, "cp950")],
    "korean": [(51949, "euc_kr")],
}
EXTRA = {"ru": [(20866, "koi8_r"), (866, "cp866")]}

A2L = """/begin PROJECT Demo ""
  /begin MODULE Engine ""
    /* {words} */
    /begin MEASUREMENT n_Engine "engine speed" UWORD CM_RPM 0 0 0 8000
      ECU_ADDRESS 0x1000
    /end MEASUREMENT
  /end MODULE
/end PROJECT
"""
NON_ASCII = re.compile(r"[^\x00-\x7f]")
SENTENCE = re.compile(r"(?<=[.!?\u3002\uff01\uff1f])\s+|\n+")
WORD = re.compile(r"\w+")
RUN = re.compile(r"[^\x00-\x7f\u3000-\u303f\uff00-\uffef]+")
SCRIPT_WITHOUT_SPACES = {"japanese", "chinese_simplified", "chinese_traditional", "thai"}


def number(text):
    return int.from_bytes(hashlib.sha256(text.encode("utf-8")).digest()[:8], "big")


def encode(text, codec):
    if codec is None:  # Windows-1258: iconv writes the accents as combining characters
        out = subprocess.run(["iconv", "-c", "-f", "UTF-8", "-t", "CP1258"], input=text.encode(),
                             capture_output=True, check=False).stdout
        lost = len(text) - len(out.decode("cp1258", errors="replace"))
        return out if lost * 100 <= len(text) else None
    data = text.encode(codec, errors="replace")
    replaced = data.count(b"?") - text.count("?")
    return data if replaced * 100 <= len(text) else None


def short_text(prose, key):
    sentences = [s.strip() for s in SENTENCE.split(prose) if s.strip()]
    with_non_ascii = [k for k, s in enumerate(sentences) if NON_ASCII.search(s)]
    if not with_non_ascii:
        return None
    start = with_non_ascii[number(key) % len(with_non_ascii)]
    count = 1 + number(key + "#") % 5
    return " ".join(sentences[start:start + count]) + "\n"


def a2l_text(prose, family, key):
    if family in SCRIPT_WITHOUT_SPACES:
        words = sorted({run[:4] for run in RUN.findall(prose) if len(run) >= 2})
    else:
        words = sorted({w for w in WORD.findall(prose) if NON_ASCII.search(w) and len(w) >= 3})
    if not words:
        return None
    h = number(key)
    chosen = [words[h % len(words)]]
    if h // 7 % 2 and len(words) > 1:
        chosen.append(words[h // 13 % len(words)])
    return A2L.format(words=" ".join(chosen))


def main():
    out_dir = sys.argv[1]
    learned = sys.argv[2:] == ["--learned"]
    missing = []
    for lang in sorted(detect_corpus.LANGUAGES):
        family = detect_corpus.LANGUAGES[lang][0]
        pages = BY_FAMILY[family] + EXTRA.get(lang, [])
        written = 0
        for rel, path, kind in detect_corpus.corpus_files(lang):
            if detect_corpus.held_out(rel) == learned:
                continue
            text = detect_corpus.read_text(path, kind, lang)
            if text is None or not NON_ASCII.search(text):
                continue
            prose = detect_corpus.prose(text, kind)
            name = rel.replace("/", "_")
            sizes = {"full": text, "short": short_text(prose, rel),
                     "a2l": a2l_text(prose, family, rel)}
            for size, body in sizes.items():
                if body is None:
                    continue
                for code_page, codec in pages:
                    data = encode(body, codec)
                    if data is None or max(data, default=0) < 0x80:
                        continue
                    folder = os.path.join(out_dir, size, lang, str(code_page))
                    os.makedirs(folder, exist_ok=True)
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(data)
                    written += 1
        print(f"{lang}: {written} files")
        if not written:
            missing.append(lang)
    if missing:
        print("no held-out text of " + " ".join(missing))
    if "de" in missing or "zh_CN" in missing:
        print("skipped: the translated manual pages are not installed "
              "(scripts/install-deps.sh installs them)")
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
