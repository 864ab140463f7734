"""python -m ravelkin: the ravelkin command-line tool, which the package carries (on POSIX systems;
the Windows build of the library has no tool), run with the arguments given.

    python -m ravelkin convert in.txt out.txt
    python -m ravelkin --help

The tool is looked for at the path in the environment variable RAVELKIN_TOOL, then in the
package (ravelkin/bin/ravelkin, beside the library it loads). Its exit status is the command's.
"""

import os
import sys
from typing import List, Optional


def tool_path() -> Optional[str]:
    """The tool this command runs, or None if there is none."""
    explicit = os.environ.get("RAVELKIN_TOOL")
    if explicit:
        return explicit
    bundled = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin",
                           "ravelkin.exe" if sys.platform == "win32" else "ravelkin")
    return bundled if os.path.isfile(bundled) else None


def main(argv: Optional[List[str]] = None) -> int:
    args = sys.argv[1:] if argv is None else argv
    tool = tool_path()
    if tool is None:
        sys.stderr.write("python -m ravelkin: this installation of the package carries no "
                         "ravelkin tool; set RAVELKIN_TOOL to the path of one\n")
        return 127
    sys.stdout.flush()
    sys.stderr.flush()
    if os.name == "posix":
        # The tool takes the process's place: its signals, streams and exit status are the
        # command's.
        try:
            os.execv(tool, [tool] + args)
        except OSError as e:
            sys.stderr.write(f"python -m ravelkin: cannot run {tool}: {e.strerror}\n")
            return 126
    import subprocess
    return subprocess.run([tool] + args).returncode


if __name__ == "__main__":
    sys.exit(main())
