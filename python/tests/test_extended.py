"""The extended calls through the module: the Report (struct fields and JSON), callbacks, the
choice of code pages, and how the module loads the library."""

import os
import pathlib
import subprocess
import sys
import unittest

from support import BOM, ScratchTest, captured_stderr, ravelkin

LATIN1 = b"Temp 12 \xb0C\r\nH\xf6he\n"


class Convert(ScratchTest):
    def test_latin1_with_the_built_in_table_warns_and_chosen_code_pages_fix_it(self):
        source = pathlib.Path(self.write("l1.txt", LATIN1))
        warned, diagnostics = [], []
        report = ravelkin.convert(source, os.fsencode(self.path("gb.txt")),
                                  on_warning=warned.append, on_diagnostic=diagnostics.append)
        self.assertTrue(report)
        self.assertEqual((report.ok, report.job, report.code_page, report.encoding,
                          report.attempts), (True, "convert", 54936, "GB18030", 2))
        self.assertEqual((report.crlf_line_ends, report.lf_line_ends, report.cr_line_ends),
                         (1, 1, 0))
        self.assertEqual(report.warning_count, 1)
        [warning] = report.warnings
        self.assertEqual((warning.file, warning.line, warning.column), (str(source), 1, 9))
        self.assertTrue(warning.message.startswith(f"{source}:1:9: "), warning.message)
        self.assertEqual(warned, [warning.message])
        self.assertEqual(len(diagnostics), 1)
        self.assertTrue(diagnostics[0].startswith("EncodingError: "), diagnostics)
        self.assertEqual(report.diagnostics, diagnostics)
        self.assertEqual(report.raw["source"], str(source))
        self.assertGreaterEqual(report.seconds, 0.0)
        # The same conversion as the product export.
        with captured_stderr():
            self.assertTrue(ravelkin.convert_to_utf8(source, self.path("export.txt")))
        self.assertEqual(self.read("gb.txt"), self.read("export.txt"))

        for code_pages in (["utf-8", "cp1252"], "UTF-8, CP1252", [65001, 1252]):
            with self.subTest(code_pages=code_pages):
                report = ravelkin.convert(source, self.path("out.txt"), code_pages=code_pages,
                                          on_diagnostic=lambda line: None)
                self.assertEqual((report.code_page, report.encoding, report.attempts),
                                 (1252, "WINDOWS-1252", 2))
                self.assertEqual((report.warning_count, report.warnings), (0, []))
                self.assertEqual(self.read("out.txt"), BOM + "Temp 12 °C\r\nHöhe\r\n".encode())

    def test_failure_raises_with_the_report(self):
        target = self.write("out.txt", b"keep me")
        diagnostics = []
        with self.assertRaises(ravelkin.ConversionError) as raised:
            ravelkin.convert(self.path("missing.txt"), target, on_diagnostic=diagnostics.append)
        report = raised.exception.report
        self.assertFalse(report)
        self.assertEqual((report.ok, report.code_page, report.encoding), (False, None, None))
        self.assertGreaterEqual(report.attempts, 1)
        self.assertEqual(len(diagnostics), report.attempts)  # one line per failed attempt
        self.assertEqual(report.diagnostics, diagnostics)
        self.assertEqual(self.read("out.txt"), b"keep me")

    def test_an_exception_in_a_callback_is_raised_after_the_call(self):
        calls = []

        def fail(line):
            calls.append(line)
            raise KeyError("from the callback")

        with self.assertRaises(KeyError):
            ravelkin.convert(self.path("missing.txt"), self.path("out.txt"), on_diagnostic=fail)
        self.assertEqual(len(calls), 1)  # the call's later lines are not passed on


