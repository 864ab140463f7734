#!/usr/bin/env python3
"""Makes the code-page detector's language models (src/detect/models/Models.cpp) from the corpus
of scripts/lib/detect_corpus.py, or with --check proves that the checked-in file is what it
would write.

For each language: how often each character occurs (its cost, -ln of its share, in eighths of a
nat) and how often each pair of neighbouring characters with at least one non-ASCII one occurs
(the cost of the second after the first), where the pair's cost differs from what the second
character's own cost predicts. ASCII is folded into classes: letters to lower case, digits to '0',
white space to ' ', every other printable character to '.'. Only the corpus files that are not
held out are read, in sorted order, so the output depends only on the installed packages.

usage: gen-detect-models.py [--check]
Exits 77 when a language has no corpus file (its packages are missing: scripts/install-deps.sh).
"""
import collections
import math
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import detect_corpus  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "src", "detect", "models", "Models.cpp")

FILE_CAP = 64 * 1024        # characters of one file's non-ASCII lines
LANGUAGE_CAP = 6 * 1024 * 1024
CJK = {"japanese", "chinese_simplified", "chinese_traditional", "korean"}
MAX_CHARS = {True: 4000, False: 400}
MAX_PAIRS = {True: 5000, False: 1800}
MIN_PAIR = 3
BACKOFF = 12                 # eighths of a nat added to a character's cost after an unseen pair
KEEP_MARGIN = 5              # a pair is kept where its cost differs from the backoff by this much
SCALE = 8                    # cost units per nat
# Punctuation and signs every language's text may have, whether or not its corpus has them: each
# is given at least this share of a language's characters.
TYPOGRAPHIC = "\u2026\u201c\u201d\u201e\u2018\u2019\u201a\u2013\u2014\u2022\u20ac\u2122\u00a9\u00ae\u00b0\u00b1\u00d7\u00b7\u00ab\u00bb\u00a0"
TYPOGRAPHIC_SHARE = 20000

ASCII_CLASSES = {}
for _b in range(128):
    _c = chr(_b)
    if "a" <= _c <= "z" or "A" <= _c <= "Z":
        ASCII_CLASSES[_b] = _c.lower()
    elif _c.isdigit():
        ASCII_CLASSES[_b] = "0"
    elif _c in " \t\r\n\f\v":
        ASCII_CLASSES[_b] = " "
    elif 0x20 < _b < 0x7F:
        ASCII_CLASSES[_b] = "."
    else:
        ASCII_CLASSES[_b] = " "
FOLD = str.maketrans(ASCII_CLASSES)
NON_ASCII_LINE = re.compile(r"^.*[^\x00-\x7f].*$", re.MULTILINE)


def cost(count, total):
    return min(255, max(0, round(-math.log(count / total) * SCALE)))


def learn(lang):
    family = detect_corpus.LANGUAGES[lang][0]
    chars = collections.Counter()
    pairs = collections.Counter()
    taken = 0
    files = 0
    for rel, path, kind in detect_corpus.corpus_files(lang):
        if detect_corpus.held_out(rel) or taken >= LANGUAGE_CAP:
            continue
        text = detect_corpus.read_text(path, kind, lang)
        if text is None:
            continue
        lines = "\n".join(NON_ASCII_LINE.findall(detect_corpus.prose(text, kind)))[:FILE_CAP]
        if not lines:
            continue
        files += 1
        taken += len(lines)
        folded = " " + lines.translate(FOLD) + " "
        chars.update(folded)
        pairs.update(zip(folded, folded[1:]))
    if not files:
        return None
    cjk = family in CJK
    floor = sum(chars.values()) // TYPOGRAPHIC_SHARE + 1
    for c in TYPOGRAPHIC:
        chars[c] = max(chars[c], floor)
    total = sum(chars.values())
    ascii_symbols = sorted(set(ASCII_CLASSES.values()))
    non_ascii = sorted((c for c in chars if ord(c) >= 128 and chars[c] >= 2),
                       key=lambda c: (-chars[c], ord(c)))[: MAX_CHARS[cjk]]
    symbols = sorted(set(ascii_symbols) | set(non_ascii), key=ord)
    index = {c: k for k, c in enumerate(symbols)}
    char_cost = {c: cost(max(chars[c], 1), total) for c in symbols}
    unseen = min(255, round(math.log(total) * SCALE) + SCALE)
    firsts = collections.Counter()
    for (a, b), n in pairs.items():
        firsts[a] += n
    kept = []
    for (a, b), n in pairs.items():
        if n < MIN_PAIR or a not in index or b not in index or (ord(a) < 128 and ord(b) < 128):
            continue
        c = cost(n, firsts[a])
        if abs(c - min(255, char_cost[b] + BACKOFF)) >= KEEP_MARGIN:
            kept.append((-n, index[a], index[b], c))
    kept.sort()
    kept = sorted(kept[: MAX_PAIRS[cjk]], key=lambda t: (t[1], t[2]))
    return {"lang": lang, "family": family, "symbols": symbols, "char_cost": char_cost,
            "pairs": [(a, b, c) for _, a, b, c in kept], "unseen": unseen, "files": files,
            "chars": total}


