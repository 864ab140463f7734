#!/usr/bin/env bash
# The Python package as a user gets it: built by pip with the in-tree backend (which builds the
# library with CMake), installed into a fresh virtual environment with no package index, and the
# Python tests run against that installed copy, with no RAVELKIN_LIBRARY and no source tree on
# the module path.
#
#   python_package.sh checkout PYTHON SOURCE_DIR   pip install SOURCE_DIR/python (the README's way)
#   python_package.sh sdist    PYTHON SOURCE_DIR   a source distribution, a wheel built from it
#                                                  alone, its contents, then that wheel installed
#
# CMAKE (the cmake program) and CMAKE_BUILD_PARALLEL_LEVEL are passed on to the backend. Scratch
# files go to a fresh directory under $TMPDIR, removed at the end.
set -euo pipefail

fail() { echo "FAILED: $*" >&2; exit 1; }
[ $# -eq 3 ] || { echo "usage: $0 checkout|sdist PYTHON SOURCE_DIR" >&2; exit 2; }
mode=$1
python=$2
src=$(cd "$3" && pwd)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ravelkin-pypkg-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_CACHE_DIR=1 PYTHONDONTWRITEBYTECODE=1
unset RAVELKIN_LIBRARY PYTHONPATH

"$python" -m venv "$scratch/venv" \
  || fail "$python -m venv (Debian: install python3-venv)"
venv_python=$scratch/venv/bin/python

run_tests() {
  # From a directory outside the tree; unittest puts only python/tests on the module path.
  (cd "$scratch" && RAVELKIN_TEST_INSTALLED=1 "$venv_python" -m unittest discover \
     -s "$src/python/tests" 2>&1) || fail "the Python tests against the installed package"
}

case $mode in
  checkout)
    # The build must leave the checkout as it was.
    touch "$scratch/stamp"
    sleep 1
    "$venv_python" -m pip install "$src/python" >"$scratch/pip.log" 2>&1 \
      || { cat "$scratch/pip.log"; fail "pip install $src/python"; }
    changed=$(find "$src/python" -newer "$scratch/stamp" -print)
    [ -z "$changed" ] || fail "building the package wrote into the source tree: $changed"
    run_tests
    ;;
  sdist)
    (cd "$src/python" && "$python" -c "import sys; sys.path.insert(0, 'build_backend'); \
import ravelkin_build; print(ravelkin_build.build_sdist(sys.argv[1]))" "$scratch/dist") \
      >"$scratch/sdist.name" || fail "build_sdist"
    sdist=$scratch/dist/$(cat "$scratch/sdist.name")
    # The licence at the top of the source distribution and in its C++ sources.
    for entry in LICENSE native/LICENSE; do
      tar -xOzf "$sdist" "$(basename "$sdist" .tar.gz)/$entry" | cmp -s - "$src/LICENSE" \
        || fail "the source distribution's $entry is not LICENSE"
    done
    # The wheel is built from the unpacked source distribution, far from the checkout.
    "$venv_python" -m pip wheel --no-deps -w "$scratch/wheels" "$sdist" >"$scratch/pip.log" 2>&1 \
      || { cat "$scratch/pip.log"; fail "pip wheel $sdist"; }
    wheels=("$scratch"/wheels/*.whl)
    [ ${#wheels[@]} -eq 1 ] || fail "expected one wheel, got: ${wheels[*]}"
    "$venv_python" - "${wheels[0]}" "$src/LICENSE" <<'PY' || fail "the wheel's contents"
import base64, hashlib, sys, zipfile
wheel = zipfile.ZipFile(sys.argv[1])
names = set(wheel.namelist())
info = next(n.split("/")[0] for n in names if n.endswith(".dist-info/RECORD"))
for needed in ("ravelkin/__init__.py", "ravelkin/_native.py", "ravelkin/py.typed",
               "ravelkin/__main__.py", "ravelkin/_version.py", "ravelkin/libravelkin.so.0",
               "ravelkin/bin/ravelkin",
               info + "/METADATA", info + "/WHEEL", info + "/LICENSE"):
    assert needed in names, f"missing from the wheel: {needed}"
assert not any("__pycache__" in n or n.startswith(("tests/", "native/")) for n in names), names
record = {}
for line in wheel.read(info + "/RECORD").decode().splitlines():
    name, digest, size = line.rsplit(",", 2)
    record[name] = (digest, size)
assert set(record) == names, f"RECORD lists {sorted(set(record) ^ names)} wrongly"
for name, (digest, size) in record.items():
    if name == info + "/RECORD":
        continue
    data = wheel.read(name)
    got = "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    assert (digest, size) == (got, str(len(data))), f"RECORD is wrong for {name}"
meta = wheel.read(info + "/METADATA").decode()
assert "\nName: ravelkin\n" in meta and "\nVersion: " in meta, meta
assert "\nLicense: MIT\n" in meta and "\nLicense-File: LICENSE\n" in meta, meta
assert wheel.read(info + "/LICENSE") == open(sys.argv[2], "rb").read(), "the wheel's LICENSE"
assert "Tag: py3-none-" in wheel.read(info + "/WHEEL").decode()
for executable in ("ravelkin/libravelkin.so.0", "ravelkin/bin/ravelkin"):
    mode = wheel.getinfo(executable).external_attr >> 16
    assert mode & 0o111, f"{executable} is not executable"
version = meta.split("\nVersion: ", 1)[1].split("\n", 1)[0]
assert wheel.read("ravelkin/_version.py").decode().endswith(f'__version__ = "{version}"\n')
print("wheel:", sys.argv[1].rsplit("/", 1)[-1], len(names), "files")
PY
    "$venv_python" -m pip install "${wheels[0]}" >"$scratch/pip.log" 2>&1 \
      || { cat "$scratch/pip.log"; fail "pip install ${wheels[0]}"; }
    run_tests
    ;;
  *) echo "unknown mode: $mode" >&2; exit 2 ;;
esac
echo "passed: $mode"