class ConvertA2L(ScratchTest):
    def test_report_lists_includes_line_ends_and_cleanup(self):
        source = self.write("main.a2l", (
            '/begin PROJECT p ""\r\n'
            '/begin A2ML x /end A2ML\r\n'
            '/* one */ /* two */\n'
            '/include "inc.a2l"\r'
            '/include "gone.a2l"\n'
            '/begin IF_DATA XCP /end IF_DATA\r\n'
            'ECU_ADDRESS 0x\r\n'
            '/end PROJECT\n').encode())
        self.write("inc.a2l", b'"Temp\xe9rature \xb0C"\n')  # Latin-1
        diagnostics = []
        report = ravelkin.convert_a2l(source, self.path("out.a2l"), code_pages=["utf-8", "latin1"],
                                      on_diagnostic=diagnostics.append)
        self.assertEqual(self.read("out.a2l"), BOM + (
            '/begin PROJECT p ""\r\n'
            '\r\n'
            ' \r\n'
            '"Temp\u00e9rature \u00b0C"\r\n'
            '\r\n'
            'ECU_ADDRESS 0 \r\n'
            '/end PROJECT\r\n').encode())
        self.assertEqual((report.ok, report.job, report.code_page, report.encoding,
                          report.attempts), (True, "a2l", 65001, "UTF-8", 1))
        self.assertEqual((report.crlf_line_ends, report.lf_line_ends, report.cr_line_ends),
                         (4, 3, 1))
        self.assertEqual((report.a2ml_blocks_removed, report.comments_removed,
                          report.if_data_blocks_removed, report.hex_zero_fixes), (1, 2, 1, 1))
        self.assertEqual((report.includes_merged, report.includes_dropped), (1, 1))
        merged, dropped = report.includes
        self.assertEqual(merged.path, self.path("inc.a2l"))
        self.assertEqual((merged.merged, merged.code_page, merged.encoding, merged.attempts),
                         (True, 28591, "ISO-8859-1", 2))
        self.assertEqual(dropped.path, self.path("gone.a2l"))
        self.assertEqual((dropped.merged, dropped.code_page, dropped.encoding, dropped.attempts),
                         (False, None, None, 2))
        self.assertEqual(report.raw["base"], source)  # the base defaults to the source
        # One line for the include's failed UTF-8 attempt, two for the missing one.
        self.assertEqual(len(diagnostics), 3, diagnostics)
        self.assertIn("inc.a2l", diagnostics[0])
        self.assertTrue(all("gone.a2l" in line for line in diagnostics[1:]), diagnostics)
        self.assertEqual(report.diagnostics, diagnostics)


class Clean(ScratchTest):
    def test_cleans_utf8_and_refuses_other_text(self):
        # Distinct counts, so that no two fields can be mixed up unseen.
        source = self.write("in.a2l", b"A /* c */ B\n/begin IF_DATA x\n/end IF_DATA\n"
                                      b"/begin IF_DATA y /end IF_DATA\nC 0x\nD\t0x\nE 0x  \n")
        report = ravelkin.clean(source, self.path("out.a2l"))
        self.assertEqual(self.read("out.a2l"), BOM + b"A  B\r\n\r\n\r\nC 0 \r\nD 0 \r\nE 0 \r\n")
        self.assertEqual((report.ok, report.job, report.code_page, report.attempts),
                         (True, "clean", 65001, 1))
        self.assertEqual((report.comments_removed, report.if_data_blocks_removed,
                          report.hex_zero_fixes, report.a2ml_blocks_removed, report.includes),
                         (1, 2, 3, 0, []))

        latin1 = self.write("l1.a2l", LATIN1)
        with self.assertRaises(ravelkin.ConversionError) as raised:
            ravelkin.clean(latin1, self.path("l1.out"))
        report = raised.exception.report
        self.assertFalse(report)
        self.assertIsNone(report.code_page)
        self.assertEqual(len(report.diagnostics), 1)
        self.assertFalse(os.path.exists(self.path("l1.out")))


class CodePagesAndLoading(ScratchTest):
    def test_names_and_numbers(self):
        for name, number in [("UTF-8", 65001), ("utf8", 65001), ("GB18030", 54936),
                             ("latin1", 28591), ("cp1252", 1252), ("UTF-16LE", 1200),
                             ("bom", 0), ("50227", 50227), (b"cp1252", 1252), (1201, 1201)]:
            with self.subTest(name=name):
                self.assertEqual(ravelkin.code_page(name), number)
        self.assertEqual(ravelkin.code_page_name(65001), "UTF-8")
        self.assertIsNone(ravelkin.code_page_name(4711))

    def test_unknown_names_raise_before_anything_is_written(self):
        source = self.write("in.txt", b"text\n")
        for bad in ["no-such-code-page", "", "utf-8\0", ["utf-8", "klingon"], [],
                    [2**31], 37, "37", ["utf-8", 4711], "utf-8,", -1]:
            with self.subTest(code_pages=bad):
                with self.assertRaises(ValueError):
                    ravelkin.convert(source, self.path("out.txt"), code_pages=bad)
                self.assertFalse(os.path.exists(self.path("out.txt")))
        with self.assertRaises(ValueError):
            ravelkin.code_page("klingon")

    def test_a_path_with_a_nul_byte_is_refused(self):
        with self.assertRaises(ValueError):
            ravelkin.convert_to_utf8(self.path("in\0.txt"), self.path("out.txt"))

    def test_version_of_the_loaded_library(self):
        number = ravelkin.version_number()
        self.assertEqual(ravelkin.version(),
                         f"{number // 10000}.{number // 100 % 100}.{number % 100}")

    def test_a_library_that_cannot_be_loaded_is_a_clear_error(self):
        env = dict(os.environ, RAVELKIN_LIBRARY=self.path("libravelkin.so.0"),
                   PYTHONPATH=os.path.dirname(os.path.dirname(ravelkin.__file__)))
        run = subprocess.run([sys.executable, "-c", "import ravelkin; ravelkin.version()"],
                             env=env, capture_output=True, text=True)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("LibraryNotFoundError", run.stderr)
        self.assertIn(self.path("libravelkin.so.0"), run.stderr)


if __name__ == "__main__":
    unittest.main()
