"""Ravelkin for Python: rewrites text files of undeclared encoding as UTF-8, merges and cleans A2L
files.

A thin layer over the ravelkin shared library through ctypes; nothing is compiled. The library is
looked for, on first use, at the path in the environment variable RAVELKIN_LIBRARY, then beside
this module (where `pip install` puts the copy it builds), then with
ctypes.util.find_library("ravelkin"), then under its usual file names on the loader's search path.

The calls for Python programs, which return a Report of what was done, raise ConversionError
(carrying that Report) when the file could not be converted, and print nothing:

    convert(source, target, code_pages=..., skip_own_mark=..., helper_threads=..., sync=..., ...)
    convert_a2l(source, target, base=None, target_alias=None, ...)
    clean(source, target, ...)
    preprocess_a2l_lines(lines) -> list          (PreProcessA2LStr on a StringList)

and, for bytes already in memory (read in place, never written to a file), with the Report as
the result's `report`:

    decode(data, code_pages=...) -> str          (the text, every line ending in "\r\n")
    convert_bytes(data, code_pages=...) -> bytes (the UTF-8 file form convert() writes)
    convert_a2l_bytes(data, base, ...) -> bytes  (includes read from files beside base)

A source that cannot be opened raises the OSError open() would raise (FileNotFoundError,
PermissionError, IsADirectoryError, with errno and filename), which is also a ConversionError
carrying the Report. Diagnostic lines (DEBUG) and warnings (WARNING) go to the logger
logging.getLogger("ravelkin"), which has a NullHandler: they show once the application configures
logging; a call's `logger` argument sends them to another logger instead.

`python -m ravelkin ARGS...` runs the ravelkin command-line tool that the package carries.

The three exports, with exactly their behaviour (True or False; the library writes every
diagnostic line to standard error itself):

    convert_to_utf8(source, target) -> bool
    convert_to_utf8_a2l(base, source, target) -> bool

Paths may be str, bytes or os.PathLike; str paths are encoded with os.fsencode, so they reach the
file system as the operating system's own functions would pass them. None is not a path
(TypeError). Every function may be called from any thread (the library keeps no state between
calls), and other Python threads run while a conversion is under way: ctypes releases the
interpreter lock for the call.
"""

from __future__ import annotations

import array
import codecs
import ctypes
import dataclasses
import errno
import json
import logging
import mmap
import os
from typing import (Any, Callable, Dict, Generic, Iterable, Iterator, List, Optional, Sequence,
                    Tuple, Type, TypeVar, Union, overload)

from . import _native
from ._native import AUTO_CODE_PAGE, NO_CODE_PAGE, LibraryNotFoundError
from ._version import __version__

# Where the calls' diagnostic lines and warnings go unless a call names another logger: nowhere,
# until the application configures logging (a library's logger has a NullHandler and no level).
_LOGGER = logging.getLogger("ravelkin")
_LOGGER.addHandler(logging.NullHandler())

__all__ = [
    "__version__",
    "LibraryNotFoundError",
    "RavelkinError",
    "ConversionError",
    "SourceOpenError",
    "SourceNotFoundError",
    "SourcePermissionError",
    "SourceIsADirectoryError",
    "NO_CODE_PAGE",
    "AUTO_CODE_PAGE",
    "Detection",
    "version",
    "version_number",
    "code_page",
    "code_page_name",
    "code_pages",
    "CodePageInfo",
    "convert_to_utf8",
    "convert_to_utf8_a2l",
    "preprocess_a2l_lines",
    "StringList",
    "LineList",
    "convert",
    "convert_a2l",
    "clean",
    "decode",
    "convert_bytes",
    "convert_a2l_bytes",
    "DecodedText",
    "ConvertedBytes",
    "Report",
    "Include",
    "DoubtfulDecode",
]

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Line = Union[str, bytes, bytearray, memoryview]
CodePage = Union[str, bytes, int]
CodePages = Union[str, bytes, int, Sequence[Union[str, bytes, int]], None]
DiagnosticCallback = Callable[[str], Any]
WarningCallback = Callable[[str], Any]
ProgressCallback = Callable[[str, int, int], Any]


class RavelkinError(RuntimeError):
    """An operation of the library did not complete: a conversion that failed (ConversionError),
    or one that has no failure outcome of its own (in practice: memory ran out)."""


class ConversionError(RavelkinError):
    """No code page could convert the file, or the target could not be written (for
    convert_a2l: also its includes could not be merged or the merged text not written, its
    report's second_stage_error; the target is then left as it was).

    `report` is the Report of the call (ok is False), with every diagnostic line; the message
    names the source and the reason (the last diagnostic line; for a file that cannot be read or
    written, every attempt gives that same line).
    """

    def __init__(self, message: str, report: "Report"):
        super().__init__(message)
        self.report = report

    def __reduce__(self) -> Any:
        # Both arguments, so that the error crosses process boundaries (multiprocessing) whole.
        return (type(self), (str(self), self.report))


class SourceOpenError(ConversionError, OSError):
    """The source file could not be opened: an OSError with errno, strerror and filename (the
    source as given), and a ConversionError with the call's report, whose diagnostics say what
    the library saw. The subclasses are also FileNotFoundError, PermissionError and
    IsADirectoryError, so that `except FileNotFoundError` catches a missing source as it would
    for open()."""

    def __init__(self, report: "Report", error_number: int, filename: Any):
        OSError.__init__(self, error_number, os.strerror(error_number), filename)
        self.report = report

    def __str__(self) -> str:
        return OSError.__str__(self)

    def __reduce__(self) -> Any:
        return (type(self), (self.report, self.errno, self.filename))


class SourceNotFoundError(SourceOpenError, FileNotFoundError):
    """The source file does not exist (ENOENT)."""


class SourcePermissionError(SourceOpenError, PermissionError):
    """The source file may not be read (EACCES, EPERM)."""


