"""The calls as a Python program sees them: which arguments they refuse and with what, what a
success returns and a failure raises, that nothing is printed, where the diagnostic lines and
warnings go when asked, the options that reach the library, and the two forms of a StringList."""

import logging
import os
import pickle
import shutil
import subprocess
import sys
import unittest

from support import BOM, ScratchTest, captured_output, ravelkin

LATIN1 = b"Temp 12 \xb0C\r\nH\xf6he\n"  # read as GB18030 by the built-in table, with a warning


class RefusedArguments(ScratchTest):
    # (what, call(source, target)): each must raise TypeError before anything is read or written.
    TYPE_ERRORS = [
        ("one str for the lines", lambda s, t: ravelkin.preprocess_a2l_lines("a /* b */ c")),
        ("one bytes for the lines", lambda s, t: ravelkin.preprocess_a2l_lines(b"a\nb")),
        ("one bytearray for the lines",
         lambda s, t: ravelkin.preprocess_a2l_lines(bytearray(b"ab"))),
        ("a line that is no string", lambda s, t: ravelkin.preprocess_a2l_lines(["a", 1])),
        ("a StringList of one str", lambda s, t: ravelkin.StringList("ab")),
        ("extend by one bytes", lambda s, t: ravelkin.StringList().extend(b"ab")),
        ("lines set to one str", lambda s, t: setattr(ravelkin.StringList(), "lines", "ab")),
        ("text set to a list", lambda s, t: setattr(ravelkin.StringList(), "text", ["a"])),
        ("convert_to_utf8 with no source", lambda s, t: ravelkin.convert_to_utf8(None, t)),
        ("convert_to_utf8 with no target", lambda s, t: ravelkin.convert_to_utf8(s, None)),
        ("convert_to_utf8_a2l with no base",
         lambda s, t: ravelkin.convert_to_utf8_a2l(None, s, t)),
        ("convert_to_utf8_a2l with no target",
         lambda s, t: ravelkin.convert_to_utf8_a2l(s, s, None)),
        ("convert with no source", lambda s, t: ravelkin.convert(None, t)),
        ("convert_a2l with no target", lambda s, t: ravelkin.convert_a2l(s, None)),
        ("clean with no source", lambda s, t: ravelkin.clean(None, t)),
        ("an int for a path", lambda s, t: ravelkin.convert(s, 3)),
        ("a list for target_alias", lambda s, t: ravelkin.convert_a2l(s, t, target_alias=[t])),
        ("a callback that cannot be called",
         lambda s, t: ravelkin.convert(s, t, on_diagnostic="print")),
        ("a logger that is not a Logger", lambda s, t: ravelkin.convert(s, t, logger=print)),
        ("a bool for a code page", lambda s, t: ravelkin.convert(s, t, code_pages=[True])),
        ("a float for a code page", lambda s, t: ravelkin.code_page(1.5)),
    ]

    def test_type_errors(self):
        source = self.write("in.a2l", b"/include \"gone.a2l\"\n")
        for what, call in self.TYPE_ERRORS:
            with self.subTest(what):
                with captured_output() as printed:
                    with self.assertRaises(TypeError):
                        call(source, self.path("out.a2l"))
                self.assertEqual(printed, [])
                self.assertEqual(sorted(os.listdir(self.dir)), ["in.a2l"])

    def test_unknown_code_pages_are_value_errors_for_numbers_and_names_alike(self):
        source = self.write("in.txt", b"text\n")
        for bad in [4711, "4711", 37, "klingon", "", "-1", -1, 2**31, "utf-8\0", b"\xff"]:
            with self.subTest(code_page=bad):
                with self.assertRaisesRegex(ValueError, "^unknown code page: "):
                    ravelkin.code_page(bad)
                with self.assertRaisesRegex(ValueError, "^unknown code page: "):
                    ravelkin.convert(source, self.path("out.txt"), code_pages=[65001, bad])
                self.assertFalse(os.path.exists(self.path("out.txt")))
        # Every number the library has a name for is known, and is given back as it is.
        for good in [65001, "65001", 54936, 0, "0", 1201, 20127]:
            with self.subTest(code_page=good):
                self.assertEqual(ravelkin.code_page(good), int(good))


