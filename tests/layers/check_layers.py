#!/usr/bin/env python3
"""Checks the rule of docs/architecture.md: a room of src/ includes only itself and the rooms
below it, and the tool only the public header and the text utilities. Prints every include that
breaks the rule and exits 1 if there is one."""
import pathlib
import re
import sys

# From the top down; a room may include itself and any room after it.
ROOMS = ["exports", "api", "units", "pipeline", "convert", "detect", "codecs", "text", "simd",
         "platform"]
# What the command-line tool may include besides the public header.
TOOL_MAY_INCLUDE = {"text"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def room_of_source(path: pathlib.Path, src: pathlib.Path) -> str:
    parts = path.relative_to(src).parts
    return "exports" if len(parts) == 1 else parts[0]


def room_of_include(name: str) -> str | None:
    first = name.split("/")[0]
    if first == "ravelkin":  # the public header
        return None
    return first if "/" in name else "?"


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    src = root / "src"
    broken = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".cpp", ".hpp", ".h"}:
            continue
        room = room_of_source(path, src)
        if room not in ROOMS:
            broken.append(f"{path.relative_to(root)}: a room the rule does not know: {room}")
            continue
        for name in INCLUDE.findall(path.read_text(encoding="utf-8")):
            target = room_of_include(name)
            if target is None:
                continue
            if target not in ROOMS or ROOMS.index(target) < ROOMS.index(room):
                broken.append(f"{path.relative_to(root)}: {room} includes \"{name}\"")
    for path in sorted((root / "cli").rglob("*")):
        if path.suffix not in {".cpp", ".hpp"}:
            continue
        for name in INCLUDE.findall(path.read_text(encoding="utf-8")):
            target = room_of_include(name)
            if target is None or "/" not in name and (path.parent / name).exists():
                continue
            if target not in TOOL_MAY_INCLUDE:
                broken.append(f"{path.relative_to(root)}: the tool includes \"{name}\"")
    for line in broken:
        print(line)
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