class SourceIsADirectoryError(SourceOpenError, IsADirectoryError):
    """The source is a directory (EISDIR)."""


def _open_error(error_number: int, source: bytes, report: "Report") -> SourceOpenError:
    kind: Type[SourceOpenError] = SourceOpenError
    if error_number == errno.ENOENT:
        kind = SourceNotFoundError
    elif error_number in (errno.EACCES, errno.EPERM):
        kind = SourcePermissionError
    elif error_number == errno.EISDIR:
        kind = SourceIsADirectoryError
    report.ok = False
    return kind(report, error_number, os.fsdecode(source))


def _lib() -> Any:
    return _native.library()


def _path(path: PathArg, what: str = "path") -> bytes:
    """A path argument as the library takes it."""
    if path is None:
        raise TypeError(f"{what} must be str, bytes or os.PathLike, not None")
    try:
        raw = os.fsencode(path)
    except TypeError:
        raise TypeError(f"{what} must be str, bytes or os.PathLike, "
                        f"not {type(path).__name__}") from None
    if b"\0" in raw:
        raise ValueError(f"embedded null byte in {what} {path!r}")
    return raw


def _line_bytes(line: Line) -> bytes:
    if isinstance(line, str):
        return line.encode("utf-8", "surrogateescape")
    if isinstance(line, (bytes, bytearray, memoryview)):
        return bytes(line)
    raise TypeError(f"a line must be str or bytes, not {type(line).__name__}")


def _line_iterable(lines: Iterable[Line]) -> Iterable[Line]:
    """`lines`, refused if it is one string: iterating a str or bytes would take every character
    (or byte) for a line of its own."""
    if isinstance(lines, (str, bytes, bytearray, memoryview)):
        raise TypeError(f"lines must be an iterable of lines, not one {type(lines).__name__} "
                        f"(wrap it in a list, or set the text form)")
    return lines


def _message(raw: Optional[bytes]) -> str:
    return (raw or b"").decode("utf-8", "replace")


# ------------------------------------------------------------------------------------------------
# Versions and code pages
# ------------------------------------------------------------------------------------------------

def version() -> str:
    """The version of the loaded library, such as "0.1.0"."""
    return str(_lib().ravelkin_version_string().decode("ascii", "replace"))


def version_number() -> int:
    """The version of the loaded library as MAJOR * 10000 + MINOR * 100 + PATCH."""
    return int(_lib().ravelkin_version_number())


def code_page(name: CodePage) -> int:
    """The code page (Windows numbering) for a name such as "UTF-8", "GB18030", "latin1",
    "cp1252", "UTF-16LE" or "BOM" (0), compared without case, or for a number (an int, or its
    decimal digits) of a code page the library can read. "auto" gives AUTO_CODE_PAGE, the entry
    of a list that stands for the code page each file's content chooses.

    Raises ValueError for a name or number the library does not know, names and numbers alike
    (code_page_name() gives the name of every known number); TypeError for other types.
    """
    if isinstance(name, bool) or not isinstance(name, (str, bytes, int)):
        raise TypeError(f"a code page is a name or an int, not {type(name).__name__}")
    number = NO_CODE_PAGE
    if isinstance(name, int):
        if 0 <= name < 2**31:
            number = name
    else:
        raw = name.encode("utf-8") if isinstance(name, str) else name
        if raw and b"\0" not in raw:
            number = int(_lib().ravelkin_code_page_from_name(raw))
    if number == AUTO_CODE_PAGE:
        return number
    # A number is taken as it is by the library; it is known if the library has a name for it.
    if number == NO_CODE_PAGE or code_page_name(number) is None:
        raise ValueError(f"unknown code page: {name!r}")
    return number


def code_page_name(number: int) -> Optional[str]:
    """The name reports use for a code page ("UTF-8", "GB18030", ...), or None if the library
    has no name for it (it cannot read it either)."""
    if isinstance(number, bool) or not isinstance(number, int):
        raise TypeError(f"a code page number is an int, not {type(number).__name__}")
    if not -2**31 <= number < 2**31:
        return None
    name = _lib().ravelkin_code_page_name(number)
    return name.decode("utf-8", "replace") if name else None


@dataclasses.dataclass(frozen=True)
class CodePageInfo:
    """A code page the library knows, as code_pages() lists it."""

    code_page: int            # Windows numbering; 0 reads the byte-order mark
    name: str                 # as reports name it ("UTF-8", "WINDOWS-1251", "SHIFT_JIS", ...)
    aliases: Tuple[str, ...]  # the other names code_page() accepts, lower case
    script: str               # the script or language family of its text ("Cyrillic", ...)
    trial_position: int       # 1 to 13: its place in the built-in trial; 0: not in it


def code_pages() -> List[CodePageInfo]:
    """Every code page the library knows: the thirteen of the built-in trial in its order, then
    the others by number. The library keeps the list; this reads it."""
    infos = []
    index = 0
    while True:
        entry = _lib().ravelkin_code_page_at(index)
        if not entry:
            return infos
        info = entry.contents
        aliases = info.aliases.decode("ascii")
        infos.append(CodePageInfo(
            code_page=int(info.code_page), name=info.name.decode("ascii"),
            aliases=tuple(aliases.split(", ")) if aliases else (),
            script=info.script.decode("ascii"), trial_position=int(info.trial_position)))
        index += 1


# ------------------------------------------------------------------------------------------------
# The three exports
# ------------------------------------------------------------------------------------------------

def convert_to_utf8(source: PathArg, target: PathArg) -> bool:
    """ConvertToUtf8: rewrites source as UTF-8 into target.

    The code pages of the built-in table are tried in order; the first that reads the whole file
    wins. The target gets EF BB BF, then every line followed by CR LF, and is replaced atomically
    (left as it was on failure). source may equal target. Returns True if some code page converted
    the file, False if none did; every failed attempt writes one diagnostic line to standard error.
    """
    return bool(_lib().ConvertToUtf8(_path(source, "source"), _path(target, "target")) == 1)


