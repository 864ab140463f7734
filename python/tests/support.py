"""Shared pieces of the tests: the module from this source tree, scratch directories, and the
library's diagnostic channel (standard error) captured at the file-descriptor level."""

import contextlib
import os
import sys
import tempfile
import unittest

# The tests run against the module beside them, not against an installed one.
sys.path.insert(0, os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir)))

import ravelkin  # noqa: E402

BOM = b"\xef\xbb\xbf"


class ScratchTest(unittest.TestCase):
    """A test with a fresh directory; path(name) is a file in it, write(name, data) fills one."""

    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="ravelkin-py-")
        self.addCleanup(scratch.cleanup)
        self.dir = scratch.name

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, name, data):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()


@contextlib.contextmanager
def captured_stderr():
    """Collects what is written to file descriptor 2 (by the library too) as a list of lines."""
    lines = []
    sys.stderr.flush()
    saved = os.dup(2)
    with tempfile.TemporaryFile() as sink:
        os.dup2(sink.fileno(), 2)
        try:
            yield lines
        finally:
            os.dup2(saved, 2)
            os.close(saved)
            sink.seek(0)
            lines.extend(sink.read().decode("utf-8", "replace").splitlines())
