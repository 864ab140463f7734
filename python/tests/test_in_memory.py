"""Conversion in memory: decode(), convert_bytes() and convert_a2l_bytes() against what the
conversions of files write, the bytes-like objects they take in place, and their failures."""

import array
import mmap
import os
import unittest

from support import BOM, ScratchTest, ravelkin

# (name, bytes, code pages): the built-in table, and chosen lists.
CASES = [
    ("UTF-8 with a mark and every line end", BOM + b"a\r\nb\nc\rd", None),
    ("no break at the end", b"last line", None),
    ("empty", b"", None),
    ("Latin-1 by the built-in table (GB18030)", b"Temp 12 \xb0C\r\nH\xf6he\n", None),
    ("Latin-1 by a list", b"caf\xe9\n", "utf-8,cp1252"),
    ("UTF-16LE skipping its mark", b"\xff\xfeh\x00i\x00\n\x00", ["utf-16le"]),
    ("a mark only", BOM, None),
]


class InMemory(ScratchTest):
    def test_the_bytes_are_what_convert_writes_and_the_report_the_same(self):
        for name, data, code_pages in CASES:
            with self.subTest(name):
                skip = code_pages == ["utf-16le"]
                source = self.write("in.txt", data)
                on_file = ravelkin.convert(source, self.path("out.txt"), code_pages=code_pages,
                                           skip_own_mark=skip)
                converted = ravelkin.convert_bytes(data, code_pages, skip_own_mark=skip)
                self.assertIsInstance(converted, bytes)
                self.assertEqual(converted, self.read("out.txt"))
                report = converted.report
                self.assertEqual(
                    (report.ok, report.code_page, report.attempts, report.crlf_line_ends,
                     report.lf_line_ends, report.cr_line_ends, report.warning_count),
                    (on_file.ok, on_file.code_page, on_file.attempts, on_file.crlf_line_ends,
                     on_file.lf_line_ends, on_file.cr_line_ends, on_file.warning_count))
                self.assertEqual(len(report.diagnostics), len(on_file.diagnostics))
                self.assertEqual((report.raw["source"], report.raw["target"]), ("<memory>", None))

                text = ravelkin.decode(data, code_pages, skip_own_mark=skip)
                self.assertIsInstance(text, str)
                self.assertEqual(text, converted[len(BOM):].decode("utf-8"))
                self.assertEqual(text.report.code_page, report.code_page)

    def test_bytes_like_objects_are_read_where_they_are(self):
        data = b"x = \xc3\xa9\n" * 1000
        with open(self.write("in.bin", data), "rb") as f, \
                mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
            shapes = [("bytes", data), ("bytearray", bytearray(data)),
                      ("a slice of a memoryview", memoryview(b"??" + data)[2:]),
                      ("a read-only mmap", mapped), ("an array", array.array("B", data)),
                      ("a memoryview of every second byte", memoryview(data + data)[::2])]
            expected = ravelkin.decode(data)
            for name, given in shapes:
                with self.subTest(name):
                    want = (expected if name != "a memoryview of every second byte"
                            else ravelkin.decode(bytes(memoryview(data + data)[::2])))
                    self.assertEqual(ravelkin.decode(given), want)
            # While the library reads a bytearray, it cannot be resized; afterwards it can.
            growing = bytearray(data)
            ravelkin.decode(growing)
            growing.extend(b"more")
        for wrong in ("text", 12, None, ["a"]):
            with self.subTest(wrong=wrong):
                with self.assertRaises(TypeError):
                    ravelkin.decode(wrong)

    def test_no_code_page_gives_the_error_with_the_report_and_no_text(self):
        diagnostics = []
        with self.assertRaises(ravelkin.ConversionError) as caught:
            ravelkin.decode(b"ok\n" * 500000 + b"\xe9", "utf-8", on_diagnostic=diagnostics.append)
        report = caught.exception.report
        self.assertEqual((report.ok, report.code_page, report.attempts), (False, None, 1))
        self.assertEqual(len(diagnostics), 1)
        self.assertTrue(diagnostics[0].startswith('EncodingError: cannot decode "<memory>" '),
                        diagnostics)
        self.assertEqual(report.diagnostics, diagnostics)
        self.assertIn("cannot convert the bytes", str(caught.exception))

    def test_an_exception_in_a_callback_is_raised_once_the_call_returns(self):
        def refuse(line):
            raise KeyError(line)
        with self.assertRaises(KeyError):
            ravelkin.convert_bytes(b"\xe9", "utf-8,latin1", on_diagnostic=refuse)

    def test_the_warning_about_a_doubtful_reading_names_the_memory(self):
        text = ravelkin.decode(b"H\xf6he \xfcber Stra\xdfe\n")
        [warning] = text.report.warnings
        self.assertEqual((warning.file, warning.line, warning.column), ("<memory>", 1, 2))
        self.assertTrue(warning.message.startswith("<memory>:1:2: read as GB18030"))


class A2LInMemory(ScratchTest):
    def test_includes_resolve_against_the_base_and_the_text_is_cleaned(self):
        self.write("sub/inc.a2l", b"/begin UNIT u \"\xb0C\" /end UNIT\n")
        text = (b"ASAP2_VERSION 1 71\n/begin A2ML x /end A2ML\n/include \"inc.a2l\"\n"
                b"/* gone */ ECU_ADDRESS 0x\n")
        source = self.write("sub/main.a2l", text)
        on_file = ravelkin.convert_a2l(source, self.path("out.a2l"))
        for base in (source, self.path("sub", "other-name.a2l")):
            with self.subTest(base=base):
                converted = ravelkin.convert_a2l_bytes(text, base)
                self.assertEqual(converted, self.read("out.a2l"))
                report = converted.report
                self.assertEqual((report.job, report.includes_merged, report.includes_dropped,
                                  report.a2ml_blocks_removed, report.comments_removed,
                                  report.hex_zero_fixes), ("a2l", 1, 0, 1, 1, 1))
                self.assertEqual([i.path for i in report.includes],
                                 [i.path for i in on_file.includes])
        # From the root with an empty base: the include is not found there, and dropped.
        dropped = ravelkin.convert_a2l_bytes(text, "")
        self.assertEqual(dropped.report.includes_dropped, 1)
        self.assertNotIn(b"UNIT", dropped)

    def test_the_base_is_a_path(self):
        with self.assertRaises(TypeError):
            ravelkin.convert_a2l_bytes(b"x", None)  # type: ignore[arg-type]
        with self.assertRaises(TypeError):
            ravelkin.convert_a2l_bytes("text", os.devnull)  # type: ignore[arg-type]


if __name__ == "__main__":
    unittest.main()