def convert_to_utf8_a2l(base: PathArg, source: PathArg, target: PathArg) -> bool:
    """ConvertToUtf8_A2L: converts the A2L file source into target as convert_to_utf8 does, merges
    the files its include lines name (each decoded by its own code-page trial, names resolved
    against the directory of base, one level deep) and removes A2ML blocks, block comments and
    IF_DATA blocks, turning a bare "0x" at a line end into 0.

    Returns True if source was converted, whatever happened to the includes and the clean-up;
    False if no code page could convert it. Problems are diagnostic lines on standard error.
    """
    return bool(_lib().ConvertToUtf8_A2L(_path(base, "base"), _path(source, "source"),
                                         _path(target, "target")) == 1)


_Owner = TypeVar("_Owner")
_Got = TypeVar("_Got")
_Set = TypeVar("_Set")


class _Accessor(Generic[_Owner, _Got, _Set]):
    """A property whose setter takes more types than its getter returns (str or bytes in, bytes
    out), in a form type checkers read as such."""

    def __init__(self, getter: Callable[[_Owner], _Got],
                 setter: Callable[[_Owner, _Set], None]):
        self._get = getter
        self._set = setter
        self.__doc__ = getter.__doc__

    @overload
    def __get__(self, obj: None,
                owner: Optional[Type[Any]] = None) -> "_Accessor[_Owner, _Got, _Set]": ...

    @overload
    def __get__(self, obj: _Owner, owner: Optional[Type[Any]] = None) -> _Got: ...

    def __get__(self, obj: Optional[_Owner],
                owner: Optional[Type[Any]] = None) -> Union["_Accessor[_Owner, _Got, _Set]", _Got]:
        if obj is None:
            return self
        return self._get(obj)

    def __set__(self, obj: _Owner, value: _Set) -> None:
        self._set(obj, value)


class LineList(List[bytes]):
    """The lines of a StringList, copied out as a list of bytes.

    Calling it returns the same lines, as StringList.lines() did when it was a method.
    """

    def __call__(self) -> "LineList":
        return self


class StringList:
    """A list of lines held by the library (a ravelkin_string_list handle).

    Every line is a string of bytes of explicit length, NUL bytes included; str lines are stored
    as UTF-8. Reading a line, the lines or the text gives bytes. The text form is every line
    followed by CR LF; setting the text splits it at CR LF, lone CR and lone LF.

    Use it as a context manager, or call close(), to release the handle at a known time; it is
    also released when the object is collected. A list may be used by one thread at a time.

        with StringList(["a /begin A2ML", "x", "/end A2ML b", "rest"]) as lines:
            lines.preprocess()
            assert lines.lines == [b"a  b", b"rest"]
    """

    def __init__(self, lines: Optional[Iterable[Line]] = None, *,
                 text: Union[str, bytes, None] = None):
        """Creates an empty list, then adds `lines` (if given) and sets `text` (if given).

        `lines` is an iterable of lines: one str or bytes raises TypeError (pass text= for the
        text form)."""
        self._ptr: Any = None
        if lines is not None:
            _line_iterable(lines)
        ptr = _lib().ravelkin_string_list_create()
        if not ptr:
            raise MemoryError("ravelkin_string_list_create: out of memory")
        self._ptr = ptr
        if lines is not None:
            self.extend(lines)
        if text is not None:
            self.text = text

    @property
    def _handle(self) -> Any:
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

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __del__(self) -> None:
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

    @overload
    def __getitem__(self, index: int) -> bytes: ...

    @overload
    def __getitem__(self, index: slice) -> List[bytes]: ...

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

    def __iter__(self) -> Iterator[bytes]:
        for i in range(len(self)):
            yield self._get(i)

    def _get_lines(self) -> LineList:
        """All lines, as a list of bytes (a copy). Setting it (an iterable of str or bytes lines)
        replaces the lines with those given, each kept as it is, as add() keeps it."""
        return LineList(self)

    def _set_lines(self, lines: Iterable[Line]) -> None:
        given = [_line_bytes(line) for line in _line_iterable(lines)]
        if _lib().ravelkin_string_list_set_text(self._handle, None, 0) != 1:
            raise MemoryError("ravelkin_string_list_set_text: out of memory")
        for data in given:
            self._add(data)

    def add(self, line: Line) -> None:
        """Appends one line as it is (str as UTF-8). A CR or LF in it stays part of this line
        until the list is next set from its text."""
        self._add(_line_bytes(line))

    def _add(self, data: bytes) -> None:
        if _lib().ravelkin_string_list_add(self._handle, data, len(data)) != 1:
            raise MemoryError("ravelkin_string_list_add: out of memory")

    def extend(self, lines: Iterable[Line]) -> None:
        """Appends every line of `lines` (an iterable of lines, not one str or bytes)."""
        for line in _line_iterable(lines):
            self.add(line)

    def _get_text(self) -> bytes:
        """The text form: every line followed by CR LF (bytes). Setting it (str or bytes) replaces
        the lines with those of the text, split at CR LF, lone CR and lone LF."""
        length = ctypes.c_size_t(0)
        ptr = _lib().ravelkin_string_list_get_text(self._handle, ctypes.byref(length))
        if not ptr:
            raise MemoryError("ravelkin_string_list_get_text: out of memory")
        return ctypes.string_at(ptr, length.value)

    def _set_text(self, value: Union[str, bytes]) -> None:
        if not isinstance(value, (str, bytes, bytearray, memoryview)):
            raise TypeError(f"the text must be str or bytes, not {type(value).__name__}")
        data = _line_bytes(value)
        if _lib().ravelkin_string_list_set_text(self._handle, data, len(data)) != 1:
            raise MemoryError("ravelkin_string_list_set_text: out of memory")

    lines = _Accessor(_get_lines, _set_lines)
    text = _Accessor(_get_text, _set_text)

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


