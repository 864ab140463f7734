#!/usr/bin/env python3
"""Makes the code-page detector's language models (src/detect/models/Models.cpp) from the corpus
of scripts/lib/detect_corpus.py, or with --check proves that the checked-in file is what it
would write.

For each language: how often each character occurs (its cost, -ln of its share, in eighths of a
nat) and how often each pair of neighbouring characters with at least one non-ASCII one occurs
(the cost of the second after the first), where the pair's cost differs from what the second
character's own cost and the classes of the two (space, ASCII sign, digit, ASCII letter,
non-ASCII letter, non-ASCII sign) predict; and how a word with a non-ASCII character (a
non-ASCII letter, or a sign between two letters) stands among the others of its line: whether
the nearest word before it and after it is missing, all ASCII or has non-ASCII characters too
(Russian words stand among Russian words, an Italian "è" among ASCII ones); and how often each
pair of ASCII letters is in a run of them next to a non-ASCII character (the rest of a word with
an accented letter: Polish "wewnętrznie" has "wn", "rz" and "zn", which French has not), as
what it costs more than in the language where it is most likely. ASCII is folded into classes: letters to lower case, digits to '0', white space to ' ',
every other printable character to '.'. Only the corpus files that are not held out are read, in
sorted order, so the output depends only on the installed packages.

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
ASCII_PAIR_WEIGHT = 0.6         # how much of that cost a pair adds
ASCII_PAIR_PRIOR = 1         # counts added to every pair of ASCII letters next to a non-ASCII one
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


# Signs: the non-ASCII characters that are not part of a word (the Latin-1 signs, general
# punctuation, currency and letter-like symbols, CJK and full-width punctuation); every other
# non-ASCII character is a letter of a word, as an ASCII letter is. The detector has the same list.
SIGN_RANGES = [(0x80, 0xBF), (0xD7, 0xD7), (0xF7, 0xF7), (0x2000, 0x206F), (0x20A0, 0x214F),
               (0x2190, 0x23FF), (0x2500, 0x27BF), (0x3000, 0x3003), (0x3008, 0x3020),
               (0xFF01, 0xFF0F), (0xFF1A, 0xFF20), (0xFF3B, 0xFF40), (0xFF5B, 0xFF65)]


def is_sign(c):
    o = ord(c)
    return any(lo <= o <= hi for lo, hi in SIGN_RANGES)


def is_letter(c):
    return ("a" <= c <= "z") or ("A" <= c <= "Z") or (ord(c) >= 0x80 and not is_sign(c))


def word_kinds(line):
    """For each word of a line with a non-ASCII character, what stands before and after it: the
    nearest other word on each side is absent (0), all ASCII letters (1) or has a non-ASCII
    character (2). Words are runs of letters, with the non-ASCII signs that stand between two of
    them (a typographic apostrophe); digits, other signs and white space part them."""
    words = []
    current = []
    for k, c in enumerate(line):
        if is_letter(c) or (current and ord(c) >= 0x80 and k + 1 < len(line)
                            and is_letter(line[k + 1])):
            current.append(c)
        elif current:
            words.append(current)
            current = []
    if current:
        words.append(current)
    kinds = [2 if any(ord(c) >= 0x80 for c in w) else 1 for w in words]
    out = []
    for k, kind in enumerate(kinds):
        if kind == 2:
            out.append((kinds[k - 1] if k > 0 else 0, kinds[k + 1] if k + 1 < len(kinds) else 0))
    return out


ASCII_RUN = re.compile(r"[a-z]+")


def touches(c):
    """Whether a run of ASCII letters next to this folded character has its ASCII pairs scored:
    next to any non-ASCII character, as the detector scores the runs next to any non-ASCII byte
    whatever a reading makes of it."""
    return ord(c) >= 0x80


def symbol_class(c):
    """The class of a folded symbol: 0 space, 1 other ASCII sign, 2 digit, 3 ASCII letter,
    4 non-ASCII letter, 5 non-ASCII sign."""
    if c == " ":
        return 0
    if c == ".":
        return 1
    if c == "0":
        return 2
    if ord(c) < 0x80:
        return 3
    return 5 if is_sign(c) else 4


def cost(count, total):
    return min(255, max(0, round(-math.log(count / total) * SCALE)))


def learn(lang):
    family = detect_corpus.LANGUAGES[lang][0]
    chars = collections.Counter()
    pairs = collections.Counter()
    neighbours = collections.Counter()
    class_pairs = collections.Counter()
    ascii_pairs = collections.Counter()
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
        classes = [symbol_class(c) for c in folded]
        class_pairs.update(zip(classes, classes[1:]))
        for line in lines.split("\n"):
            neighbours.update(word_kinds(line))
        for run in ASCII_RUN.finditer(folded):
            if touches(folded[run.start() - 1]) or touches(folded[run.end()]):
                word = run.group()
                ascii_pairs.update(zip(word, word[1:]))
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
    # How much more or less likely a class of character is after one of another class than
    # anywhere: what an unseen pair's cost is told from (a Cyrillic letter right after an ASCII
    # one is rare in Russian text, a Latin letter with an accent there is not in German).
    class_firsts = collections.Counter()
    class_all = collections.Counter()
    for (ca, cb), n in class_pairs.items():
        class_firsts[ca] += n
        class_all[cb] += n
    pair_total = sum(class_all.values())
    lift = [[max(-128, min(127, cost(class_pairs[(ca, cb)] + 1, class_firsts[ca] + 6)
                           - cost(class_all[cb] + 1, pair_total + 6)))
             for cb in range(6)] for ca in range(6)]

    def backoff(a, b):
        return max(0, min(255, char_cost[b] + BACKOFF + lift[symbol_class(a)][symbol_class(b)]))

    firsts = collections.Counter()
    for (a, b), n in pairs.items():
        firsts[a] += n
    kept = []
    for (a, b), n in pairs.items():
        if n < MIN_PAIR or a not in index or b not in index or (ord(a) < 128 and ord(b) < 128):
            continue
        c = cost(n, firsts[a])
        if abs(c - backoff(a, b)) >= KEEP_MARGIN:
            kept.append((-n, index[a], index[b], c))
    kept.sort()
    kept = sorted(kept[: MAX_PAIRS[cjk]], key=lambda t: (t[1], t[2]))
    letters = "abcdefghijklmnopqrstuvwxyz"
    ascii_firsts = collections.Counter()
    for (a, b), n in ascii_pairs.items():
        ascii_firsts[a] += n
    ascii_pair_costs = [cost(ascii_pairs[(a, b)] + ASCII_PAIR_PRIOR,
                             ascii_firsts[a] + ASCII_PAIR_PRIOR * 26)
                        for a in letters for b in letters]
    words = sum(neighbours.values())
    word_costs = [cost(neighbours[(before, after)] + 1, words + 9)
                  for before in range(3) for after in range(3)]
    return {"lang": lang, "family": family, "symbols": symbols, "char_cost": char_cost,
            "word_costs": word_costs, "lift": [x for row in lift for x in row],
            "pairs": [(a, b, c) for _, a, b, c in kept], "ascii_pairs": ascii_pair_costs, "unseen": unseen, "files": files,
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
        w(f"constexpr std::array<std::uint8_t, 676> k{name}AsciiPairs = {{")
        costs = [str(c) for c in m["ascii_pairs"]]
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
          f"{m['unseen']}, {BACKOFF}, {{{', '.join(map(str, m['word_costs']))}}}, "
          f"{{{', '.join(map(str, m['lift']))}}}, k{name}AsciiPairs}},")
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
    # A pair of ASCII letters costs what it costs in a language more than in the language where
    # it is most likely: never less than nothing, so a reading that reads a byte as a bad or a
    # control symbol (and has no run to score there) gains little by that.
    least = [min(m["ascii_pairs"][k] for m in models) for k in range(676)]
    for m in models:
        m["ascii_pairs"] = [min(255, round((c - low) * ASCII_PAIR_WEIGHT))
                            for c, low in zip(m["ascii_pairs"], least)]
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
