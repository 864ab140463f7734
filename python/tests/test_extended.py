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
        # The same conversion as the export ConvertToUtf8.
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

    def test_the_warning_of_a_conversion_in_place_quotes_the_source(self):
        # By the time the warning is given the file holds the converted text; the quote is
        # the source's, as the conversion read it.
        for job in ("convert", "convert_a2l"):
            with self.subTest(job):
                path = self.write("in.a2l", b"H\xf6he \xfcber Stra\xdfe\n")
                report = getattr(ravelkin, job)(path, path)
                [warning] = report.warnings
                self.assertEqual((warning.file, warning.line, warning.column), (path, 1, 2))
                self.assertIn('(here: "H\u00f6he \u00fcber Str")', warning.message)
                self.assertTrue(self.read("in.a2l").startswith(BOM))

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


    def test_line_ends_and_mark_are_the_hosts_choice(self):
        source = self.write("mixed.txt", b"a\r\nb\nc\rd")
        cases = [({}, BOM + b"a\r\nb\r\nc\r\nd\r\n"),
                 ({"line_ends": "lf"}, BOM + b"a\nb\nc\nd\n"),
                 ({"bom": False}, b"a\r\nb\r\nc\r\nd\r\n"),
                 ({"line_ends": "lf", "bom": False}, b"a\nb\nc\nd\n")]
        for keywords, expected in cases:
            with self.subTest(**keywords):
                ravelkin.convert(source, self.path("out.txt"), **keywords)
                self.assertEqual(self.read("out.txt"), expected)
        with self.assertRaises(ValueError):
            ravelkin.convert(source, self.path("out.txt"), line_ends="cr")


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

    @unittest.skipUnless(sys.platform.startswith("linux"), "RLIMIT_AS limits the address space "
                         "as the test means only on Linux")
    def test_a_hundred_thousand_missing_includes_fit_a_small_address_space(self):
        # Their lines and reports wait in spill files; the Report lists the first thousand and
        # counts the rest. In a child limited to 256 MB (the library and the interpreter
        # included), with one code page so that it takes seconds.
        count = 100000
        source = self.write("main.a2l", b"A\n" + b"".join(
            b'/include "missing-include-%07d.a2l"\n' % i for i in range(count)) + b"B\n")
        script = (
            "import resource, sys\n"
            "resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20))\n"
            "sys.path.insert(0, sys.argv[1])\n"
            "import ravelkin\n"
            "r = ravelkin.convert_a2l(sys.argv[2], sys.argv[3], code_pages='utf-8')\n"
            "print(r.ok, r.includes_dropped, len(r.includes), len(r.diagnostics),\n"
            "      r.raw['includes_unlisted'], r.raw['diagnostics_unlisted'], r.includes[-1].path)\n")
        tree = os.path.dirname(os.path.dirname(os.path.abspath(ravelkin.__file__)))
        done = subprocess.run([sys.executable, "-c", script, tree, source, self.path("out.a2l")],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.split(),
                         ["True", "100000", "1000", "1000", "99000", "99000",
                          self.path("missing-include-0000999.a2l")])
        with open(self.path("out.a2l"), "rb") as f:
            self.assertEqual(f.read(), BOM + b"A\r\nB\r\n")

    @unittest.skipUnless(sys.platform.startswith("linux"), "RLIMIT_AS limits the address space "
                         "as the test means only on Linux")
    def test_missing_includes_with_every_code_page_fit_a_small_address_space(self):
        # Each attempt's line, 13 per include, in the address space a hundred thousand take with
        # one code page: a million with the heavy tests (RAVELKIN_HEAVY, the CTest test
        # python_million_includes), else a hundred thousand.
        heavy = os.environ.get("RAVELKIN_HEAVY", "0") not in ("", "0")
        count = 1000000 if heavy else 100000
        source = self.write("main.a2l", b"A\n" + b"".join(
            b'/include "missing-include-%07d.a2l"\n' % i for i in range(count)) + b"B\n")
        script = (
            "import resource, sys\n"
            "resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20))\n"
            "sys.path.insert(0, sys.argv[1])\n"
            "import ravelkin\n"
            "r = ravelkin.convert_a2l(sys.argv[2], sys.argv[3])\n"
            "print(r.ok, r.includes_dropped, r.includes_lost, len(r.includes),\n"
            "      len(r.diagnostics), r.raw['diagnostics_unlisted'], r.includes[-1].attempts)\n")
        tree = os.path.dirname(os.path.dirname(os.path.abspath(ravelkin.__file__)))
        done = subprocess.run([sys.executable, "-c", script, tree, source, self.path("out.a2l")],
                              capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.split(),
                         ["True", str(count), "0", "1000", "1000", str(13 * count - 1000), "13"])
        with open(self.path("out.a2l"), "rb") as f:
            self.assertEqual(f.read(), BOM + b"A\r\nB\r\n")

    @unittest.skipUnless(sys.platform.startswith("linux"), "needs RLIMIT_NOFILE and /proc")
    def test_an_include_that_finds_no_file_descriptor_fails_the_call(self):
        # However few descriptors are left, an include that is there is merged or the call
        # raises: never a Report that is ok without it. Where the include alone finds none, it
        # is lost for want of room: ConversionError, its Report not ok, the target without it.
        self.write("inc.a2l", b"INC\n")
        source = self.write("main.a2l", b'A\n/include "inc.a2l"\nB\n')
        script = (
            "import os, resource, sys\n"
            "sys.path.insert(0, sys.argv[1])\n"
            "import ravelkin\n"
            "soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)\n"
            "# All but the standard three closed, so that a limit counts what is left.\n"
            "for fd in os.listdir('/proc/self/fd'):\n"
            "    if int(fd) > 2:\n"
            "        try:\n"
            "            os.close(int(fd))\n"
            "        except OSError:\n"
            "            pass\n"
            "for limit in range(4, 33):\n"
            "    if os.path.exists(sys.argv[3]):\n"
            "        os.unlink(sys.argv[3])\n"
            "    resource.setrlimit(resource.RLIMIT_NOFILE, (limit, hard))\n"
            "    try:\n"
            "        r = ravelkin.convert_a2l(sys.argv[2], sys.argv[3],\n"
            "                                 on_diagnostic=lambda line: None)\n"
            "        outcome = 'ok'\n"
            "    except ravelkin.ConversionError as e:\n"
            "        r = e.report\n"
            "        outcome = 'lost' if r.includes_lost else 'failed'\n"
            "    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))\n"
            "    written = open(sys.argv[3], 'rb').read() if os.path.exists(sys.argv[3]) else b''\n"
            "    print(limit, outcome, r.ok, written)\n"
            "    if outcome == 'ok':\n"
            "        break\n")
        tree = os.path.dirname(os.path.dirname(os.path.abspath(ravelkin.__file__)))
        done = subprocess.run([sys.executable, "-c", script, tree, source, self.path("out.a2l")],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        outcomes = [line.split(" ", 3) for line in done.stdout.splitlines()]
        for limit, outcome, ok, written in outcomes:
            with self.subTest(limit=limit):
                if outcome == "ok":
                    self.assertEqual((ok, written), ("True", repr(BOM + b"A\r\nINC\r\nB\r\n")))
                elif outcome == "lost":
                    self.assertEqual((ok, written), ("False", repr(BOM + b"A\r\nB\r\n")))
                else:
                    self.assertEqual(ok, "False")
        self.assertIn("lost", [o[1] for o in outcomes], done.stdout)
        self.assertEqual(outcomes[-1][1], "ok", done.stdout)


class SecondStageFailure(ScratchTest):
    """convert_a2l onto a target that cannot take the merged text, though it would take the first
    stage's (half as long): ConversionError carrying the report and its second stage's error,
    and the old target as it was. Past RLIMIT_FSIZE (no privileges needed), on a full tmpfs and
    on a read-only mount (where this run may mount one)."""

    OLD = b"o" * 100_000

    def setUp(self):
        super().setUp()
        include = b"m" * 98 + b"\n"
        include *= 400  # about 40 KB
        self.write("inc.a2l", include)
        self.source = self.write("main.a2l", b'/include "inc.a2l"\n' + include)

    def convert_refused(self, target):
        with self.assertRaises(ravelkin.ConversionError) as raised:
            ravelkin.convert_a2l(self.source, target)
        return raised.exception

    def check_refused(self, error, target, cause):
        report = error.report
        self.assertFalse(report.ok)
        self.assertEqual((report.code_page, report.attempts), (65001, 1))
        self.assertIsNotNone(report.second_stage_error)
        self.assertRegex(report.second_stage_error, r"^File(Open|Write)Error: .*" + cause)
        self.assertEqual((report.raw["ok"], report.raw["second_stage_error"]),
                         (False, report.second_stage_error))
        self.assertEqual(report.diagnostics, [report.second_stage_error])
        self.assertIn("the target was left as it was: " + report.second_stage_error, str(error))
        with open(target, "rb") as f:
            self.assertEqual(f.read(), self.OLD)

    def mount_small(self, name):
        path = self.path(name)
        os.mkdir(path)
        try:
            done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", path],
                                  capture_output=True, text=True)
        except OSError as e:
            self.skipTest(f"cannot mount a small tmpfs here: {e}")
        if done.returncode != 0:
            self.skipTest(f"cannot mount a small tmpfs here: {done.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", path], check=True)
        return path

    @unittest.skipUnless(sys.platform.startswith("linux"), "RLIMIT_FSIZE and SIGXFSZ as on Linux")
    def test_past_the_file_size_limit(self):
        import resource
        import signal
        target = self.write("target.a2l", self.OLD)
        limit = resource.getrlimit(resource.RLIMIT_FSIZE)
        handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        try:
            resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, limit[1]))
            error = self.convert_refused(target)
        finally:
            resource.setrlimit(resource.RLIMIT_FSIZE, limit)
            signal.signal(signal.SIGXFSZ, handler)
        self.check_refused(error, target, "File too large")

    def test_on_a_full_tmpfs(self):
        full = self.mount_small("full")
        target = os.path.join(full, "target.a2l")
        with open(target, "wb") as f:
            f.write(self.OLD)
        with open(os.path.join(full, "filler"), "wb") as f:
            f.write(b"\0" * 100_000)  # about 56 KB stay free
        self.check_refused(self.convert_refused(target), target, "No space left on device")
        self.assertEqual(sorted(os.listdir(full)), ["filler", "target.a2l"])

    def test_on_a_read_only_mount(self):
        read_only = self.mount_small("ro")
        target = os.path.join(read_only, "target.a2l")
        with open(target, "wb") as f:
            f.write(self.OLD)
        subprocess.run(["mount", "-o", "remount,ro", read_only], check=True)
        self.check_refused(self.convert_refused(target), target, "Read-only file system")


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
