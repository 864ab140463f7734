"""Ravelkin for Python: rewrites text files of undeclared encoding as UTF-8, merges and cleans A2L
files.

A thin layer over the ravelkin shared library through ctypes; nothing is compiled. The library is
looked for, on first use, at the path in the environment variable RAVELKIN_LIBRARY, then beside
this module (where `pip install` puts the copy it builds), then with
ctypes.util.find_library("ravelkin"), then under its usual file names on the loader's search path.

The product exports, with exactly their behaviour (diagnostic lines go to standard error):

    convert_to_utf8(source, target) -> bool
    convert_to_utf8_a2l(base, source, target) -> bool
    preprocess_a2l_lines(lines) -> list          (PreProcessA2LStr on a StringList)

The extended calls, which return a Report of what was done and take options:

    convert(source, target, code_pages=..., on_diagnostic=..., on_warning=..., on_progress=...)
    convert_a2l(source, target, base=None, ...)
    clean(source, target, ...)

Paths may be str, bytes or os.PathLike; str paths are encoded with os.fsencode, so they reach the
file system as the operating system's own functions would pass them. Every function may be called
from any thread (the library keeps no state between calls), and other Python threads run while a
conversion is under way: ctypes releases the interpreter lock for the call.
"""

from __future__ import annotations

import ctypes
import dataclasses
import json
import os
from typing import Any, Callable, Iterable, List, Optional, Sequence, Union

from . import _native
from ._native import NO_CODE_PAGE, LibraryNotFoundError

__all__ = [
    "LibraryNotFoundError",
    "RavelkinError",
    "NO_CODE_PAGE",
    "version",
    "version_number",
    "code_page",
    "code_page_name",
    "convert_to_utf8",
    "convert_to_utf8_a2l",
    "preprocess_a2l_lines",
    "StringList",
    "convert",
    "convert_a2l",
    "clean",
    "Report",
    "Include",
    "DoubtfulDecode",
]

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", None]
Line = Union[str, bytes, bytearray, memoryview]
CodePages = Union[str, int, Sequence[Union[str, int]], None]


class RavelkinError(RuntimeError):
    """The library could not complete an operation that has no failure outcome of its own
    (in practice: memory ran out)."""


def _lib():
    return _native.library()


def _path(path: PathArg) -> Optional[bytes]:
    """A path argument as the library takes it: bytes, or None for a null pointer."""
    if path is None:
        return None
    raw = os.fsencode(path)  # str, bytes and os.PathLike; TypeError for anything else
    if b"\0" in raw:
        raise ValueError(f"embedded null byte in path {path!r}")
    return raw


def _line_bytes(line: Line) -> bytes:
    if isinstance(line, str):
        return line.encode("utf-8", "surrogateescape")
    if isinstance(line, (bytes, bytearray, memoryview)):
        return bytes(line)
    raise TypeError(f"a line must be str or bytes, not {type(line).__name__}")


def _message(raw: Optional[bytes]) -> str:
    return (raw or b"").decode("utf-8", "replace")


# ------------------------------------------------------------------------------------------------
# Versions and code pages
# ------------------------------------------------------------------------------------------------

def version() -> str:
    """The version of the loaded library, such as "0.1.0"."""
    return _lib().ravelkin_version_string().decode("ascii", "replace")


def version_number() -> int:
    """The version of the loaded library as MAJOR * 10000 + MINOR * 100 + PATCH."""
    return int(_lib().ravelkin_version_number())


def code_page(name: Union[str, bytes, int]) -> int:
    """The code page (Windows numbering) for a name such as "UTF-8", "GB18030", "latin1",
    "cp1252", "UTF-16LE" or "BOM" (0), compared without case, or for a decimal number.

    An int is returned as it is. Raises ValueError for a name the library does not know.
    """
    if isinstance(name, bool):
        raise TypeError("a code page is a name or an int, not a bool")
    if isinstance(name, int):
        if not -2**31 <= name < 2**31:
            raise ValueError(f"code page out of range: {name}")
        return name
    raw = name.encode("utf-8") if isinstance(name, str) else bytes(name)
    number = NO_CODE_PAGE
    if raw and b"\0" not in raw:
        number = int(_lib().ravelkin_code_page_from_name(raw))
    if number == NO_CODE_PAGE:
        raise ValueError(f"unknown code page name: {name!r}")
    return number


