#!/usr/bin/env bash
# Installs a build of the library into a scratch prefix and builds programs against the installed
# package, as a consumer would.
#
#   run_consumer_test.sh install    BUILD_DIR SCRATCH_DIR   install into SCRATCH_DIR/prefix, check it
#   run_consumer_test.sh cmake      BUILD_DIR SCRATCH_DIR   find_package(Ravelkin) consumer
#   run_consumer_test.sh pkg-config BUILD_DIR SCRATCH_DIR   pkg-config consumer
#
# BUILD_DIR is a configured and built tree of this project; the install directories, the compiler
# and the expected version are taken from it. The consumers need `install` to have run first.
# RAVELKIN_CONSUMER_CFLAGS and RAVELKIN_CONSUMER_LDFLAGS (words) are added when compiling and
# linking the consumers: a sanitized library needs its sanitizer runtimes linked into the program.
#
# Exit status: 0 passed, 1 failed, 2 usage, 77 skipped (the reason is printed).
set -euo pipefail

skip=77
fail() { echo "FAILED: $*" >&2; exit 1; }

if [ $# -ne 3 ]; then
  echo "usage: $0 install|cmake|pkg-config BUILD_DIR SCRATCH_DIR" >&2
  exit 2
fi
mode=$1
build=$(cd "$2" && pwd)
mkdir -p "$3"
scratch=$(cd "$3" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
prefix=$scratch/prefix

# A cached value of the build tree: NAME:TYPE=VALUE.
cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" | head -n 1
}
[ -f "$build/CMakeCache.txt" ] || fail "$build is not a configured build tree"
cmake_bin=$(cache_value CMAKE_COMMAND)
cc=$(cache_value CMAKE_C_COMPILER)
source_dir=$(cache_value Ravelkin_SOURCE_DIR)
libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
bindir=$(cache_value CMAKE_INSTALL_BINDIR)
includedir=$(cache_value CMAKE_INSTALL_INCLUDEDIR)
version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/RavelkinConfigVersion.cmake")
[ -n "$version" ] || fail "no package version in $build/RavelkinConfigVersion.cmake"
major=${version%%.*}
for dir in "$libdir" "$bindir" "$includedir"; do
  if [[ $dir == /* ]]; then
    echo "skipped: the build installs into the absolute directory $dir, so it can't be installed" \
         "into a scratch prefix"
    exit $skip
  fi
done

cflags=${RAVELKIN_CONSUMER_CFLAGS:-}
ldflags=${RAVELKIN_CONSUMER_LDFLAGS:-}

# The run path or search path entries of an ELF file, one per line.
run_paths() {
  LC_ALL=C readelf -d "$1" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p' | tr ':' '\n'
}

# Standard input with the scratch prefix's name replaced by <prefix>.
outside_prefix() {
  local line
  while IFS= read -r line || [ -n "$line" ]; do
    printf '%s\n' "${line//"$prefix"/<prefix>}"
  done
}

check_install() {
  rm -rf "$prefix"
  "$cmake_bin" --install "$build" --prefix "$prefix" >"$scratch/install.log" \
    || { cat "$scratch/install.log"; fail "cmake --install"; }

  local lib=$prefix/$libdir/libravelkin.so
  local files=(
    "$prefix/$includedir/ravelkin/ravelkin.h"
    "$lib.$version"
    "$prefix/$bindir/ravelkin"
    "$prefix/$libdir/cmake/Ravelkin/RavelkinConfig.cmake"
    "$prefix/$libdir/cmake/Ravelkin/RavelkinConfigVersion.cmake"
    "$prefix/$libdir/cmake/Ravelkin/RavelkinTargets.cmake"
    "$prefix/$libdir/pkgconfig/ravelkin.pc"
  )
  for f in "${files[@]}"; do
    [ -f "$f" ] || fail "not installed: ${f#"$prefix"/}"
  done

  # The library: real file, SONAME link and development link, and the SONAME it carries.
  { [ -L "$lib.$major" ] && [ "$(readlink "$lib.$major")" = "libravelkin.so.$version" ]; } \
    || fail "libravelkin.so.$major is not a link to libravelkin.so.$version"
  { [ -L "$lib" ] && [ "$(readlink "$lib")" = "libravelkin.so.$major" ]; } \
    || fail "libravelkin.so is not a link to libravelkin.so.$major"
  local soname
  soname=$(LC_ALL=C readelf -d "$lib.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
  [ "$soname" = "libravelkin.so.$major" ] || fail "SONAME is '$soname', not libravelkin.so.$major"

  # The header is the project's one public header, of the version being installed.
  local headers
  headers=$(cd "$prefix/$includedir" && find . -type f | sort)
  [ "$headers" = "./ravelkin/ravelkin.h" ] || fail "headers installed: $headers"
  cmp -s "$source_dir/include/ravelkin/ravelkin.h" "$prefix/$includedir/ravelkin/ravelkin.h" \
    || fail "the installed header differs from the source"
  grep -q "^#define RAVELKIN_VERSION_STRING \"$version\"$" "$prefix/$includedir/ravelkin/ravelkin.h" \
    || fail "the header's RAVELKIN_VERSION_STRING is not the project version $version"

  # The static core stays in the build tree: not installed, not named by the package.
  local archives
  archives=$(find "$prefix" -name '*.a' -o -name '*ravelkin_core*')
  [ -z "$archives" ] || fail "installed: $archives"
  ! grep -rl "ravelkin_core" "$prefix/$libdir/cmake" "$prefix/$libdir/pkgconfig" \
    || fail "the package names the static core"

  # Nothing installed refers back to the build or source tree (the scratch prefix lies in the
  # build tree: its own name is taken out first).
  local f
  for f in "$prefix/$libdir"/cmake/Ravelkin/* "$prefix/$libdir/pkgconfig/ravelkin.pc"; do
    ! outside_prefix <"$f" | grep -F -e "$build" -e "$source_dir" \
      || fail "${f#"$prefix"/} refers to the build or source tree"
  done
  for f in "$lib.$version" "$prefix/$bindir/ravelkin"; do
    ! run_paths "$f" | outside_prefix | grep -F -e "$build" -e "$source_dir" \
      || fail "${f#"$prefix"/} has a run path into the build or source tree"
  done

  # The installed tool runs from the prefix alone, with the installed library.
  local out
  out=$(env -u LD_LIBRARY_PATH "$prefix/$bindir/ravelkin" --version) \
    || fail "the installed tool does not run"
  [ "$out" = "ravelkin $version" ] || fail "the installed tool says '$out'"
  echo "installed into $prefix:"
  (cd "$prefix" && find . \( -type f -o -type l \) | sort)
}

# Before building a consumer: the package is installed, and a sanitized library gets a program
# linked with the sanitizer runtimes.
need_install() {
  [ -f "$prefix/$libdir/cmake/Ravelkin/RavelkinConfig.cmake" ] \
    || fail "nothing installed in $prefix; run '$0 install $build $scratch' first"
  if [[ $(cache_value RAVELKIN_SANITIZE) =~ ^(ON|on|1|TRUE|true|YES|yes|Y|y)$ \
        && $ldflags != *-fsanitize=* ]]; then
    echo "skipped: the library is built with sanitizers, and a program loading it must link" \
         "their runtimes; set RAVELKIN_CONSUMER_LDFLAGS (and _CFLAGS) to the sanitizer flags"
    exit $skip
  fi
}

check_cmake_consumer() {
  need_install
  local work=$scratch/cmake-consumer
  rm -rf "$work"
  mkdir -p "$work/run"
  # The package comes from the scratch prefix (checked below), the compiler from the build.
  "$cmake_bin" -S "$here" -B "$work/build" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DRAVELKIN_EXPECTED_VERSION="$version" \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >"$work/configure.log" 2>&1 \
    || { cat "$work/configure.log"; fail "configuring the consumer"; }
  local found
  found=$(sed -n 's/^Ravelkin_DIR:[A-Z]*=//p' "$work/build/CMakeCache.txt")
  [ "$found" = "$prefix/$libdir/cmake/Ravelkin" ] || fail "the package was found in '$found'"
  "$cmake_bin" --build "$work/build" >"$work/build.log" 2>&1 \
    || { cat "$work/build.log"; fail "building the consumer"; }
  env -u LD_LIBRARY_PATH "$work/build/consumer" "$work/run" || fail "the consumer's checks"
}

check_pkg_config_consumer() {
  need_install
  command -v pkg-config >/dev/null || { echo "skipped: pkg-config is not installed"; exit $skip; }
  local work=$scratch/pkg-config-consumer
  rm -rf "$work"
  mkdir -p "$work/run"
  # Only the scratch prefix may provide the package.
  export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
  export PKG_CONFIG_LIBDIR=$PKG_CONFIG_PATH
  local got
  got=$(pkg-config --modversion ravelkin) || fail "pkg-config does not find ravelkin"
  [ "$got" = "$version" ] || fail "pkg-config says version '$got', not $version"
  got=$(pkg-config --variable=prefix ravelkin)
  [ "$got" = "$prefix" ] || fail "ravelkin.pc has prefix '$got', not the prefix installed to"
  local flags
  flags=$(pkg-config --cflags --libs ravelkin)
  # shellcheck disable=SC2086  # the flags are words
  "$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror $cflags "$here/main.c" -o "$work/consumer" \
    $flags $ldflags || fail "compiling with: $flags"
  LD_LIBRARY_PATH=$(pkg-config --variable=libdir ravelkin) "$work/consumer" "$work/run" \
    || fail "the consumer's checks"
}

case $mode in
  install) check_install ;;
  cmake) check_cmake_consumer ;;
  pkg-config) check_pkg_config_consumer ;;
  *) echo "unknown mode: $mode" >&2; exit 2 ;;
esac
