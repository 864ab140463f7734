"""The text the code-page detector learns from and is measured on, shared by the model generator
(scripts/gen-detect-models.py) and the corpus test (tests/detector/make_corpus.py).

The corpus is translated text that Debian packages carry: the translated manual pages
(manpages-*, under /usr/share/man/<lang>/) and, for the languages with few or no translated
manual pages, the message catalogs of a fixed list of packages (gettext .mo files under
/usr/share/locale/<lang>/LC_MESSAGES/). Every corpus file is either learned from or held out, by a
stable hash of its path; the held-out fifth is never used to make or tune the models.
"""
import gzip
import hashlib
import os
import re
import struct

MAN_ROOT = "/usr/share/man"
LOCALE_ROOT = "/usr/share/locale"

# The message catalogs read, by text domain; scripts/install-deps.sh installs their packages.
DOMAINS = [
    "Linux-PAM", "apt", "at-spi2-core", "bash", "coreutils", "diffutils", "dpkg", "findutils",
    "gdk-pixbuf", "gettext-runtime", "gettext-tools", "glib20", "grep", "gtk20",
    "gtk20-properties", "libapt-pkg6.0", "libc", "make", "python-apt", "sed",
    "shared-mime-info", "tar", "wget", "xdg-user-dirs", "xkeyboard-config",
]

# language: (family, sources). "man" reads the translated manual pages, "mo" the catalogs.
LANGUAGES = {
    "de": ("western", ("man",)), "fr": ("western", ("man",)), "es": ("western", ("man",)),
    "it": ("western", ("man",)), "nl": ("western", ("man",)), "pt_BR": ("western", ("man",)),
    "pt": ("western", ("man",)), "da": ("western", ("man",)), "fi": ("western", ("man",)),
    "sv": ("western", ("man",)), "nb": ("western", ("man",)),
    "cs": ("central", ("man",)), "pl": ("central", ("man",)), "hu": ("central", ("man",)),
    "ro": ("central", ("man", "mo")), "sk": ("central", ("mo",)), "sl": ("central", ("mo",)),
    "hr": ("central", ("mo",)),
    "ru": ("cyrillic", ("man",)), "uk": ("cyrillic", ("man",)), "sr": ("cyrillic", ("man",)),
    "mk": ("cyrillic", ("man", "mo")), "bg": ("cyrillic", ("mo",)),
    "el": ("greek", ("man", "mo")),
    "tr": ("turkish", ("man",)),
    "lt": ("baltic", ("mo",)), "lv": ("baltic", ("mo",)), "et": ("baltic", ("mo",)),
    "he": ("hebrew", ("mo",)),
    "ar": ("arabic", ("mo",)),
    "th": ("thai", ("mo",)),
    "vi": ("vietnamese", ("man", "mo")),
    "ja": ("japanese", ("man",)),
    "zh_CN": ("chinese_simplified", ("man",)),
    "zh_TW": ("chinese_traditional", ("man",)),
    "ko": ("korean", ("man", "mo")),
}

# Characters a language's legacy code page writes otherwise: Romanian's comma-below letters were
# typed with the cedilla ones of Windows-1250 and ISO-8859-2.
LEGACY_FORMS = {
    "ro": str.maketrans("șȘțȚ", "şŞţŢ"),
}


def held_out(relpath):
    """Whether a corpus file (its path below the corpus roots) is in the held-out fifth."""
    digest = hashlib.sha256(relpath.encode("utf-8")).digest()
    return digest[0] % 5 == 0


def _man_files(lang):
    root = os.path.join(MAN_ROOT, lang)
    found = []
    for folder, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            if name.endswith(".gz") and not os.path.islink(path):
                found.append(path)
    return sorted(found)


def _mo_files(lang):
    found = []
    for domain in DOMAINS:
        path = os.path.join(LOCALE_ROOT, lang, "LC_MESSAGES", domain + ".mo")
        if os.path.isfile(path) and not os.path.islink(path):
            found.append(path)
    return found


def read_mo(path):
    """The translations of a gettext catalog, one a line, in the catalog's order; the header
    (the translation of the empty string) is left out."""
    with open(path, "rb") as f:
        data = f.read()
    magic = struct.unpack("<I", data[:4])[0]
    order = "<" if magic == 0x950412DE else ">"
    _, count, orig_at, trans_at = struct.unpack(order + "4I", data[4:20])
    lines = []
    for k in range(count):
        olen, ooff = struct.unpack(order + "2I", data[orig_at + 8 * k: orig_at + 8 * k + 8])
        tlen, toff = struct.unpack(order + "2I", data[trans_at + 8 * k: trans_at + 8 * k + 8])
        if olen == 0:
            continue
        for form in data[toff: toff + tlen].split(b"\0"):
            lines.append(form.decode("utf-8"))
    return "\n".join(lines) + "\n"


def read_man(path):
    with gzip.open(path, "rb") as f:
        return f.read().decode("utf-8")


def corpus_files(lang):
    """(relative path, absolute path, kind) of every corpus file of a language, sorted."""
    _, sources = LANGUAGES[lang]
    files = []
    if "man" in sources:
        files += [(os.path.relpath(p, MAN_ROOT), p, "man") for p in _man_files(lang)]
    if "mo" in sources:
        files += [("locale/" + os.path.relpath(p, LOCALE_ROOT), p, "mo") for p in _mo_files(lang)]
    return files


def read_text(path, kind, lang):
    """The text of a corpus file as its language's legacy files have it, or None where it is not
    UTF-8."""
    try:
        text = read_man(path) if kind == "man" else read_mo(path)
    except (OSError, UnicodeError, struct.error):
        return None
    table = LEGACY_FORMS.get(lang)
    return text.translate(table) if table else text


_COMMENT = re.compile(r"^[.']\s*\\\".*$", re.MULTILINE)
_MACRO = re.compile(r"^[.']\s*[A-Za-z]{1,3}\b ?", re.MULTILINE)
_ESCAPE = re.compile(r"\\(f(\[[^\]]*\]|\(..|.)|\(..|\*(\(..|.)|s[-+]?\d|[&|^%:])")


def prose(text, kind):
    """The running text of a manual page without the formatter's requests and escapes; a
    catalog's text as it is."""
    if kind != "man":
        return text
    text = _COMMENT.sub("", text)
    text = _MACRO.sub("", text)
    text = _ESCAPE.sub("", text)
    return text.replace("\\-", "-").replace("\\e", "\\")