def code_page_name(number: int) -> Optional[str]:
    """The name reports use for a code page ("UTF-8", "GB18030", ...), or None if the library
    has no name for it."""
    name = _lib().ravelkin_code_page_name(number)
    return name.decode("utf-8", "replace") if name else None


# ------------------------------------------------------------------------------------------------
# The product exports
# ------------------------------------------------------------------------------------------------

def convert_to_utf8(source: PathArg, target: PathArg) -> bool:
    """ConvertToUtf8: rewrites source as UTF-8 into target.

    The code pages of the built-in table are tried in order; the first that reads the whole file
    wins. The target gets EF BB BF, then every line followed by CR LF, and is replaced atomically
    (left as it was on failure). source may equal target. Returns True if some code page converted
    the file, False if none did; every failed attempt writes one diagnostic line to standard error.
    """
    return _lib().ConvertToUtf8(_path(source), _path(target)) == 1


def convert_to_utf8_a2l(base: PathArg, source: PathArg, target: PathArg) -> bool:
    """ConvertToUtf8_A2L: converts the A2L file source into target as convert_to_utf8 does, merges
    the files its include lines name (each decoded by its own code-page trial, names resolved
    against the directory of base, one level deep) and removes A2ML blocks, block comments and
    IF_DATA blocks, turning a bare "0x" at a line end into 0.

    Returns True if source was converted, whatever happened to the includes and the clean-up;
    False if no code page could convert it. Problems are diagnostic lines on standard error.
    """
    return _lib().ConvertToUtf8_A2L(_path(base), _path(source), _path(target)) == 1


class StringList:
    """A list of lines held by the library (a ravelkin_string_list handle).

    Every line is a string of bytes of explicit length, NUL bytes included; str lines are stored
    as UTF-8. Reading a line or the text gives bytes. The text form is every line followed by
    CR LF; setting the text splits it at CR LF, lone CR and lone LF.

    Use it as a context manager, or call close(), to release the handle at a known time; it is
    also released when the object is collected. A list may be used by one thread at a time.

        with StringList(["a /begin A2ML", "x", "/end A2ML b", "rest"]) as lines:
            lines.preprocess()
            assert list(lines) == [b"a  b", b"rest"]
    """

    def __init__(self, lines: Optional[Iterable[Line]] = None, *,
                 text: Union[str, bytes, None] = None):
        """Creates an empty list, then adds `lines` (if given) and sets `text` (if given)."""
        self._ptr = None
        ptr = _lib().ravelkin_string_list_create()
        if not ptr:
            raise MemoryError("ravelkin_string_list_create: out of memory")
        self._ptr = ptr
        if lines is not None:
            self.extend(lines)
        if text is not None:
            self.text = text

    @property
    def _handle(self):
        if self._ptr is None:
            raise ValueError("operation on a closed StringList")
        return self._ptr

    @property
    def closed(self) -> bool:
        """True once the handle has been released."""
        return self._ptr is None

    def close(self) -> None:
        """Releases the handle; later calls do nothing."""
        ptr, self._ptr = self._ptr, None
        if ptr is not None:
            _lib().ravelkin_string_list_free(ptr)

    def __enter__(self) -> "StringList":
        if self.closed:
            raise ValueError("operation on a closed StringList")
        return self

    def __exit__(self, *exc_info) -> None:
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:  # interpreter shut-down: the module may be half gone
            pass

    def __len__(self) -> int:
        return int(_lib().ravelkin_string_list_count(self._handle))

    def _get(self, index: int) -> bytes:
        length = ctypes.c_size_t(0)
        ptr = _lib().ravelkin_string_list_get(self._handle, index, ctypes.byref(length))
        if not ptr:
            raise MemoryError("ravelkin_string_list_get: out of memory")
        return ctypes.string_at(ptr, length.value)

    def __getitem__(self, index: Union[int, slice]) -> Union[bytes, List[bytes]]:
        """Line `index` (negative counts from the end) as bytes, or a list of bytes for a slice."""
        count = len(self)
        if isinstance(index, slice):
            return [self._get(i) for i in range(*index.indices(count))]
        index = index.__index__()
        if index < 0:
            index += count
        if not 0 <= index < count:
            raise IndexError("StringList index out of range")
        return self._get(index)

    def __iter__(self):
        for i in range(len(self)):
            yield self._get(i)

    def lines(self) -> List[bytes]:
        """All lines, as bytes."""
        return list(self)

    def add(self, line: Line) -> None:
        """Appends one line as it is (str as UTF-8). A CR or LF in it stays part of this line
        until the list is next set from its text."""
        data = _line_bytes(line)
        if _lib().ravelkin_string_list_add(self._handle, data, len(data)) != 1:
            raise MemoryError("ravelkin_string_list_add: out of memory")

    def extend(self, lines: Iterable[Line]) -> None:
        """Appends every line of `lines`."""
        for line in lines:
            self.add(line)

    @property
    def text(self) -> bytes:
        """The text form: every line followed by CR LF (bytes). Setting it (str or bytes) replaces
        the lines with those of the text, split at CR LF, lone CR and lone LF."""
        length = ctypes.c_size_t(0)
        ptr = _lib().ravelkin_string_list_get_text(self._handle, ctypes.byref(length))
        if not ptr:
            raise MemoryError("ravelkin_string_list_get_text: out of memory")
        return ctypes.string_at(ptr, length.value)

    @text.setter
    def text(self, value: Union[str, bytes]) -> None:
        data = _line_bytes(value)
        if _lib().ravelkin_string_list_set_text(self._handle, data, len(data)) != 1:
            raise MemoryError("ravelkin_string_list_set_text: out of memory")

    def preprocess(self) -> None:
        """PreProcessA2LStr: cleans the lines in place (A2ML blocks, block comments and IF_DATA
        blocks removed, a bare "0x" at a line end turned into 0; the list is then set from the
        result, so a line holding CR or LF of its own is split there).

        Raises RavelkinError if the library reports failure (memory ran out); the list then holds
        the lines as the last completed rewrite left them.
        """
        if _lib().PreProcessA2LStr(self._handle) != 1:
            raise RavelkinError("PreProcessA2LStr failed: out of memory")

    def __repr__(self) -> str:
        if self._ptr is None:
            return "<ravelkin.StringList closed>"
        return f"<ravelkin.StringList of {len(self)} lines>"