def camel(family):
    head, *rest = family.split("_")
    return head + "".join(part.capitalize() for part in rest)


def ident(lang):
    return lang.replace("_", "")


def render(models):
    out = []
    w = out.append
    w("// Made by scripts/gen-detect-models.py from the translated manual pages and message catalogs")
    w("// that Debian packages carry (the held-out fifth left out); do not edit.")
    w('#include "detect/Models.hpp"')
    w("")
    w("#include <array>")
    w("#include <cstdint>")
    w("")
    w("namespace ravelkin::detect {")
    w("namespace {")
    w("")
    for m in models:
        name = ident(m["lang"])
        w(f"// {m['lang']}: {m['files']} files, {m['chars']} characters of their non-ASCII lines.")
        w(f"constexpr std::array<std::uint32_t, {len(m['symbols'])}> k{name}Chars = {{")
        row = []
        for c in m["symbols"]:
            row.append(f"0x{(ord(c) << 8) | m['char_cost'][c]:x}")
            if len(row) == 10:
                w("    " + ", ".join(row) + ",")
                row = []
        if row:
            w("    " + ", ".join(row) + ",")
        w("};")
        w(f"constexpr std::array<std::uint32_t, {max(1, len(m['pairs']))}> k{name}Pairs = {{")
        row = []
        for a, b, c in m["pairs"] or [(0xFFFF, 0xFF, 0)]:
            row.append(f"0x{(a << 16) | (b << 0):x}" if a != 0xFFFF else "0xffffffff")
            if len(row) == 10:
                w("    " + ", ".join(row) + ",")
                row = []
        if row:
            w("    " + ", ".join(row) + ",")
        w("};")
        w(f"constexpr std::array<std::uint8_t, {max(1, len(m['pairs']))}> k{name}PairCosts = {{")
        costs = [str(c) for _, _, c in m["pairs"]] or ["255"]
        for k in range(0, len(costs), 20):
            w("    " + ", ".join(costs[k:k + 20]) + ",")
        w("};")
        w("")
    w(f"constexpr std::array<LanguageModel, {len(models)}> kModels = {{{{")
    for m in models:
        name = ident(m["lang"])
        pairs = len(m["pairs"])
        w(f'    {{"{m["lang"]}", Family::{camel(m["family"])}, k{name}Chars, '
          f"std::span<const std::uint32_t>(k{name}Pairs.data(), {pairs}), "
          f"std::span<const std::uint8_t>(k{name}PairCosts.data(), {pairs}), "
          f"{m['unseen']}, {BACKOFF}}},")
    w("}};")
    w("")
    w("}  // namespace")
    w("")
    w("std::span<const LanguageModel> languageModels() noexcept { return kModels; }")
    w("")
    w("}  // namespace ravelkin::detect")
    return "\n".join(out) + "\n"


def main():
    check = sys.argv[1:] == ["--check"]
    if sys.argv[1:] and not check:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    models = []
    for lang in sorted(detect_corpus.LANGUAGES):
        m = learn(lang)
        if m is None:
            print(f"skipped: no corpus file of {lang} is installed (scripts/install-deps.sh)")
            return 77
        models.append(m)
    text = render(models)
    if check:
        with open(OUT, encoding="utf-8") as f:
            if f.read() != text:
                print("src/detect/models/Models.cpp is not what scripts/gen-detect-models.py makes: "
                      "run it and commit", file=sys.stderr)
                return 1
        print("src/detect/models/Models.cpp is current")
        return 0
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w", encoding="utf-8") as f:
        f.write(text)
    for m in models:
        print(f"{m['lang']:6} {m['files']:5} files {m['chars']:9} chars "
              f"{len(m['symbols']):5} symbols {len(m['pairs']):5} pairs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
