"""The shared library and its C declarations, as ctypes sees them.

Everything here mirrors include/ravelkin/ravelkin.h one to one: the structures have the same
fields in the same order with the same types (ctypes lays them out as the C compiler does), and
every function gets its argument and result types before it is first called.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from typing import Any, List, Tuple

__all__ = [
    "LibraryNotFoundError",
    "DiagnosticFn",
    "WarningFn",
    "ProgressFn",
    "WriteFn",
    "Options",
    "Report",
    "NO_CODE_PAGE",
    "AUTO_CODE_PAGE",
    "library",
]

# Written to report.code_page when no code page converted the file.
NO_CODE_PAGE = -1
# RAVELKIN_AUTO_CODE_PAGE: the entry of a list that stands for the code page the content chooses.
AUTO_CODE_PAGE = -2


class LibraryNotFoundError(OSError):
    """The shared library could not be found or loaded."""


# The callbacks use the platform's C calling convention; the library's functions use stdcall on
# 32-bit Windows, which ctypes.WinDLL provides (on 64-bit Windows there is one convention only).
DiagnosticFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p)
WarningFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p)
ProgressFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint64,
                              ctypes.c_uint64)
# The bytes are not NUL-terminated: read them with their length.
WriteFn = ctypes.CFUNCTYPE(ctypes.c_ubyte, ctypes.c_void_p, ctypes.POINTER(ctypes.c_char),
                           ctypes.c_size_t)

# Receives a const ravelkin_include_info*; the package does not read it.
IncludeFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)


class Options(ctypes.Structure):
    """struct ravelkin_options."""

    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("on_diagnostic", DiagnosticFn),
        ("user", ctypes.c_void_p),
        ("on_warning", WarningFn),
        ("on_progress", ProgressFn),
        ("code_pages", ctypes.POINTER(ctypes.c_int32)),
        ("code_page_count", ctypes.c_size_t),
        ("want_json", ctypes.c_ubyte),
        ("target_alias", ctypes.c_char_p),
        ("helper_threads", ctypes.c_ubyte),
        ("skip_own_mark", ctypes.c_ubyte),
        ("no_sync", ctypes.c_ubyte),
        ("all_or_nothing", ctypes.c_ubyte),
        ("lf_line_ends", ctypes.c_ubyte),
        ("no_byte_order_mark", ctypes.c_ubyte),
        ("on_include", IncludeFn),
    ]


class Report(ctypes.Structure):
    """struct ravelkin_report."""

    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("code_page", ctypes.c_int32),
        ("attempts", ctypes.c_uint32),
        ("includes_merged", ctypes.c_uint32),
        ("includes_dropped", ctypes.c_uint32),
        ("warnings", ctypes.c_uint32),
        ("crlf_line_ends", ctypes.c_uint64),
        ("lf_line_ends", ctypes.c_uint64),
        ("cr_line_ends", ctypes.c_uint64),
        ("a2ml_blocks_removed", ctypes.c_uint64),
        ("comments_removed", ctypes.c_uint64),
        ("if_data_blocks_removed", ctypes.c_uint64),
        ("hex_zero_fixes", ctypes.c_uint64),
        ("seconds", ctypes.c_double),
        ("json", ctypes.c_char_p),
        ("second_stage_error", ctypes.c_char_p),
        ("replacement_characters", ctypes.c_uint64),
        ("byte_order_mark", ctypes.c_int32),
        ("includes_lost", ctypes.c_uint32),
        ("detected_code_page", ctypes.c_int32),
        ("detected_runner_up", ctypes.c_int32),
        ("detected_confidence", ctypes.c_double),
        ("detected_language", ctypes.c_char_p),
        ("detected_mixed_with", ctypes.c_int32),
    ]


class CodePageInfo(ctypes.Structure):
    """struct ravelkin_code_page_info."""

    _fields_ = [
        ("code_page", ctypes.c_int32),
        ("name", ctypes.c_char_p),
        ("aliases", ctypes.c_char_p),
        ("script", ctypes.c_char_p),
        ("trial_position", ctypes.c_int32),
    ]


class _StringListHandle(ctypes.Structure):
    """The opaque struct ravelkin_string_list (only pointers to it are used)."""


StringListPtr = ctypes.POINTER(_StringListHandle)

_bool = ctypes.c_ubyte
_path = ctypes.c_char_p
_size_p = ctypes.POINTER(ctypes.c_size_t)
# Line and text bytes are not NUL-terminated (or hold NUL bytes): read them with their length.
_bytes_p = ctypes.POINTER(ctypes.c_char)

_PROTOTYPES = {
    "ConvertToUtf8": (_bool, [_path, _path]),
    "ConvertToUtf8_A2L": (_bool, [_path, _path, _path]),
    "PreProcessA2LStr": (_bool, [StringListPtr]),
    "ravelkin_version_number": (ctypes.c_uint, []),
    "ravelkin_version_string": (ctypes.c_char_p, []),
    "ravelkin_report_release": (None, [ctypes.POINTER(Report)]),
    "ravelkin_code_page_from_name": (ctypes.c_int32, [ctypes.c_char_p]),
    "ravelkin_code_page_name": (ctypes.c_char_p, [ctypes.c_int32]),
    "ravelkin_code_page_at": (ctypes.POINTER(CodePageInfo), [ctypes.c_size_t]),
    "ravelkin_convert": (_bool, [_path, _path, ctypes.POINTER(Options), ctypes.POINTER(Report)]),
    "ravelkin_convert_a2l": (_bool, [_path, _path, _path, ctypes.POINTER(Options),
                                     ctypes.POINTER(Report)]),
    "ravelkin_clean_file": (_bool, [_path, _path, ctypes.POINTER(Options),
                                    ctypes.POINTER(Report)]),
    "ravelkin_convert_buffer": (_bool, [ctypes.c_void_p, ctypes.c_size_t, WriteFn,
                                        ctypes.c_void_p, ctypes.POINTER(Options),
                                        ctypes.POINTER(Report)]),
    "ravelkin_convert_a2l_buffer": (_bool, [_path, ctypes.c_void_p, ctypes.c_size_t, WriteFn,
                                            ctypes.c_void_p, ctypes.POINTER(Options),
                                            ctypes.POINTER(Report)]),
    "ravelkin_string_list_create": (StringListPtr, []),
    "ravelkin_string_list_free": (None, [StringListPtr]),
    "ravelkin_string_list_add": (_bool, [StringListPtr, ctypes.c_char_p, ctypes.c_size_t]),
    "ravelkin_string_list_count": (ctypes.c_size_t, [StringListPtr]),
    "ravelkin_string_list_get": (_bytes_p, [StringListPtr, ctypes.c_size_t, _size_p]),
    "ravelkin_string_list_set_text": (_bool, [StringListPtr, ctypes.c_char_p, ctypes.c_size_t]),
    "ravelkin_string_list_get_text": (_bytes_p, [StringListPtr, _size_p]),
}


# The name of the library inside an installed package (the wheel carries it beside this file).
if sys.platform == "win32":
    BUNDLED_NAME = "ravelkin.dll"
elif sys.platform == "darwin":
    BUNDLED_NAME = "libravelkin.0.dylib"
else:
    BUNDLED_NAME = "libravelkin.so.0"


def _candidates() -> Tuple[List[Tuple[str, str]], bool]:
    """The places to load the library from, in order, each with where it came from."""
    explicit = os.environ.get("RAVELKIN_LIBRARY")
    if explicit:
        return [(explicit, "RAVELKIN_LIBRARY")], True
    found: List[Tuple[str, str]] = []
    bundled = os.path.join(os.path.dirname(os.path.abspath(__file__)), BUNDLED_NAME)
    if os.path.isfile(bundled):
        found.append((bundled, "the installed package"))
    name = ctypes.util.find_library("ravelkin")
    if name:
        found.append((name, "ctypes.util.find_library"))
    if sys.platform == "win32":
        usual = ["ravelkin.dll", "libravelkin.dll"]
    elif sys.platform == "darwin":
        usual = ["libravelkin.0.dylib", "libravelkin.dylib"]
    else:
        usual = ["libravelkin.so.0", "libravelkin.so"]
    found.extend((u, "the loader's search path") for u in usual if u != name)
    return found, False


def _open(path: str) -> ctypes.CDLL:
    if sys.platform == "win32":
        return ctypes.WinDLL(path)
    return ctypes.CDLL(path)


def _load() -> Any:
    candidates, explicit = _candidates()
    errors: List[str] = []
    for path, origin in candidates:
        try:
            lib = _open(path)
        except OSError as e:
            errors.append(f"  {path} ({origin}): {e}")
            continue
        for name, (restype, argtypes) in _PROTOTYPES.items():
            try:
                fn = getattr(lib, name)
            except AttributeError:
                raise LibraryNotFoundError(
                    f"{path} ({origin}) is not the ravelkin library: it lacks {name}") from None
            fn.restype = restype
            fn.argtypes = argtypes
        return lib
    hint = ("" if explicit else
            "\nSet RAVELKIN_LIBRARY to the path of the shared library (libravelkin.so.0, "
            "libravelkin.dylib or ravelkin.dll), or put it on the loader's search path.")
    raise LibraryNotFoundError("cannot load the ravelkin shared library; tried:\n" +
                               "\n".join(errors) + hint)


_lock = threading.Lock()
_library: List[Any] = []


def library() -> Any:
    """Returns the loaded shared library, loading it on first use.

    Raises LibraryNotFoundError if it cannot be found or loaded.
    """
    if not _library:
        with _lock:
            if not _library:
                _library.append(_load())
    return _library[0]