def preprocess_a2l_lines(lines: Iterable[Line]) -> Union[List[str], List[bytes]]:
    """Cleans the lines of an A2L text as PreProcessA2LStr does and returns the resulting lines.

    The lines come back as str if every given line was a str (UTF-8 round trip), else as bytes.
    Raises RavelkinError if PreProcessA2LStr returns 0.
    """
    given = list(lines)
    as_text = all(isinstance(line, str) for line in given)
    with StringList(given) as the_list:
        the_list.preprocess()
        out = the_list.lines()
    if as_text:
        return [line.decode("utf-8", "surrogateescape") for line in out]
    return out


# ------------------------------------------------------------------------------------------------
# The extended calls and their report
# ------------------------------------------------------------------------------------------------

@dataclasses.dataclass
class Include:
    """One include line of an A2L conversion."""

    path: str            # the resolved path that was read (or tried)
    merged: bool         # False: no code page could read it and the line was dropped
    code_page: Optional[int]
    encoding: Optional[str]
    attempts: int


@dataclasses.dataclass
class DoubtfulDecode:
    """A warning: a file read as GB18030 whose non-ASCII bytes look like Latin-1 or
    Windows-1252 text."""

    file: str
    line: int
    column: int
    message: str         # "FILE:LINE:COLUMN: ..."


@dataclasses.dataclass
class Report:
    """What one extended call did. The counts mirror struct ravelkin_report; includes, warnings,
    diagnostics and raw come from the report's JSON document.

    A Report is true when the call succeeded (ok).
    """

    ok: bool
    job: str                               # "convert", "a2l" or "clean"
    code_page: Optional[int]               # the winning code page of the main file, or None
    encoding: Optional[str]                # its name, such as "UTF-8", or None
    attempts: int                          # code pages tried for the main file
    includes_merged: int = 0
    includes_dropped: int = 0
    warning_count: int = 0                 # the struct's `warnings` count
    crlf_line_ends: int = 0
    lf_line_ends: int = 0
    cr_line_ends: int = 0
    a2ml_blocks_removed: int = 0
    comments_removed: int = 0
    if_data_blocks_removed: int = 0
    hex_zero_fixes: int = 0
    seconds: float = 0.0
    includes: List[Include] = dataclasses.field(default_factory=list)
    warnings: List[DoubtfulDecode] = dataclasses.field(default_factory=list)
    diagnostics: List[str] = dataclasses.field(default_factory=list)
    raw: dict = dataclasses.field(default_factory=dict)

    def __bool__(self) -> bool:
        return self.ok


