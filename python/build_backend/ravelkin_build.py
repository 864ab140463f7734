"""The build backend of the ravelkin Python package (PEP 517), with no build requirements.

A wheel is the pure-Python package plus the shared library, which this backend builds with CMake
from the C++ sources: those of the checkout (the directory above python/) or, in a source
distribution, the copy under native/. Nothing but the standard library, CMake and a C++ compiler
is needed, so `pip install ./python` works where no package index can be reached.

Settings (`pip install --config-settings NAME=VALUE`, or `python -m build -C NAME=VALUE`):

    build-dir   keep the CMake build in this directory (default: a temporary one, removed)
    cmake       the cmake program (default: $CMAKE, else cmake on PATH)
    cmake-args  more arguments for configuring, separated by spaces
    jobs        parallel build jobs (default: $CMAKE_BUILD_PARALLEL_LEVEL, else the CPU count)

The wheel is tagged py3-none-PLATFORM: the module uses ctypes only, so any Python 3 of that
platform can load it.
"""

import base64
import hashlib
import io
import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import time
import zipfile

NAME = "ravelkin"
SUMMARY = ("Rewrites text files of undeclared encoding as UTF-8; merges and cleans A2L files "
           "(ctypes binding of the ravelkin library, which the wheel carries)")
REQUIRES_PYTHON = ">=3.7"
LICENSE = "MIT"  # the text is LICENSE at the project's top, carried in the wheel and the sdist
# The C++ sources a source distribution carries, relative to the project's top directory.
NATIVE_PARTS = ["CMakeLists.txt", "LICENSE", "cmake", "src", "include", "cli", "packaging",
                "docs/man"]
# What a source distribution carries of this directory.
PYTHON_PARTS = ["pyproject.toml", "build_backend", "ravelkin", "tests", "README.md"]


# --- where things are ---------------------------------------------------------------------------

def _here():
    """The package's source directory: the hooks run with it as the working directory."""
    return os.path.abspath(os.getcwd())


def _native_source():
    """The top directory of the C++ project: native/ in a source distribution, else the
    checkout's top directory."""
    for candidate in (os.path.join(_here(), "native"), os.path.dirname(_here())):
        lists = os.path.join(candidate, "CMakeLists.txt")
        if os.path.isfile(lists):
            with open(lists, encoding="utf-8") as f:
                if re.search(r"^project\(Ravelkin\b", f.read(), re.M):
                    return candidate
    raise RuntimeError("the ravelkin C++ sources are neither in native/ nor in the directory "
                       f"above {_here()}")


def _license_file():
    """LICENSE: beside this directory's files in a source distribution, else the checkout's."""
    for candidate in (os.path.join(_here(), "LICENSE"), os.path.join(_native_source(), "LICENSE")):
        if os.path.isfile(candidate):
            return candidate
    raise RuntimeError(f"no LICENSE in {_here()} or {_native_source()}")


def _version():
    """The project version, from the top-level CMakeLists.txt."""
    with open(os.path.join(_native_source(), "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"^project\(Ravelkin\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)", f.read(), re.M)
    if not found:
        raise RuntimeError("no project(Ravelkin VERSION ...) in CMakeLists.txt")
    return found.group(1)


def _bundled_name(version):
    """The file name the module loads from its own directory (see ravelkin/_native.py)."""
    if sys.platform == "win32":
        return "ravelkin.dll"
    major = version.split(".")[0]
    if sys.platform == "darwin":
        return f"libravelkin.{major}.dylib"
    return f"libravelkin.so.{major}"


def _tool_name():
    """The tool's name in the package (ravelkin/bin/...), on the systems it is built for (the
    Windows build makes the DLL alone), else None."""
    return None if sys.platform == "win32" else "ravelkin"


def _platform_tag():
    return re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())


def _setting(config_settings, name, default=None):
    value = (config_settings or {}).get(name, default)
    if isinstance(value, list):  # given more than once: the last one counts
        value = value[-1]
    return value


# --- metadata -----------------------------------------------------------------------------------

def _metadata(version):
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {NAME}",
        f"Version: {version}",
        f"Summary: {SUMMARY}",
        f"Requires-Python: {REQUIRES_PYTHON}",
        f"License: {LICENSE}",
        "License-File: LICENSE",
        "Classifier: License :: OSI Approved :: MIT License",
        "Classifier: Programming Language :: Python :: 3",
        "Classifier: Programming Language :: C++",
        "Classifier: Topic :: Text Processing",
    ]
    readme = os.path.join(_here(), "README.md")
    text = "\n".join(lines) + "\n"
    if os.path.isfile(readme):
        with open(readme, encoding="utf-8") as f:
            text += "Description-Content-Type: text/markdown\n\n" + f.read()
    return text