@overload
def preprocess_a2l_lines(lines: Iterable[str]) -> List[str]: ...


@overload
def preprocess_a2l_lines(lines: Iterable[Union[bytes, bytearray, memoryview]]) -> List[bytes]: ...


@overload
def preprocess_a2l_lines(lines: Iterable[Line]) -> Union[List[str], List[bytes]]: ...


def preprocess_a2l_lines(lines: Iterable[Line]) -> Union[List[str], List[bytes]]:
    """Cleans the lines of an A2L text as PreProcessA2LStr does and returns the resulting lines.

    `lines` is an iterable of lines (a list of str, or of bytes); one str or bytes raises
    TypeError, since each of its characters would be a line. The lines come back as str if every
    given line was a str (UTF-8 round trip), else as bytes. Raises RavelkinError if
    PreProcessA2LStr returns 0.
    """
    given = list(_line_iterable(lines))
    as_text = all(isinstance(line, str) for line in given)
    with StringList(given) as the_list:
        the_list.preprocess()
        out = the_list.lines
    if as_text:
        return [line.decode("utf-8", "surrogateescape") for line in out]
    return list(out)


# ------------------------------------------------------------------------------------------------
# The extended calls and their report
# ------------------------------------------------------------------------------------------------

@dataclasses.dataclass
class Detection:
    """What the content chose for a file whose list of code pages reached "auto"."""

    code_page: int                # the code page chosen
    encoding: Optional[str]       # its name
    runner_up: Optional[int]      # the best other reading's code page, or None
    confidence: float             # 0.5 (a coin toss) to 1.0
    language: Optional[str]       # "de", "pl", "zh_CN", ...; None if unscored or only signs
    mixed_with: Optional[int]     # a code page that reads a part of the file better, or None


def _detection(entry: Optional[Dict[str, Any]]) -> Optional[Detection]:
    if not entry:
        return None
    return Detection(code_page=int(entry.get("code_page", 0)), encoding=entry.get("encoding"),
                     runner_up=entry.get("runner_up"),
                     confidence=float(entry.get("confidence", 0.0)),
                     language=entry.get("language"), mixed_with=entry.get("mixed_with"))


@dataclasses.dataclass
class Include:
    """One include line of an A2L conversion."""

    path: str            # the resolved path that was read (or tried)
    merged: bool         # False: no code page could read it and the line was dropped
    code_page: Optional[int]
    encoding: Optional[str]
    attempts: int
    detected: Optional[Detection] = None  # with "auto" in code_pages, what its content chose


@dataclasses.dataclass
class DoubtfulDecode:
    """A warning: a file read as GB18030 whose content looks like another code page (the
    message names it and advises the code page list entry ``"auto"``)."""

    file: str
    line: int
    column: int
    message: str         # "FILE:LINE:COLUMN: ..."