def _code_page_array(code_pages: CodePages):
    if code_pages is None:
        return None
    if isinstance(code_pages, (str, bytes)):
        separator = "," if isinstance(code_pages, str) else b","
        code_pages = [part.strip() for part in code_pages.split(separator)]
    elif isinstance(code_pages, int):
        code_pages = [code_pages]
    numbers = [code_page(cp) for cp in code_pages]
    if not numbers:
        raise ValueError("code_pages is empty; pass None for the built-in table")
    return (ctypes.c_int32 * len(numbers))(*numbers)


class _Callbacks:
    """The Python callbacks of one call as C function pointers, alive as long as this object.

    An exception raised by a callback is kept and raised once the library returns; the call's
    later callbacks are then skipped.
    """

    def __init__(self, on_diagnostic, on_warning, on_progress):
        self.error: Optional[BaseException] = None
        self.diagnostic = self._wrap(_native.DiagnosticFn, on_diagnostic,
                                     lambda fn, user, line: fn(_message(line)))
        self.warning = self._wrap(_native.WarningFn, on_warning,
                                  lambda fn, user, text: fn(_message(text)))
        self.progress = self._wrap(_native.ProgressFn, on_progress,
                                   lambda fn, user, path, done, total:
                                   fn(os.fsdecode(path or b""), int(done), int(total)))

    def _wrap(self, fn_type, fn, adapt):
        if fn is None:
            return fn_type()  # a null function pointer
        if not callable(fn):
            raise TypeError(f"callback must be callable, not {type(fn).__name__}")

        def trampoline(*args):
            if self.error is not None:
                return
            try:
                adapt(fn, *args)
            except BaseException as e:  # noqa: B902 - re-raised after the call
                self.error = e

        return fn_type(trampoline)


def _include(entry: dict) -> Include:
    return Include(path=entry.get("path", ""), merged=bool(entry.get("merged")),
                   code_page=entry.get("code_page"), encoding=entry.get("encoding"),
                   attempts=int(entry.get("attempts", 0)))


def _warning(entry: dict) -> DoubtfulDecode:
    return DoubtfulDecode(file=entry.get("file", ""), line=int(entry.get("line", 0)),
                          column=int(entry.get("column", 0)), message=entry.get("message", ""))


def _make_report(job: str, ok: bool, r: _native.Report, document: Optional[bytes]) -> Report:
    raw: dict[str, Any] = {}
    if document:
        raw = json.loads(document.decode("utf-8", "replace"))
    number = None if r.code_page == NO_CODE_PAGE else int(r.code_page)
    encoding = raw.get("encoding") if raw else (code_page_name(number)
                                               if number is not None else None)
    return Report(
        ok=ok, job=raw.get("job", job), code_page=number, encoding=encoding,
        attempts=int(r.attempts), includes_merged=int(r.includes_merged),
        includes_dropped=int(r.includes_dropped), warning_count=int(r.warnings),
        crlf_line_ends=int(r.crlf_line_ends), lf_line_ends=int(r.lf_line_ends),
        cr_line_ends=int(r.cr_line_ends), a2ml_blocks_removed=int(r.a2ml_blocks_removed),
        comments_removed=int(r.comments_removed),
        if_data_blocks_removed=int(r.if_data_blocks_removed),
        hex_zero_fixes=int(r.hex_zero_fixes), seconds=float(r.seconds),
        includes=[_include(e) for e in raw.get("includes", [])],
        warnings=[_warning(e) for e in raw.get("warnings", [])],
        diagnostics=[str(d) for d in raw.get("diagnostics", [])],
        raw=raw)