class Outcomes(ScratchTest):
    def _cases(self):
        """(what, call, error or None, what the diagnostic lines must hold, target bytes after)."""
        latin1 = self.write("l1.txt", LATIN1)
        utf8 = self.write("ok.a2l", b'A /* c */\n/include "gone.a2l"\n')
        target = self.write("out.txt", b"keep me")
        missing_dir = self.path("no", "such", "dir", "out.a2l")
        return [
            ("a success after a failed attempt",
             lambda: ravelkin.convert(latin1, target), None, "EncodingError: ",
             BOM + "Temp 12 癈\r\nH鰄e\r\n".encode()),
            ("a success that drops an include",
             lambda: ravelkin.convert_a2l(utf8, target), None, "gone.a2l",
             BOM + b"A \r\n"),
            ("a source that is missing",
             lambda: ravelkin.convert(self.path("missing.txt"), target), ravelkin.ConversionError,
             "No such file or directory", b"keep me"),
            ("a target that cannot be created",
             lambda: ravelkin.convert_a2l(utf8, missing_dir), ravelkin.ConversionError,
             "cannot create", b"keep me"),
            ("a source the clean-up refuses",
             lambda: ravelkin.clean(latin1, target), ravelkin.ConversionError,
             "EncodingError: ", b"keep me"),
        ]

    def test_a_success_returns_the_report_a_failure_raises_it_and_nothing_is_printed(self):
        for what, call, error, said, after in self._cases():
            with self.subTest(what):
                with open(self.path("out.txt"), "wb") as f:
                    f.write(b"keep me")
                with captured_output() as printed:
                    if error is None:
                        report = call()
                    else:
                        with self.assertRaises(error) as raised:
                            call()
                        self.assertIsInstance(raised.exception, ravelkin.RavelkinError)
                        report = raised.exception.report
                        # The message names the source and gives the reason.
                        self.assertIn(report.raw["source"], str(raised.exception))
                        self.assertIn(said, str(raised.exception))
                        # Whole across processes (multiprocessing pickles it).
                        copy = pickle.loads(pickle.dumps(raised.exception))
                        self.assertEqual((type(copy), str(copy), copy.report),
                                         (type(raised.exception), str(raised.exception), report))
                self.assertEqual(printed, [])
                self.assertIsInstance(report, ravelkin.Report)
                self.assertEqual(report.ok, error is None)
                self.assertTrue(any(said in line for line in report.diagnostics),
                                report.diagnostics)
                self.assertEqual(self.read("out.txt"), after)

    def test_diagnostics_and_warnings_go_to_the_logger_when_asked(self):
        self.write("main.a2l", LATIN1 + b'/include "gone.a2l"\n')
        records = []
        logger = logging.getLogger("ravelkin.test")
        logger.setLevel(logging.DEBUG)
        logger.propagate = False
        handler = logging.Handler()
        handler.emit = records.append
        logger.addHandler(handler)
        self.addCleanup(logger.removeHandler, handler)
        seen = []
        with captured_output() as printed:
            report = ravelkin.convert_a2l(self.path("main.a2l"), self.path("out.a2l"),
                                          logger=logger, on_diagnostic=seen.append)
        self.assertEqual(printed, [])
        by_level = {}
        for record in records:
            by_level.setdefault(record.levelname, []).append(record.getMessage())
        # Every diagnostic line at DEBUG (and to the callback too); the doubtful decode and the
        # dropped include at WARNING.
        self.assertEqual(by_level.pop("DEBUG"), report.diagnostics)
        self.assertEqual(seen, report.diagnostics)
        self.assertEqual(by_level.pop("WARNING"), [
            report.warnings[0].message,
            f"include dropped (no code page could read it): {self.path('gone.a2l')}"])
        self.assertEqual(by_level, {})


