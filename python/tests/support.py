"""Shared pieces of the tests: the module under test, scratch directories, and the library's
diagnostic channel (standard error) captured at the file-descriptor level.

The module under test is the one beside these tests (python/ravelkin, with the library named in
RAVELKIN_LIBRARY), or, with RAVELKIN_TEST_INSTALLED=1, the installed package, which must then be
another copy than this tree's and load the library it carries."""

import contextlib
import os
import sys
import tempfile
import unittest

TREE = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir))
INSTALLED = os.environ.get("RAVELKIN_TEST_INSTALLED") == "1"
if not INSTALLED:
    sys.path.insert(0, TREE)

import ravelkin  # noqa: E402
import ravelkin._native  # noqa: E402

if INSTALLED:
    _package = os.path.dirname(os.path.abspath(ravelkin.__file__))
    if os.path.commonpath([_package, TREE]) == TREE:
        raise ImportError(f"RAVELKIN_TEST_INSTALLED is set, but ravelkin came from the source "
                          f"tree: {_package}")
    if "RAVELKIN_LIBRARY" in os.environ:
        raise ImportError("RAVELKIN_TEST_INSTALLED is set: unset RAVELKIN_LIBRARY, the package "
                          "must load the library it carries")
    _loaded = ravelkin._native.library()._name
    if os.path.dirname(os.path.abspath(_loaded)) != _package:
        raise ImportError(f"the installed package loaded {_loaded}, not its own copy")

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
def captured_fd(fd):
    """Collects what is written to file descriptor `fd` (by the library too) as a list of
    lines."""
    lines = []
    sys.stdout.flush()
    sys.stderr.flush()
    saved = os.dup(fd)
    with tempfile.TemporaryFile() as sink:
        os.dup2(sink.fileno(), fd)
        try:
            yield lines
        finally:
            sys.stdout.flush()
            sys.stderr.flush()
            os.dup2(saved, fd)
            os.close(saved)
            sink.seek(0)
            lines.extend(sink.read().decode("utf-8", "replace").splitlines())


def captured_stderr():
    """Collects what is written to file descriptor 2 (by the library too) as a list of lines."""
    return captured_fd(2)


@contextlib.contextmanager
def captured_output():
    """Collects what is written to file descriptors 1 and 2 as one list of lines."""
    with captured_fd(1) as out, captured_fd(2) as err:
        yield out
    out.extend(err)
