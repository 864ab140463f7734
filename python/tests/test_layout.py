"""_native.py's hand-written structures held to the C header: the fields of each struct as the
header declares them (names read from the header itself), their offsets and sizes and the struct's
size as a C compiler lays them out (a small program compiled and run here), against ctypes'.

The compiler is $CC, else cc. With RAVELKIN_LAYOUT_TARGET=win32 or win64 (and $CC a MinGW
compiler, RAVELKIN_LAYOUT_RUNNER the command that runs its programs, e.g. under Wine), the
program is built for that Windows platform and compared with the layout ctypes gives these
fields there: every C type at its natural alignment, as the Windows compilers lay them out."""

import ctypes
import inspect
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

import support
from support import ravelkin

HEADER = os.path.join(support.TREE, os.pardir, "include", "ravelkin", "ravelkin.h")
STRUCTS = {"ravelkin_options": ravelkin._native.Options,
           "ravelkin_report": ravelkin._native.Report}


def header_fields(text, struct):
    """The field names of `struct` in the header, in order."""
    body = re.search(r"typedef struct %s \{(.*?)\} %s;" % (struct, struct), text, re.S)
    if body is None:
        raise AssertionError(f"no typedef struct {struct} in {HEADER}")
    code = re.sub(r"/\*.*?\*/", "", body.group(1), flags=re.S)
    return [re.search(r"(\w+)\s*$", decl).group(1)
            for decl in code.split(";") if decl.strip()]


def layout_program(fields):
    lines = ["#include <stddef.h>", "#include <stdio.h>", '#include "ravelkin/ravelkin.h"',
             "#define FIELD(s, f) printf(#s \" \" #f \" %u %u\\n\", (unsigned)offsetof(s, f), "
             "(unsigned)sizeof(((s*)0)->f))",
             "int main(void) {"]
    for struct, names in fields.items():
        lines.append(f'  printf("{struct} sizeof %u 0\\n", (unsigned)sizeof({struct}));')
        lines.extend(f"  FIELD({struct}, {name});" for name in names)
    lines += ["  return 0;", "}"]
    return "\n".join(lines) + "\n"


def c_layout(fields, cc, runner):
    """{(struct, field): (offset, size)} and {(struct, "sizeof"): (size, 0)} as the compiler
    lays them out."""
    with tempfile.TemporaryDirectory(prefix="ravelkin-layout-") as scratch:
        source = os.path.join(scratch, "layout.c")
        program = os.path.join(scratch, "layout.exe")
        with open(source, "w") as f:
            f.write(layout_program(fields))
        include = os.path.dirname(os.path.dirname(HEADER))
        build = subprocess.run(cc + ["-std=c99", "-I", include, "-o", program, source],
                               capture_output=True, text=True)
        if build.returncode != 0:
            raise AssertionError(f"compiling the layout program failed:\n{build.stderr}")
        run = subprocess.run(runner + [program], capture_output=True, text=True, check=True)
    found = {}
    for line in run.stdout.splitlines():
        struct, name, offset, size = line.split()
        found[(struct, name)] = (int(offset), int(size))
    return found


def ctypes_layout(pointer_size=None):
    """The same, as ctypes lays out _native's structures: on this machine, or, with
    `pointer_size`, on Windows with pointers of that size (natural alignment throughout). For
    Windows the types are taken as _native.py writes them, since here some are one type (size_t
    and uint64_t are both c_ulong on 64-bit Linux)."""
    found = {}
    for struct, cls in STRUCTS.items():
        if pointer_size is None:
            found[(struct, "sizeof")] = (ctypes.sizeof(cls), 0)
            for name, _ in cls._fields_:
                field = getattr(cls, name)
                found[(struct, name)] = (field.offset, field.size)
            continue
        offset = align = 0
        for name, written in _written_types(cls):
            size = _WINDOWS_SIZES.get(written, pointer_size)
            offset = (offset + size - 1) // size * size
            found[(struct, name)] = (offset, size)
            offset += size
            align = max(align, size)
        found[(struct, "sizeof")] = ((offset + align - 1) // align * align, 0)
    return found


# The sizes of the types that are no pointers (nor size_t) on Windows.
_WINDOWS_SIZES = {"ctypes.c_uint32": 4, "ctypes.c_int32": 4, "ctypes.c_ubyte": 1,
                  "ctypes.c_uint64": 8, "ctypes.c_double": 8}


def _written_types(cls):
    """(name, type as written) for each field of `cls` in _native.py."""
    source = inspect.getsource(cls)
    written = re.findall(r'\("(\w+)",\s*([^)]+?\)?)\)', source)
    names = [name for name, _ in cls._fields_]
    found = [(name, kind.strip()) for name, kind in written]
    if [name for name, _ in found] != names:
        raise AssertionError(f"cannot read the fields of {cls.__name__} in _native.py: {found}")
    return found


def _compiler():
    cc = os.environ.get("CC")
    if cc:
        return shlex.split(cc)
    found = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    return [found] if found else None


class Layout(unittest.TestCase):
    def test_the_structs_are_laid_out_as_the_header_has_them(self):
        with open(HEADER) as f:
            text = f.read()
        fields = {struct: header_fields(text, struct) for struct in STRUCTS}
        for struct, cls in STRUCTS.items():
            self.assertEqual([name for name, _ in cls._fields_], fields[struct],
                             f"{struct}: _native.py's fields are not the header's")
        target = os.environ.get("RAVELKIN_LAYOUT_TARGET", "")
        cc = _compiler()
        if cc is None:
            self.skipTest("no C compiler (cc) to lay out the header's structs")
        runner = shlex.split(os.environ.get("RAVELKIN_LAYOUT_RUNNER", ""))
        if target:
            expected = ctypes_layout({"win32": 4, "win64": 8}[target])
        else:
            expected = ctypes_layout()
            self.assertEqual(ctypes.sizeof(ctypes.c_void_p) * 8,
                             64 if sys.maxsize > 2**32 else 32)
        self.maxDiff = None
        self.assertEqual(c_layout(fields, cc, runner), expected)

    def test_the_windows_model_matches_ctypes_where_they_coincide(self):
        # On 64-bit Linux every type used has its natural alignment, as on 64-bit Windows: the
        # model the Windows check compares with gives what ctypes gives here.
        if sys.platform != "linux" or sys.maxsize <= 2**32:
            self.skipTest("the model is ctypes' own layout on 64-bit Linux only")
        self.assertEqual(ctypes_layout(8), ctypes_layout())


if __name__ == "__main__":
    unittest.main()