def _extended(job: str, function_name: str, paths: list, code_pages: CodePages,
              on_diagnostic, on_warning, on_progress) -> Report:
    lib = _lib()
    numbers = _code_page_array(code_pages)
    callbacks = _Callbacks(on_diagnostic, on_warning, on_progress)

    options = _native.Options()
    options.struct_size = ctypes.sizeof(_native.Options)
    options.on_diagnostic = callbacks.diagnostic
    options.on_warning = callbacks.warning
    options.on_progress = callbacks.progress
    if numbers is not None:
        options.code_pages = ctypes.cast(numbers, ctypes.POINTER(ctypes.c_int32))
        options.code_page_count = len(numbers)
    options.want_json = 1

    report = _native.Report()
    report.struct_size = ctypes.sizeof(_native.Report)
    # A library that rejects the structures leaves the report untouched: let that read as
    # "no code page" rather than as code page 0.
    report.code_page = NO_CODE_PAGE

    ok = getattr(lib, function_name)(*paths, ctypes.byref(options), ctypes.byref(report)) == 1
    try:
        document = report.json  # a copy (bytes), or None
    finally:
        lib.ravelkin_report_release(ctypes.byref(report))
    del numbers  # kept alive until here, with callbacks, for the whole call
    if callbacks.error is not None:
        raise callbacks.error
    return _make_report(job, ok, report, document)


_CALLBACKS_DOC = """
    on_diagnostic(line: str) receives every diagnostic line ("Kind: message") instead of standard
    error; on_warning(message: str) every warning about a doubtful decode ("FILE:LINE:COLUMN: ...");
    on_progress(path: str, done: int, total: int) progress while a file is read. The report holds
    the diagnostic lines and warnings either way (pass on_diagnostic=lambda line: None for a quiet
    call). An exception raised by a callback is raised once the library returns.

    Failure to convert is a normal outcome: the Report then has ok=False (and is false), its
    diagnostics say why. Raises ValueError for an unknown code-page name or an empty code_pages.
"""

_CODE_PAGES_DOC = """
    code_pages replaces the built-in table of candidates for this call (main file and includes
    alike): a sequence of code pages as ints (Windows numbering: 65001 UTF-8, 1252 Windows-1252,
    0 byte-order mark) or names ("utf-8", "cp1252", "latin1", ...), or one comma-separated string
    ("utf-8,cp1252"). None keeps the built-in table.
"""


def convert(source: PathArg, target: PathArg, *, code_pages: CodePages = None,
            on_diagnostic: Optional[Callable[[str], Any]] = None,
            on_warning: Optional[Callable[[str], Any]] = None,
            on_progress: Optional[Callable[[str, int, int], Any]] = None) -> Report:
    return _extended("convert", "ravelkin_convert", [_path(source), _path(target)], code_pages,
                     on_diagnostic, on_warning, on_progress)


convert.__doc__ = ("""ravelkin_convert: convert_to_utf8 with options, returning a Report.

    The same conversion as convert_to_utf8 (with the built-in table, the same result).
""" + _CODE_PAGES_DOC + _CALLBACKS_DOC)


def convert_a2l(source: PathArg, target: PathArg, base: PathArg = None, *,
                code_pages: CodePages = None,
                on_diagnostic: Optional[Callable[[str], Any]] = None,
                on_warning: Optional[Callable[[str], Any]] = None,
                on_progress: Optional[Callable[[str, int, int], Any]] = None) -> Report:
    if base is None:
        base = source
    return _extended("a2l", "ravelkin_convert_a2l", [_path(base), _path(source), _path(target)],
                     code_pages, on_diagnostic, on_warning, on_progress)


convert_a2l.__doc__ = ("""ravelkin_convert_a2l: convert_to_utf8_a2l with options, returning a
    Report (with the includes merged and dropped, their paths and code pages, and the clean-up
    counts).

    Include names are resolved against the directory of base, which defaults to source (so the
    includes are looked for beside the source file); pass base="" for the library's rule for a
    bare or empty base (resolved from the root).
""" + _CODE_PAGES_DOC + _CALLBACKS_DOC)


def clean(source: PathArg, target: PathArg, *,
          on_diagnostic: Optional[Callable[[str], Any]] = None,
          on_warning: Optional[Callable[[str], Any]] = None,
          on_progress: Optional[Callable[[str, int, int], Any]] = None) -> Report:
    return _extended("clean", "ravelkin_clean_file", [_path(source), _path(target)], None,
                     on_diagnostic, on_warning, on_progress)


clean.__doc__ = ("""ravelkin_clean_file: the clean-up of PreProcessA2LStr applied to a file,
    returning a Report.

    Reads source strictly as UTF-8 (a leading byte-order mark is skipped), cleans its lines and
    writes target in the UTF-8 form the conversions write, replaced atomically. source may equal
    target. The report has code_page 65001 on success.
""" + _CALLBACKS_DOC)