@dataclasses.dataclass
class Report:
    """What one extended call did. The counts mirror struct ravelkin_report; includes, warnings,
    diagnostics and raw come from the report's JSON document.

    A Report is true when the call succeeded (ok): the calls return it on success and raise
    ConversionError, which carries it, on failure.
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
    # convert_a2l: the diagnostic line of the error that ended its second stage (merging the
    # includes, the clean-up, writing the merged text), or None.
    second_stage_error: Optional[str] = None
    includes: List[Include] = dataclasses.field(default_factory=list)
    warnings: List[DoubtfulDecode] = dataclasses.field(default_factory=list)
    diagnostics: List[str] = dataclasses.field(default_factory=list)
    raw: Dict[str, Any] = dataclasses.field(default_factory=dict)
    # Includes left out for want of room (no temporary file, spill file or memory could hold
    # their text), not for want of a file: the run failed (ok is False) though the target was
    # written without them. includes, warnings and diagnostics list at most the first 1000 of
    # each; raw's "includes_unlisted", "warnings_unlisted" and "diagnostics_unlisted" count the
    # rest.
    includes_lost: int = 0
    # With "auto" in code_pages, once the main file's trial reached it: what its content chose.
    detected: Optional[Detection] = None

    def __bool__(self) -> bool:
        return self.ok


def _code_page_array(code_pages: CodePages) -> Optional["ctypes.Array[ctypes.c_int32]"]:
    if code_pages is None:
        return None
    entries: Sequence[CodePage]
    if isinstance(code_pages, str):
        entries = [part.strip() for part in code_pages.split(",")]
    elif isinstance(code_pages, bytes):
        entries = [part.strip() for part in code_pages.split(b",")]
    elif isinstance(code_pages, int):
        entries = [code_pages]
    else:
        entries = code_pages
    numbers = [code_page(cp) for cp in entries]
    if not numbers:
        raise ValueError("code_pages is empty; pass None for the built-in table")
    return (ctypes.c_int32 * len(numbers))(*numbers)


class _Sinks:
    """Where the diagnostic lines, warnings and progress of one call go: the caller's callbacks
    and logger, as C function pointers alive as long as this object. The library's own channel
    (standard error) never gets a line: the report keeps them all.

    An exception raised by a callback is kept and raised once the library returns; the call's
    later callbacks are then skipped.
    """

    def __init__(self, on_diagnostic: Optional[DiagnosticCallback],
                 on_warning: Optional[WarningCallback],
                 on_progress: Optional[ProgressCallback],
                 logger: Optional[logging.Logger]):
        for name, fn in (("on_diagnostic", on_diagnostic), ("on_warning", on_warning),
                         ("on_progress", on_progress)):
            if fn is not None and not callable(fn):
                raise TypeError(f"{name} must be callable, not {type(fn).__name__}")
        if logger is not None and not isinstance(logger, logging.Logger):
            raise TypeError(f"logger must be a logging.Logger, not {type(logger).__name__}")
        log: logging.Logger = logger if logger is not None else _LOGGER
        self.error: Optional[BaseException] = None
        self.logger = log

        def message_to(level: int, fn: Optional[Callable[[str], Any]]
                       ) -> Callable[[Any, Optional[bytes]], None]:
            # A diagnostic line or a warning: to the logger at `level`, then to `fn`.
            def forward(user: Any, message: Optional[bytes]) -> None:
                if self.error is not None:
                    return
                text = _message(message)
                try:
                    log.log(level, "%s", text)
                    if fn is not None:
                        fn(text)
                except BaseException as e:  # noqa: B902 - re-raised after the call
                    self.error = e
            return forward

        diagnostic = message_to(logging.DEBUG, on_diagnostic)
        warning = message_to(logging.WARNING, on_warning)

        def progress(user: Any, path: Optional[bytes], done: int, total: int) -> None:
            if self.error is not None or on_progress is None:
                return
            try:
                on_progress(os.fsdecode(path or b""), int(done), int(total))
            except BaseException as e:  # noqa: B902
                self.error = e

        # Always a function of ours for the diagnostic lines, so that none reaches standard error.
        self.diagnostic = _native.DiagnosticFn(diagnostic)
        self.warning = _native.WarningFn(warning)
        self.progress = _native.ProgressFn(progress) if on_progress is not None else None


def _include(entry: Dict[str, Any]) -> Include:
    return Include(path=entry.get("path", ""), merged=bool(entry.get("merged")),
                   code_page=entry.get("code_page"), encoding=entry.get("encoding"),
                   attempts=int(entry.get("attempts", 0)),
                   detected=_detection(entry.get("detected")))


def _warning(entry: Dict[str, Any]) -> DoubtfulDecode:
    return DoubtfulDecode(file=entry.get("file", ""), line=int(entry.get("line", 0)),
                          column=int(entry.get("column", 0)), message=entry.get("message", ""))


def _make_report(job: str, ok: bool, r: _native.Report, document: Optional[bytes],
                 second_stage_error: Optional[bytes]) -> Report:
    raw: Dict[str, Any] = {}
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
        second_stage_error=(None if second_stage_error is None
                            else _message(second_stage_error)),
        includes=[_include(e) for e in raw.get("includes", [])],
        warnings=[_warning(e) for e in raw.get("warnings", [])],
        diagnostics=[str(d) for d in raw.get("diagnostics", [])],
        raw=raw, includes_lost=int(raw.get("includes_lost", 0)),
        detected=_native_detection(r))


def _native_detection(r: _native.Report) -> Optional[Detection]:
    if r.detected_code_page <= 0:  # none reached (or a report the library left untouched)
        return None
    number = int(r.detected_code_page)
    language = r.detected_language.decode("ascii", "replace") if r.detected_language else ""
    return Detection(code_page=number, encoding=code_page_name(number),
                     runner_up=int(r.detected_runner_up) or None,
                     confidence=float(r.detected_confidence), language=language or None,
                     mixed_with=int(r.detected_mixed_with) or None)


def _reason(diagnostics: List[str]) -> str:
    """Why a call failed: its last diagnostic line (for a file that cannot be read or written,
    every attempt gives that same line)."""
    if not diagnostics:
        return "no code page could convert the file"
    return diagnostics[-1]


def _source_open_error(source: bytes, report: Report) -> Optional["SourceOpenError"]:
    """The SourceOpenError for a call that failed because it could not open `source`: every
    diagnostic line is a FileOpenError, and the source cannot be opened here either (which gives
    the errno); None if it can be."""
    if not report.diagnostics or not all(d.startswith("FileOpenError: ")
                                         for d in report.diagnostics):
        return None
    try:
        if os.path.isdir(source):
            return _open_error(errno.EISDIR, source, report)
        with open(source, "rb"):
            pass
    except OSError as e:
        if e.errno is None:
            return None
        return _open_error(e.errno, source, report)
    return None


def _extended(job: str, function_name: str, leading: List[Any], shown: str,
              source: Optional[bytes], code_pages: CodePages, skip_own_mark: bool,
              helper_threads: bool, target_alias: Optional[bytes],
              on_diagnostic: Optional[DiagnosticCallback], on_warning: Optional[WarningCallback],
              on_progress: Optional[ProgressCallback],
              logger: Optional[logging.Logger], sync: bool = True, line_ends: str = "crlf",
              bom: bool = True) -> Report:
    """Calls `function_name` with the `leading` arguments, then the options and the report.
    `shown` names what is converted in messages; `source` is the path of the file, if any."""
    if line_ends not in ("crlf", "lf"):
        raise ValueError(f"line_ends must be 'crlf' or 'lf', not {line_ends!r}")
    lib = _lib()
    numbers = _code_page_array(code_pages)
    sinks = _Sinks(on_diagnostic, on_warning, on_progress, logger)

    options = _native.Options()
    options.struct_size = ctypes.sizeof(_native.Options)
    options.on_diagnostic = sinks.diagnostic
    if sinks.warning is not None:
        options.on_warning = sinks.warning
    if sinks.progress is not None:
        options.on_progress = sinks.progress
    if numbers is not None:
        options.code_pages = ctypes.cast(numbers, ctypes.POINTER(ctypes.c_int32))
        options.code_page_count = len(numbers)
        options.skip_own_mark = 1 if skip_own_mark else 0
    options.want_json = 1
    options.target_alias = target_alias
    options.helper_threads = 1 if helper_threads else 0
    options.no_sync = 0 if sync else 1
    options.lf_line_ends = 1 if line_ends == "lf" else 0
    options.no_byte_order_mark = 0 if bom else 1
    # An A2L target is replaced only with the merged and cleaned text, else left as it was.
    options.all_or_nothing = 1 if job == "a2l" else 0

    report = _native.Report()
    report.struct_size = ctypes.sizeof(_native.Report)
    # A library that rejects the structures leaves the report untouched: a negative time, and
    # "no code page" rather than code page 0.
    report.code_page = NO_CODE_PAGE
    report.seconds = -1.0

    ok = getattr(lib, function_name)(*leading, ctypes.byref(options), ctypes.byref(report)) == 1
    try:
        document = report.json  # a copy (bytes), or None
        second_stage_error = report.second_stage_error
    finally:
        lib.ravelkin_report_release(ctypes.byref(report))
    del numbers  # kept alive until here, with the sinks, for the whole call
    if sinks.error is not None:
        raise sinks.error
    if report.seconds < 0:
        raise RavelkinError(f"{function_name}: the library refused the call's options "
                            f"(it is older than this module?)")
    result = _make_report(job, ok, report, document, second_stage_error)
    for include in result.includes:
        if not include.merged:
            sinks.logger.warning("include dropped (no code page could read it): %s",
                                 include.path)
    if ok and result.includes_lost > 0:
        # The target was written, but without includes that a file would have given.
        result.ok = False
        raise ConversionError(f"cannot convert {shown} whole: "
                              f"{result.includes_lost} include(s) left out for want of room: "
                              f"{_reason(result.diagnostics)}", result)
    if not ok and result.second_stage_error is not None:
        left = ("the target was left as it was" if source is not None
                else "the output is incomplete")
        raise ConversionError(f"cannot convert {shown}: the merged text could "
                              f"not be made or written, so {left}: "
                              f"{result.second_stage_error}", result)
    if not ok:
        if source is not None:
            opening = _source_open_error(source, result)
            if opening is not None:
                raise opening
        raise ConversionError(f"cannot {'clean' if job == 'clean' else 'convert'} "
                              f"{shown}: {_reason(result.diagnostics)}", result)
    return result


_CALLBACKS_DOC = """
    The call prints nothing: the Report holds every diagnostic line and warning. They also go,
    as they come, to `logger` (a logging.Logger; by default logging.getLogger("ravelkin"), whose
    NullHandler keeps them quiet until the application configures logging): diagnostic lines at
    DEBUG, warnings and dropped includes at WARNING; and, if asked, to on_diagnostic(line: str)
    ("Kind: message"; one per failed attempt) and on_warning(message: str) (a doubtful decode,
    "FILE:LINE:COLUMN: ...");
    on_progress(path: str, done: int, total: int) gets the progress while a file is read. An
    exception raised by a callback is raised once the library returns.

    helper_threads=True lets the library read and write a large file (past its first 16 MB) on
    helper threads of its own, started and ended within the call.

    sync=False does not wait for the target to reach the disk (faster for bulk work); by default
    it is flushed before it takes its name and its directory after, so that a power loss after
    the call leaves the new content. Without it, a power loss soon after the call may leave the
    target with its old content, empty or missing.

    line_ends="lf" ends the target's lines with LF alone, and bom=False leaves out its byte-order
    mark, for hosts that want that form; by default the target is the UTF-8 file form (EF BB BF,
    every line followed by CR LF).

    Returns the Report on success. Raises ConversionError (a RavelkinError), which carries the
    Report, if the file could not be converted or the target written; the target is then left
    as it was. A source that cannot be opened raises a SourceOpenError, which is that
    ConversionError and the OSError open() raises for it (FileNotFoundError, PermissionError,
    IsADirectoryError; errno and filename set). An A2L conversion that had to leave an include
    out for want of room (no temporary file, spill file or memory could hold its text) raises
    ConversionError too, with the target written without that include (Report.includes_lost
    counts them). Raises TypeError for a path that is None or of another type, ValueError for
    an unknown code page or an empty code_pages.
