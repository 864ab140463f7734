"""The package's type hints as a type checker reads them: typed_usage.py, checked with mypy
--strict against the package the tests use (the tree's, or the installed copy), which mypy
takes only if the package carries its py.typed marker."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import support


def _mypy():
    """The command that runs mypy, or None where it is not installed."""
    found = shutil.which("mypy")
    if found:
        return [found]
    probe = subprocess.run([sys.executable, "-c", "import mypy"], capture_output=True)
    return [sys.executable, "-m", "mypy"] if probe.returncode == 0 else None


class TypeHints(unittest.TestCase):
    def test_typed_usage_passes_and_the_wrong_calls_are_refused(self):
        mypy = _mypy()
        if mypy is None:
            self.skipTest("mypy is not installed (Debian: mypy)")
        usage = os.path.join(os.path.dirname(os.path.abspath(__file__)), "typed_usage.py")
        env = dict(os.environ)
        env.pop("MYPYPATH", None)
        if not support.INSTALLED:
            env["PYTHONPATH"] = support.TREE  # found as an installed package, py.typed and all
        with tempfile.TemporaryDirectory(prefix="ravelkin-mypy-") as scratch:
            run = subprocess.run(mypy + ["--strict", "--no-incremental", "--cache-dir", scratch,
                                         "--python-executable", sys.executable, usage],
                                 cwd=scratch, env=env, capture_output=True, text=True)
        if run.returncode != 0 and "getsearchdirs" in run.stderr:
            # An older mypy than this Python: it cannot ask the interpreter for its module path.
            self.skipTest(f"this mypy cannot inspect {sys.executable}: "
                          f"{run.stderr.strip().splitlines()[-1]}")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
