"""The package's habits as a Python library: a source that cannot be opened raises the OSError
that open() would (also a RavelkinError), __version__, `python -m ravelkin` running the tool the
package carries, and the logger the calls report to by default."""

import errno
import logging
import os
import pickle
import re
import subprocess
import sys
import unittest

import support
from support import BOM, ScratchTest, ravelkin


def _run_module(*args, **kwargs):
    env = dict(os.environ)
    if not support.INSTALLED:
        env["PYTHONPATH"] = support.TREE
    return subprocess.run([sys.executable, "-m", "ravelkin", *args], capture_output=True,
                          env=env, **kwargs)


class SourceErrors(ScratchTest):
    def test_a_source_that_cannot_be_opened_raises_the_oserror_open_would(self):
        missing = self.path("missing.txt")
        unreadable = self.write("unreadable.txt", b"x")
        os.chmod(unreadable, 0)
        os.mkdir(self.path("dir"))
        rows = [("missing", missing, FileNotFoundError, errno.ENOENT),
                ("a directory", self.path("dir"), IsADirectoryError, errno.EISDIR)]
        if os.geteuid() != 0:  # root reads any file
            rows.append(("unreadable", unreadable, PermissionError, errno.EACCES))
        calls = [("convert", lambda s: ravelkin.convert(s, self.path("out.txt"))),
                 ("convert_a2l", lambda s: ravelkin.convert_a2l(s, self.path("out.a2l"))),
                 ("clean", lambda s: ravelkin.clean(s, self.path("out.a2l")))]
        for name, source, kind, number in rows:
            for call, run in calls:
                with self.subTest(source=name, call=call):
                    with self.assertRaises(kind) as caught:
                        run(source)
                    e = caught.exception
                    self.assertIsInstance(e, ravelkin.RavelkinError)
                    self.assertIsInstance(e, ravelkin.ConversionError)
                    self.assertEqual((e.errno, e.filename, e.strerror),
                                     (number, source, os.strerror(number)))
                    self.assertIn(os.strerror(number), str(e))
                    self.assertFalse(e.report.ok)
                    # The library's own lines stay on the report: one per code page tried.
                    lines = e.report.diagnostics
                    self.assertEqual(len(lines), 1 if call == "clean" else 13, lines)
                    self.assertTrue(all(d.startswith("FileOpenError: ") for d in lines), lines)
                    self.assertFalse(os.path.exists(self.path("out.txt")))
        again = pickle.loads(pickle.dumps(caught.exception))
        self.assertEqual((type(again), again.errno, again.filename, again.report.diagnostics),
                         (type(caught.exception), caught.exception.errno,
                          caught.exception.filename, caught.exception.report.diagnostics))

    def test_a_target_that_cannot_be_written_stays_a_conversion_error(self):
        source = self.write("in.txt", b"x\n")
        with self.assertRaises(ravelkin.ConversionError) as caught:
            ravelkin.convert(source, self.path("no", "such", "dir", "out.txt"))
        self.assertNotIsInstance(caught.exception, OSError)


class Version(unittest.TestCase):
    def test_the_version_is_the_library_s(self):
        self.assertRegex(ravelkin.__version__, r"^\d+\.\d+\.\d+$")
        self.assertEqual(ravelkin.__version__, ravelkin.version())


class RunsTheTool(ScratchTest):
    def test_python_m_ravelkin_runs_the_tool_the_package_carries(self):
        if support.INSTALLED:
            import ravelkin.__main__ as main
            tool = main.tool_path()
            package = os.path.dirname(os.path.abspath(ravelkin.__file__))
            self.assertEqual(tool, os.path.join(package, "bin", "ravelkin"))
        elif not os.environ.get("RAVELKIN_TOOL"):
            self.skipTest("RAVELKIN_TOOL names no tool (the tests of the build set it)")
        run = _run_module("--version")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.decode().split(), ["ravelkin", ravelkin.__version__])

        source = self.write("in.txt", b"caf\xc3\xa9\n")
        run = _run_module("convert", source, self.path("out.txt"))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(self.read("out.txt"), BOM + "café\r\n".encode())
        # The tool's exit status is the command's.
        run = _run_module("convert", self.path("missing"), self.path("out2.txt"))
        self.assertNotEqual(run.returncode, 0)
        self.assertIn(b"missing", run.stderr)

    def test_without_a_tool_it_says_so(self):
        env = dict(os.environ, RAVELKIN_TOOL="")
        if not support.INSTALLED:
            env["PYTHONPATH"] = support.TREE
        if support.INSTALLED:
            self.skipTest("the installed package carries its tool")
        run = subprocess.run([sys.executable, "-m", "ravelkin", "--version"], env=env,
                             capture_output=True)
        self.assertEqual(run.returncode, 127)
        self.assertIn(b"RAVELKIN_TOOL", run.stderr)


class Logging(ScratchTest):
    DOUBTFUL = b"H\xf6he \xfcber Stra\xdfe\n"  # read as GB18030: a warning

    def _capture(self, name):
        logger = logging.getLogger(name)
        records = []
        handler = logging.Handler(logging.DEBUG)
        handler.emit = records.append  # type: ignore[method-assign]
        logger.addHandler(handler)
        old_level = logger.level
        logger.setLevel(logging.DEBUG)
        self.addCleanup(logger.removeHandler, handler)
        self.addCleanup(logger.setLevel, old_level)
        return records

    def test_the_calls_report_to_the_ravelkin_logger_unless_given_another(self):
        source = self.write("in.txt", self.DOUBTFUL)
        default = self._capture("ravelkin")
        mine = self._capture("app.mine")
        ravelkin.convert(source, self.path("out.txt"))
        ravelkin.decode(self.DOUBTFUL)
        self.assertEqual([(r.levelno, r.getMessage().split(":", 1)[0]) for r in default],
                         [(logging.DEBUG, "EncodingError"), (logging.WARNING, source),
                          (logging.DEBUG, "EncodingError"), (logging.WARNING, "<memory>")])
        self.assertEqual({r.name for r in default}, {"ravelkin"})
        self.assertEqual(mine, [])
        del default[:]
        ravelkin.convert(source, self.path("out.txt"), logger=logging.getLogger("app.mine"))
        self.assertEqual([(r.name, r.levelno) for r in mine],
                         [("app.mine", logging.DEBUG), ("app.mine", logging.WARNING)])
        self.assertEqual(default, [])

    def test_nothing_is_printed_until_the_application_configures_logging(self):
        source = self.write("in.txt", self.DOUBTFUL)
        code = ("import ravelkin, sys; ravelkin.convert(sys.argv[1], sys.argv[2]); "
                "ravelkin.decode(b'\\xe9')")
        env = dict(os.environ)
        if not support.INSTALLED:
            env["PYTHONPATH"] = support.TREE
        run = subprocess.run([sys.executable, "-c", code, source, self.path("out.txt")],
                             env=env, capture_output=True)
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, b"", b""))
        code = ("import logging, ravelkin, sys; logging.basicConfig(); "
                "ravelkin.convert(sys.argv[1], sys.argv[2])")
        run = subprocess.run([sys.executable, "-c", code, source, self.path("out.txt")],
                             env=env, capture_output=True)
        self.assertEqual(run.returncode, 0)
        self.assertTrue(re.match(rb"WARNING:ravelkin:.*read as GB18030", run.stderr), run.stderr)


if __name__ == "__main__":
    unittest.main()