"""

_CODE_PAGES_DOC = """
    code_pages replaces the built-in table of candidates for this call (main file and includes
    alike): a sequence of code pages as ints (Windows numbering: 65001 UTF-8, 1252 Windows-1252,
    0 byte-order mark) or names ("utf-8", "cp1252", "latin1", ...), or one comma-separated string
    ("utf-8,cp1252"). None keeps the built-in table. "auto", alone or in the list
    ("utf-8,auto"), reads each file (the main file and each include on its own) in the code page
    its content looks like; Report.detected and Include.detected tell what was chosen, and a
    doubtful choice or a file of two encodings earns a warning.

    skip_own_mark=True, with code_pages: a UTF-16 or UTF-32 entry of the list ("utf-16le",
    "utf-16be", "utf-32le", "utf-32be") skips a byte-order mark of exactly its own encoding at
    the start of each file it reads (the main file and every include alike). False, or without
    code_pages: such a mark is read as a character, U+FEFF, and kept in the text.
"""


def convert(source: PathArg, target: PathArg, *, code_pages: CodePages = None,
            skip_own_mark: bool = False,
            helper_threads: bool = False,
            sync: bool = True,
            line_ends: str = "crlf",
            bom: bool = True,
            on_diagnostic: Optional[DiagnosticCallback] = None,
            on_warning: Optional[WarningCallback] = None,
            on_progress: Optional[ProgressCallback] = None,
            logger: Optional[logging.Logger] = None) -> Report:
    source_path = _path(source, "source")
    return _extended("convert", "ravelkin_convert", [source_path, _path(target, "target")],
                     repr(os.fsdecode(source)), source_path, code_pages, skip_own_mark,
                     helper_threads, None, on_diagnostic, on_warning, on_progress, logger, sync,
                     line_ends, bom)


convert.__doc__ = ("""ravelkin_convert: convert_to_utf8 with options, returning a Report.

    The same conversion as convert_to_utf8 (with the built-in table, the same result).
