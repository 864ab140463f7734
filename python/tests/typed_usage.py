"""Code a user of the package writes, checked by mypy --strict (test_typing.py); never run.

Each "type: ignore[...]" marks a call the type checker must refuse: under --strict an ignore
that is not needed is an error of its own, so a hint that lets the call through fails the check.
"""

import logging
import pathlib
from typing import List, Optional, Tuple

import ravelkin


def typed_calls(source: pathlib.Path, target: str) -> None:
    report: ravelkin.Report = ravelkin.convert(source, target, code_pages=["utf-8", 1252],
                                               helper_threads=True,
                                               on_diagnostic=print,
                                               logger=logging.getLogger("app"))
    code_page: Optional[int] = report.code_page
    names: List[str] = [include.path for include in report.includes]
    report = ravelkin.convert_a2l(source, target, base=b"base.a2l", target_alias=target,
                                  code_pages="utf-16le", skip_own_mark=True,
                                  on_progress=lambda path, done, total: None)
    report = ravelkin.clean(source, target, on_warning=lambda message: None)
    try:
        ravelkin.convert(source, target, code_pages="utf-8,cp1252")
    except ravelkin.ConversionError as e:
        failed: ravelkin.Report = e.report
        assert isinstance(e, ravelkin.RavelkinError)
    try:
        ravelkin.convert(source, target)
    except FileNotFoundError as e:
        missing: ravelkin.Report = e.report if isinstance(e, ravelkin.SourceOpenError) else failed
        del missing
    decoded_text: str = ravelkin.decode(b"caf\xe9", "utf-8,cp1252")
    decoded: ravelkin.Report = ravelkin.decode(bytearray(b"x")).report
    data: bytes = ravelkin.convert_bytes(memoryview(b"x"), [65001], logger=logging.getLogger())
    merged: bytes = ravelkin.convert_a2l_bytes(b"x", pathlib.Path("base.a2l"))
    version: str = ravelkin.__version__
    del decoded_text, decoded, data, merged, version
    ok: bool = ravelkin.convert_to_utf8(source, target)
    number: int = ravelkin.code_page("latin1")
    name: Optional[str] = ravelkin.code_page_name(number)
    listed: List[ravelkin.CodePageInfo] = ravelkin.code_pages()
    aliases: Tuple[str, ...] = listed[0].aliases
    del code_page, names, report, failed, ok, name, listed, aliases

    as_text: List[str] = ravelkin.preprocess_a2l_lines(["a /* b */ c"])
    as_bytes: List[bytes] = ravelkin.preprocess_a2l_lines([b"a /* b */ c"])
    del as_text, as_bytes
    with ravelkin.StringList(["x"], text="y") as lines:
        lines.text = "a\r\nb"
        lines.text = b"a\r\nb"
        lines.lines = ["a", b"b"]
        first: bytes = lines[0]
        some: List[bytes] = lines[0:1]
        every: List[bytes] = lines.lines
        text: bytes = lines.text
        still: List[bytes] = lines.lines()  # the call form of older code
        del first, some, every, text, still


def refused_calls(target: str) -> None:
    ravelkin.convert(None, target)  # type: ignore[arg-type]
    ravelkin.convert(target, target, helper_threads="yes")  # type: ignore[arg-type]
    ravelkin.convert(target, target, on_progress=print, logger=print)  # type: ignore[arg-type]
    ravelkin.clean(target, target, code_pages=[65001])  # type: ignore[call-arg]
    ravelkin.clean(target, target, skip_own_mark=True)  # type: ignore[call-arg]
    ravelkin.code_page(1.5)  # type: ignore[arg-type]
    ravelkin.decode("text")  # type: ignore[arg-type]
    ravelkin.convert_a2l_bytes(b"x")  # type: ignore[call-arg]
    with ravelkin.StringList() as lines:
        lines.text = 5  # type: ignore[assignment]
        text: str = lines.text  # type: ignore[assignment]
        del text