def _version_module(version):
    """ravelkin/_version.py as the wheel carries it."""
    return (f'"""The version of the package and of the library it carries."""\n\n'
            f'__version__ = "{version}"\n').encode("utf-8")


def _wheel_file(tag):
    return ("Wheel-Version: 1.0\n"
            "Generator: ravelkin_build\n"
            "Root-Is-Purelib: false\n"
            f"Tag: {tag}\n")


def _dist_info(version):
    return f"{NAME}-{version}.dist-info"


# --- the native build ---------------------------------------------------------------------------

def _run(command, log):
    log.write("+ " + " ".join(shlex.quote(c) for c in command) + "\n")
    log.flush()
    subprocess.run(command, check=True, stdout=log, stderr=subprocess.STDOUT)


def _build_library(build_dir, config_settings):
    """Configures and builds the shared library (and, where it is built, the tool) in
    build_dir; returns the paths of the library and of the tool (None without one)."""
    cmake = _setting(config_settings, "cmake", os.environ.get("CMAKE", "cmake"))
    if shutil.which(cmake) is None:
        raise RuntimeError(f"'{cmake}' not found: building the ravelkin library needs CMake 3.20 "
                           "or later and a C++20 compiler")
    jobs = _setting(config_settings, "jobs",
                    os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1)))
    extra = shlex.split(_setting(config_settings, "cmake-args", "") or "")
    log_path = os.path.join(build_dir, "ravelkin-build.log")
    os.makedirs(build_dir, exist_ok=True)
    targets = ["ravelkin"] + (["ravelkin_cli"] if _tool_name() else [])
    # The tool goes to ravelkin/bin/ in the wheel and finds the library one directory up, in the
    # package (the run path relative to the tool itself, the build tree's as well).
    run_path = []
    if sys.platform == "darwin":
        run_path = ["-DCMAKE_BUILD_RPATH=@loader_path/..", "-DCMAKE_BUILD_RPATH_USE_ORIGIN=ON"]
    elif sys.platform != "win32":
        run_path = ["-DCMAKE_BUILD_RPATH=$ORIGIN/..", "-DCMAKE_BUILD_RPATH_USE_ORIGIN=ON"]
    with open(log_path, "w", encoding="utf-8") as log:
        try:
            _run([cmake, "-S", _native_source(), "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                  "-DRAVELKIN_BUILD_TESTS=OFF", "-DRAVELKIN_BUILD_BENCH=OFF"] + run_path + extra,
                 log)
            _run([cmake, "--build", build_dir, "--config", "Release", "--target"] + targets +
                 ["--parallel", str(jobs)], log)
        except subprocess.CalledProcessError:
            log.close()
            with open(log_path, encoding="utf-8", errors="replace") as f:
                sys.stderr.write(f.read())
            raise
    # The library itself, not one of its links: libravelkin.so.X.Y.Z, libravelkin.X.Y.Z.dylib or
    # ravelkin.dll (a multi-configuration generator puts it one directory lower).
    pattern = re.compile(r"^(libravelkin\.so\.\d+\.\d+\.\d+|libravelkin\.\d+\.\d+\.\d+\.dylib|"
                         r"ravelkin\.dll)$")
    library = None
    for root, _, files in os.walk(os.path.join(build_dir, "src")):
        for name in files:
            path = os.path.join(root, name)
            if pattern.match(name) and not os.path.islink(path):
                library = path
    if library is None:
        raise RuntimeError(f"the build in {build_dir} made no ravelkin shared library")
    tool = None
    if _tool_name():
        for root, _, files in os.walk(os.path.join(build_dir, "cli")):
            if _tool_name() in files:
                tool = os.path.join(root, _tool_name())
        if tool is None:
            raise RuntimeError(f"the build in {build_dir} made no ravelkin tool")
    return library, tool


# --- archives -----------------------------------------------------------------------------------

def _timestamp():
    """The time stamp of archive entries: SOURCE_DATE_EPOCH if set (reproducible builds)."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    seconds = int(epoch) if epoch else int(time.time())
    return max(seconds, 315532800)  # a zip cannot store a date before 1980


def _package_files(root):
    """(path, name in the archive) for the files of the package directory, sorted."""
    found = []
    for dirpath, dirnames, files in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d != "__pycache__")
        for name in sorted(files):
            if name.endswith((".pyc", ".pyo")):
                continue
            path = os.path.join(dirpath, name)
            found.append((path, os.path.relpath(path, os.path.dirname(root)).replace(os.sep, "/")))
    return found


class _Wheel:
    """A wheel being written: every entry is hashed into RECORD."""

    def __init__(self, path):
        self._zip = zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED)
        self._record = []
        self._date = time.gmtime(_timestamp())[:6]

    def add(self, name, data, mode=0o644):
        info = zipfile.ZipInfo(name, self._date)
        info.external_attr = (0o100000 | mode) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        self._zip.writestr(info, data)
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        self._record.append(f"{name},sha256={digest},{len(data)}")

    def close(self, record_name):
        self._record.append(f"{record_name},,")
        info = zipfile.ZipInfo(record_name, self._date)
        info.external_attr = 0o100644 << 16
        self._zip.writestr(info, "\n".join(self._record) + "\n")
        self._zip.close()


def _read(path):
    with open(path, "rb") as f:
        return f.read()


# --- the hooks ----------------------------------------------------------------------------------

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    version = _version()
    info = os.path.join(metadata_directory, _dist_info(version))
    os.makedirs(info, exist_ok=True)
    with open(os.path.join(info, "METADATA"), "w", encoding="utf-8") as f:
        f.write(_metadata(version))
    with open(os.path.join(info, "WHEEL"), "w", encoding="utf-8") as f:
        f.write(_wheel_file(f"py3-none-{_platform_tag()}"))
    return _dist_info(version)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    version = _version()
    tag = f"py3-none-{_platform_tag()}"
    wheel_name = f"{NAME}-{version}-{tag}.whl"
    kept = _setting(config_settings, "build-dir")
    build_dir = os.path.abspath(kept) if kept else tempfile.mkdtemp(prefix="ravelkin-wheel-")
    try:
        library, tool = _build_library(build_dir, config_settings)
        os.makedirs(wheel_directory, exist_ok=True)
        target = os.path.join(wheel_directory, wheel_name)
        wheel = _Wheel(target)
        try:
            for path, name in _package_files(os.path.join(_here(), NAME)):
                if name == f"{NAME}/_version.py":
                    continue  # written below, from the project's version
                wheel.add(name, _read(path))
            wheel.add(f"{NAME}/_version.py", _version_module(version))
            wheel.add(f"{NAME}/{_bundled_name(version)}", _read(library), 0o755)
            if tool is not None:
                wheel.add(f"{NAME}/bin/{_tool_name()}", _read(tool), 0o755)
            info = _dist_info(version)
            wheel.add(f"{info}/METADATA", _metadata(version).encode("utf-8"))
            wheel.add(f"{info}/WHEEL", _wheel_file(tag).encode("utf-8"))
            wheel.add(f"{info}/LICENSE", _read(_license_file()))
            wheel.add(f"{info}/top_level.txt", f"{NAME}\n".encode("utf-8"))
            wheel.close(f"{info}/RECORD")
        except BaseException:
            wheel.close(f"{_dist_info(version)}/RECORD")
            os.unlink(target)
            raise
    finally:
        if not kept:
            shutil.rmtree(build_dir, ignore_errors=True)
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    """A source distribution: this directory's package files and, under native/, the C++ sources
    the library is built from, so that a wheel can be made from it alone."""
    version = _version()
    top = f"{NAME}-{version}"
    name = f"{top}.tar.gz"
    native = _native_source()
    stamp = _timestamp()

    def tidy(info):
        if "__pycache__" in info.name.split("/") or info.name.endswith((".pyc", ".pyo")):
            return None
        info.uid = info.gid = 0
        info.uname = info.gname = ""
        info.mtime = stamp
        return info

    os.makedirs(sdist_directory, exist_ok=True)
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for part in PYTHON_PARTS:
            path = os.path.join(_here(), part)
            if os.path.exists(path):
                tar.add(path, f"{top}/{part}", filter=tidy)
        tar.add(_license_file(), f"{top}/LICENSE", filter=tidy)
        if os.path.abspath(native) != os.path.join(_here(), "native"):
            for part in NATIVE_PARTS:
                path = os.path.join(native, part)
                if os.path.exists(path):
                    tar.add(path, f"{top}/native/{part}", filter=tidy)
        else:
            tar.add(native, f"{top}/native", filter=tidy)
        data = _metadata(version).encode("utf-8")
        info = tarfile.TarInfo(f"{top}/PKG-INFO")
        info.size = len(data)
        info.mode = 0o644
        info.mtime = stamp
        tar.addfile(info, io.BytesIO(data))
    return name