class Options(ScratchTest):
    @unittest.skipUnless(sys.platform.startswith("linux"), "counts threads in /proc/self/task")
    def test_helper_threads_are_started_only_when_asked(self):
        # Past the first 16 MB; the progress callback sees how many threads the process has.
        source = self.write("big.txt", b"Hoehe 12 C\r\n" * (2 << 20))
        threads = {}
        for helper_threads in (False, True):
            counts = []
            ravelkin.convert(source, self.path(f"out-{helper_threads}.txt"),
                             helper_threads=helper_threads,
                             on_progress=lambda path, done, total:
                             counts.append(len(os.listdir("/proc/self/task"))))
            threads[helper_threads] = max(counts)
        self.assertEqual(self.read("out-True.txt"), self.read("out-False.txt"))
        self.assertGreater(threads[True], threads[False])

    @unittest.skipUnless(shutil.which("strace"), "counts the flushes with strace")
    def test_sync_false_flushes_nothing_and_the_default_flushes(self):
        # Each call in a process of its own under strace, which counts its fsync calls.
        source = self.write("in.txt", LATIN1)
        counts = {}
        for sync in (True, False):
            target = self.path(f"out-{sync}.txt")
            program = ("import sys; sys.path[:0] = sys.argv[4:]; import ravelkin; "
                       "ravelkin.convert(sys.argv[1], sys.argv[2], sync=sys.argv[3] == 'True')")
            trace = self.path(f"trace-{sync}")
            done = subprocess.run(["strace", "-f", "-e", "trace=fsync", "-o", trace,
                                   sys.executable, "-c", program, source, target, str(sync)]
                                  + sys.path, capture_output=True, text=True)
            if done.returncode != 0 and not os.path.exists(target):
                self.skipTest(f"strace cannot trace here: {done.stderr.strip()[-200:]}")
            with open(trace) as f:
                counts[sync] = sum(1 for line in f if "fsync(" in line)
            self.assertEqual(self.read(f"out-{sync}.txt"), self.read("out-True.txt"))
        # The new file before it takes its name, the directory after.
        self.assertEqual(counts, {True: 2, False: 0})

    def test_an_include_of_the_target_alias_reads_the_first_stage(self):
        # A dry run into a scratch file: the include that names the real target must read what
        # the call wrote so far, not the real target's old content.
        self.write("out.a2l", b"OLD\n")
        main = self.write("main.a2l", b'A\n/include "out.a2l"\nB\n')
        first_stage = BOM + b'A\r\nA\r\n/include "out.a2l"\r\nB\r\nB\r\n'
        cases = [
            ("with the alias", {"target_alias": self.path("out.a2l")}, first_stage),
            ("without", {}, BOM + b"A\r\nOLD\r\nB\r\n"),
        ]
        for what, options, expected in cases:
            with self.subTest(what):
                ravelkin.convert_a2l(main, self.path("scratch.a2l"), **options)
                self.assertEqual(self.read("scratch.a2l"), expected)
                self.assertEqual(self.read("out.a2l"), b"OLD\n")


    def test_skip_own_mark_drops_the_marks_of_the_list_entries_own_encoding(self):
        # UTF-16LE main file and includes, one marked, one not; with the option no U+FEFF
        # remains, without it every mark stays in the text.
        main = self.write("main.a2l", b"\xff\xfe" + 'M\n/include "a.a2l"\n/include "b.a2l"\n'
                          .encode("utf-16-le"))
        self.write("a.a2l", b"\xff\xfe" + "A\n".encode("utf-16-le"))
        self.write("b.a2l", "B\n".encode("utf-16-le"))
        utf32 = self.write("utf32.txt", b"\0\0\xfe\xff" + "X\n".encode("utf-32-be"))
        mark = "\ufeff".encode("utf-8")
        cases = [
            ("a2l, skipping", lambda out, **o: ravelkin.convert_a2l(main, out, **o),
             {"skip_own_mark": True}, BOM + b"M\r\nA\r\nB\r\n"),
            ("a2l, keeping", lambda out, **o: ravelkin.convert_a2l(main, out, **o),
             {}, BOM + mark + b"M\r\n" + mark + b"A\r\nB\r\n"),
            ("convert, skipping", lambda out, **o: ravelkin.convert(utf32, out, **o),
             {"skip_own_mark": True}, BOM + b"X\r\n"),
            ("convert, keeping", lambda out, **o: ravelkin.convert(utf32, out, **o),
             {"skip_own_mark": False}, BOM + mark + b"X\r\n"),
        ]
        for what, call, options, expected in cases:
            with self.subTest(what):
                pages = "utf-16le" if what.startswith("a2l") else "utf-32be"
                report = call(self.path("out"), code_pages=pages, **options)
                self.assertEqual(self.read("out"), expected)
                self.assertEqual(report.encoding, pages.upper())

    def test_includes_are_found_beside_a_relative_source_by_default(self):
        self.write("main.a2l", b'/include "inc.a2l"\n')
        self.write("inc.a2l", b"INC\n")
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(self.dir)
        for what, source in [("str", "main.a2l"), ("bytes", b"main.a2l")]:
            with self.subTest(what):
                report = ravelkin.convert_a2l(source, "out.a2l")
                self.assertEqual(self.read("out.a2l"), BOM + b"INC\r\n")
                self.assertEqual(report.includes[0].path, os.path.join(os.getcwd(), "inc.a2l"))


class LinesAndText(unittest.TestCase):
    def test_lines_and_text_are_both_attributes_that_can_be_set(self):
        with ravelkin.StringList(["a", b"b\nc"]) as lines:
            self.assertEqual((lines.lines, lines.text), ([b"a", b"b\nc"], b"a\r\nb\nc\r\n"))
            self.assertEqual(lines.lines(), [b"a", b"b\nc"])  # the call form of older code
            lines.lines = ["x\ny", b"\0"]  # each kept as one line, as add() keeps it
            self.assertEqual((len(lines), lines.text), (2, b"x\ny\r\n\0\r\n"))
            lines.text = lines.text
            self.assertEqual(lines.lines, [b"x", b"y", b"\0"])
            lines.lines = []
            self.assertEqual((lines.lines, lines.text), ([], b""))


if __name__ == "__main__":
    unittest.main()