""" + _CODE_PAGES_DOC + _CALLBACKS_DOC)


def convert_a2l(source: PathArg, target: PathArg, base: Optional[PathArg] = None, *,
                target_alias: Optional[PathArg] = None,
                code_pages: CodePages = None,
                skip_own_mark: bool = False,
                helper_threads: bool = False,
                sync: bool = True,
                line_ends: str = "crlf",
                bom: bool = True,
                on_diagnostic: Optional[DiagnosticCallback] = None,
                on_warning: Optional[WarningCallback] = None,
                on_progress: Optional[ProgressCallback] = None,
                logger: Optional[logging.Logger] = None) -> Report:
    source_path = _path(source, "source")
    # The library resolves includes against the directory of the base; a bare name would mean
    # the root, so the default base is the source as an absolute path.
    base_path = os.path.abspath(source_path) if base is None else _path(base, "base")
    paths = [base_path, source_path, _path(target, "target")]
    alias = None if target_alias is None else _path(target_alias, "target_alias")
    return _extended("a2l", "ravelkin_convert_a2l", paths, repr(os.fsdecode(source)),
                     source_path, code_pages, skip_own_mark, helper_threads, alias,
                     on_diagnostic, on_warning, on_progress, logger, sync, line_ends, bom)


convert_a2l.__doc__ = ("""ravelkin_convert_a2l: convert_to_utf8_a2l with options, returning a
    Report (with the includes merged and dropped, their paths and code pages, and the clean-up
    counts).

    Include names are resolved against the directory of base, which defaults to source made
    absolute (so the includes are looked for beside the source file, wherever the current
    directory is); pass base="" for the library's rule for a bare or empty base (resolved from
    the root).

    target_alias names the file that target stands in for, when target is a scratch file (a dry
    run, compared with that file afterwards): an include line that names target_alias reads
    what the first stage wrote to target, as it would read target_alias if the call wrote there.

    All or nothing: the target is replaced only with the merged and cleaned text. If that cannot
    be made or written (a full disk, a quota, a read-only mount), the target is left as it was
    and ConversionError is raised, its report's second_stage_error naming the cause (the product
    export convert_to_utf8_a2l writes the first stage's text then, and returns True).
""" + _CODE_PAGES_DOC + _CALLBACKS_DOC)


def clean(source: PathArg, target: PathArg, *, helper_threads: bool = False,
          sync: bool = True,
          line_ends: str = "crlf",
          bom: bool = True,
          on_diagnostic: Optional[DiagnosticCallback] = None,
          on_warning: Optional[WarningCallback] = None,
          on_progress: Optional[ProgressCallback] = None,
          logger: Optional[logging.Logger] = None) -> Report:
    source_path = _path(source, "source")
    return _extended("clean", "ravelkin_clean_file", [source_path, _path(target, "target")],
                     repr(os.fsdecode(source)), source_path, None, False, helper_threads, None,
                     on_diagnostic, on_warning, on_progress, logger, sync, line_ends, bom)


clean.__doc__ = ("""ravelkin_clean_file: the clean-up of PreProcessA2LStr applied to a file,
    returning a Report.

    Reads source strictly as UTF-8 (a leading byte-order mark is skipped), cleans its lines and
    writes target in the UTF-8 form the conversions write, replaced atomically. source may equal
    target. The report has code_page 65001 on success.
""" + _CALLBACKS_DOC)


# ------------------------------------------------------------------------------------------------
# Conversion in memory
# ------------------------------------------------------------------------------------------------

# Any object with contiguous bytes does (the buffer protocol); these are the usual ones.
Data = Union[bytes, bytearray, memoryview, mmap.mmap, "array.array[Any]"]


class DecodedText(str):
    """The text decode() returns: a str, with the Report of the conversion as `report`."""

    report: Report


class ConvertedBytes(bytes):
    """The bytes convert_bytes() and convert_a2l_bytes() return: the UTF-8 file form, with the
    Report of the conversion as `report`."""

    report: Report


class _PyBuffer(ctypes.Structure):
    """Py_buffer of the C API, to read a read-only buffer (mmap, memoryview) in place."""

    _fields_ = [("buf", ctypes.c_void_p), ("obj", ctypes.py_object), ("len", ctypes.c_ssize_t),
                ("itemsize", ctypes.c_ssize_t), ("readonly", ctypes.c_int),
                ("ndim", ctypes.c_int), ("format", ctypes.c_char_p),
                ("shape", ctypes.c_void_p), ("strides", ctypes.c_void_p),
                ("suboffsets", ctypes.c_void_p), ("internal", ctypes.c_void_p)]


class _InPlace:
    """The address and size of a bytes-like object's bytes, held for the length of a `with`
    block (a bytearray cannot be resized meanwhile). A buffer that is not contiguous, or an
    interpreter without the C API, gets a copy."""

    def __init__(self, data: Data, what: str):
        if isinstance(data, str):
            raise TypeError(f"{what} must be bytes-like, not str (it is text already)")
        self._data = data
        self._what = what
        self._view: Optional[_PyBuffer] = None
        self.pointer: Any = None
        self.size = 0

    def __enter__(self) -> "_InPlace":
        data = self._data
        if isinstance(data, bytes):
            self.pointer, self.size = data, len(data)  # ctypes passes its own buffer
            return self
        view = _PyBuffer()
        try:
            get = ctypes.pythonapi.PyObject_GetBuffer
            get.argtypes = [ctypes.py_object, ctypes.POINTER(_PyBuffer), ctypes.c_int]
            get.restype = ctypes.c_int
            get(data, ctypes.byref(view), 0)  # PyBUF_SIMPLE: contiguous bytes
        except (AttributeError, BufferError):
            copy = self._copy(data)
            self.pointer, self.size = copy, len(copy)
            return self
        except TypeError:
            raise TypeError(f"{self._what} must be bytes-like, "
                            f"not {type(data).__name__}") from None
        self._view = view
        self.pointer, self.size = view.buf, view.len
        return self

    def _copy(self, data: Data) -> bytes:
        try:
            return bytes(memoryview(data))
        except TypeError:
            raise TypeError(f"{self._what} must be bytes-like, "
                            f"not {type(data).__name__}") from None

    def __exit__(self, *exc_info: object) -> None:
        if self._view is not None:
            release = ctypes.pythonapi.PyBuffer_Release
            release.argtypes = [ctypes.POINTER(_PyBuffer)]
            release.restype = None
            release(ctypes.byref(self._view))
            self._view = None


class _Output:
    """The write callback of a conversion in memory: keeps every piece, as bytes or as text."""

    def __init__(self, as_text: bool):
        self.pieces: List[Any] = []
        self.error: Optional[BaseException] = None
        self._text = codecs.getincrementaldecoder("utf-8")() if as_text else None

        def write(user: Any, data: Any, length: int) -> int:
            try:
                piece = ctypes.string_at(data, length)
                if self._text is not None:
                    self.pieces.append(self._text.decode(piece))
                else:
                    self.pieces.append(piece)
                return 1
            except BaseException as e:  # noqa: B902 - raised once the library returns
                self.error = e
                return 0

        self.function = _native.WriteFn(write)

    def text(self) -> str:
        assert self._text is not None
        self.pieces.append(self._text.decode(b"", final=True))
        joined = "".join(self.pieces)
        return joined[1:] if joined.startswith("\ufeff") else joined

    def data(self) -> bytes:
        return b"".join(self.pieces)


def _in_memory(job: str, data: Data, base: Optional[PathArg], as_text: bool,
               code_pages: CodePages, skip_own_mark: bool,
               on_diagnostic: Optional[DiagnosticCallback], on_warning: Optional[WarningCallback],
               on_progress: Optional[ProgressCallback],
               logger: Optional[logging.Logger]) -> Any:
    output = _Output(as_text)
    base_path = None if base is None else _path(base, "base")
    with _InPlace(data, "data") as bytes_in:
        leading: List[Any] = [bytes_in.pointer, bytes_in.size, output.function, None]
        if base_path is not None:
            leading.insert(0, base_path)
        function_name = "ravelkin_convert_a2l_buffer" if job == "a2l" else "ravelkin_convert_buffer"
        try:
            report = _extended(job, function_name, leading, "the bytes", None, code_pages,
                               skip_own_mark, False, None, on_diagnostic, on_warning,
                               on_progress, logger)
        except ConversionError:
            if output.error is not None:
                raise output.error from None
            raise
    if output.error is not None:
        raise output.error
    result: Any = DecodedText(output.text()) if as_text else ConvertedBytes(output.data())
    result.report = report
    return result


_IN_MEMORY_DOC = """
    data is any bytes-like object (bytes, bytearray, memoryview, mmap, array), read where it is:
    the library reads it once per code page tried and once more for the winner, a megabyte at a
    time, and never copies it (only a buffer that is not contiguous is copied first).

    Raises ConversionError (a RavelkinError), which carries the Report, if no code page could
    convert the bytes; nothing is returned then. Raises TypeError for data that is a str or not
    bytes-like.
"""


def decode(data: Data, code_pages: CodePages = None, *, skip_own_mark: bool = False,
           on_diagnostic: Optional[DiagnosticCallback] = None,
           on_warning: Optional[WarningCallback] = None,
           on_progress: Optional[ProgressCallback] = None,
           logger: Optional[logging.Logger] = None) -> DecodedText:
    result: DecodedText = _in_memory("convert", data, None, True, code_pages, skip_own_mark,
                                     on_diagnostic, on_warning, on_progress, logger)
    return result


decode.__doc__ = ("""ravelkin_convert_buffer, as text: the bytes decoded by the code-page trial of
    convert(), returned as a str (a DecodedText, whose `report` is the Report).

    The text is what convert() writes, without the byte-order mark: every line followed by
    "\\r\\n" (whatever line ends the bytes had), the last one too. text.splitlines() gives the
    lines; text.replace("\\r\\n", "\\n") LF line ends.
""" + _IN_MEMORY_DOC + _CODE_PAGES_DOC + _CALLBACKS_DOC)


def convert_bytes(data: Data, code_pages: CodePages = None, *, skip_own_mark: bool = False,
                  on_diagnostic: Optional[DiagnosticCallback] = None,
                  on_warning: Optional[WarningCallback] = None,
                  on_progress: Optional[ProgressCallback] = None,
                  logger: Optional[logging.Logger] = None) -> ConvertedBytes:
    result: ConvertedBytes = _in_memory("convert", data, None, False, code_pages, skip_own_mark,
                                        on_diagnostic, on_warning, on_progress, logger)
    return result


convert_bytes.__doc__ = ("""ravelkin_convert_buffer: convert() from bytes to bytes. Returns the
    UTF-8 file form convert() would write (EF BB BF, every line followed by CR LF) as bytes (a
    ConvertedBytes, whose `report` is the Report).
""" + _IN_MEMORY_DOC + _CODE_PAGES_DOC + _CALLBACKS_DOC)


def convert_a2l_bytes(data: Data, base: PathArg, code_pages: CodePages = None, *,
                      skip_own_mark: bool = False,
                      on_diagnostic: Optional[DiagnosticCallback] = None,
                      on_warning: Optional[WarningCallback] = None,
                      on_progress: Optional[ProgressCallback] = None,
                      logger: Optional[logging.Logger] = None) -> ConvertedBytes:
    result: ConvertedBytes = _in_memory("a2l", data, base, False, code_pages, skip_own_mark,
                                        on_diagnostic, on_warning, on_progress, logger)
    return result


convert_a2l_bytes.__doc__ = ("""ravelkin_convert_a2l_buffer: convert_a2l() from bytes to bytes.
    The A2L text in data is converted, the files its include lines name are read from disk,
    resolved against the directory of base (the file the text stands for: pass the path it was
    downloaded from or would be saved as; "" resolves them from the root) and merged, and the
    clean-up runs. Returns the UTF-8 file form as bytes (a ConvertedBytes with the Report).

    All or nothing: if the merged text cannot be made (an include's converted text cannot be
    read back, held text finds no room), ConversionError is raised, its report's
    second_stage_error naming the cause.
""" + _IN_MEMORY_DOC + _CODE_PAGES_DOC + _CALLBACKS_DOC)
