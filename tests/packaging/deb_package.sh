#!/usr/bin/env bash
# The Debian package of a build: made with `cpack -G DEB` into a scratch directory, its control
# data and file list checked with dpkg-deb, unpacked into a scratch root (dpkg -x, nothing is
# installed on this machine) and the tool run from there; lintian, where installed, must report
# no error and no warning.
#
#   deb_package.sh BUILD_DIR
#
# Exit status: 0 passed, 1 failed, 2 usage, 77 skipped (no dpkg-deb).
set -euo pipefail

fail() { echo "FAILED: $*" >&2; exit 1; }
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
for tool in dpkg-deb dpkg-shlibdeps; do
  command -v $tool >/dev/null || { echo "skipped: $tool is not installed (Debian: dpkg-dev)"; exit 77; }
done

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" | head -n 1; }
cpack=$(cache_value CMAKE_CPACK_COMMAND)
libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/RavelkinConfigVersion.cmake")
major=${version%%.*}
arch=$(dpkg --print-architecture)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ravelkin-deb-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && "$cpack" -G DEB -B "$scratch/out") >"$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log"; fail "cpack -G DEB"; }
deb=$scratch/out/ravelkin_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $(basename "$deb"); cpack made: $(ls "$scratch/out")"

# Control data: name, version, and dependencies found by dpkg-shlibdeps (versioned, and on the
# C and C++ runtimes the binaries link), never on the package itself.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = ravelkin ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
for lib in libc6 libstdc++6; do
  [[ ", $depends" == *", $lib (>= "[0-9]* ]] || fail "Depends lacks a versioned $lib: '$depends'"
done
[[ $depends != *ravelkin* ]] || fail "the package depends on itself: '$depends'"
dpkg-deb --ctrl-tarfile "$deb" | tar -x -O ./shlibs >"$scratch/shlibs" || fail "no shlibs file"
grep -qx "libravelkin $major ravelkin (>= $version)" "$scratch/shlibs" \
  || fail "shlibs: $(cat "$scratch/shlibs")"

# The files, all under /usr: the SONAME link, the development link, no static core.
dpkg-deb -c "$deb" | awk '{ $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }' >"$scratch/contents"
lib=./usr/$libdir/libravelkin.so
for entry in \
    "./usr/bin/ravelkin" \
    "$lib.$version" \
    "$lib.$major -> libravelkin.so.$version" \
    "$lib -> libravelkin.so.$major" \
    "./usr/include/ravelkin/ravelkin.h" \
    "./usr/$libdir/cmake/Ravelkin/RavelkinConfig.cmake" \
    "./usr/$libdir/cmake/Ravelkin/RavelkinConfigVersion.cmake" \
    "./usr/$libdir/cmake/Ravelkin/RavelkinTargets.cmake" \
    "./usr/$libdir/pkgconfig/ravelkin.pc" \
    "./usr/share/man/man1/ravelkin.1.gz" \
    "./usr/share/bash-completion/completions/ravelkin" \
    "./usr/share/zsh/vendor-completions/_ravelkin" \
    "./usr/share/doc/ravelkin/copyright" \
    "./usr/share/doc/ravelkin/changelog.gz"; do
  grep -qxF -- "$entry" "$scratch/contents" || fail "the package lacks: $entry"
done
! grep -vE '^\./(usr/.*)?$' "$scratch/contents" || fail "files outside /usr"
! grep -E 'ravelkin_core|\.a$' "$scratch/contents" || fail "the static core is packaged"

# Unpacked into a scratch root: the pkg-config file names /usr, the manual page is the source's,
# the tool runs with the package's library and converts an A2L file with an include.
root=$scratch/root
dpkg -x "$deb" "$root"
grep -qx "prefix=/usr" "$root/usr/$libdir/pkgconfig/ravelkin.pc" || fail "ravelkin.pc: wrong prefix"
gzip -dc "$root/usr/share/man/man1/ravelkin.1.gz" | cmp -s - "$(cache_value Ravelkin_SOURCE_DIR)/docs/man/ravelkin.1" \
  || fail "the packaged manual page differs from docs/man/ravelkin.1"
# The copyright file carries the licence of LICENSE word for word: its License paragraph, with
# the indent and the " ." of empty lines undone, is LICENSE from "Permission" on.
sed -n '/^License:/,/^$/ { /^License:/d; /^Comment:/d; s/^ //; s/^\.$//; p }' \
  "$root/usr/share/doc/ravelkin/copyright" >"$scratch/licence"
sed -n '/^Permission/,$p' "$(cache_value Ravelkin_SOURCE_DIR)/LICENSE" \
  | cmp -s - "$scratch/licence" || fail "the packaged copyright does not carry LICENSE's text"
grep -qx 'Copyright: [0-9]* The Ravelkin developers' "$root/usr/share/doc/ravelkin/copyright" \
  || fail "the packaged copyright names no copyright holder"
export LD_LIBRARY_PATH=$root/usr/$libdir
ldd "$root/usr/bin/ravelkin" >"$scratch/ldd.txt" || fail "ldd of the packaged tool"
grep -qF "libravelkin.so.$major => $root/usr/$libdir/libravelkin.so.$major" "$scratch/ldd.txt" \
  || { cat "$scratch/ldd.txt"; fail "the tool does not load the package's library"; }
out=$("$root/usr/bin/ravelkin" --version) || fail "the packaged tool does not run"
# The packaged bash completion completes the packaged tool's commands and a command's options.
if command -v bash >/dev/null && [ -f /usr/share/bash-completion/bash_completion ]; then
  completed=$(PATH=$root/usr/bin:$PATH bash -c '
    . /usr/share/bash-completion/bash_completion
    . "$1/usr/share/bash-completion/completions/ravelkin"
    complete() {  # complete LINE: what completing at its end gives
      COMP_LINE=$1; COMP_POINT=${#1}; read -ra COMP_WORDS <<<"$1"; COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      _ravelkin; echo "${COMPREPLY[*]}"
    }
    complete "ravelkin c"; complete "ravelkin a2l --bas"' bash "$root")
  [ "$completed" = "$(printf 'convert clean\n--base')" ] || fail "bash completion gives: $completed"
fi
[ "$out" = "ravelkin $version" ] || fail "the packaged tool says '$out'"
mkdir "$scratch/work"
printf 'ASAP2_VERSION 1 71\n/include "part.a2l"\n/begin IF_DATA XCP\n/end IF_DATA\nEND 0x\n' \
  >"$scratch/work/main.a2l"
printf 'H\xF6he\n' >"$scratch/work/part.a2l"
"$root/usr/bin/ravelkin" a2l --quiet --code-pages utf-8,latin1 "$scratch/work/main.a2l" \
  "$scratch/work/out.a2l" || fail "the packaged tool's a2l"
printf '\xEF\xBB\xBFASAP2_VERSION 1 71\r\nH\xC3\xB6he\r\n\r\nEND 0 \r\n' >"$scratch/expected"
cmp "$scratch/expected" "$scratch/work/out.a2l" || fail "the packaged tool's output: $(od -c "$scratch/work/out.a2l")"

if command -v lintian >/dev/null; then
  # Errors and warnings fail; informational tags (hardening flags, .comment sections) are left.
  lintian --fail-on error,warning "$deb" \
    >"$scratch/lintian.log" 2>&1 || { cat "$scratch/lintian.log"; fail "lintian"; }
  cat "$scratch/lintian.log"
  echo "lintian: no errors or warnings"
else
  echo "note: lintian is not installed; the package was not checked with it"
fi
echo "passed: $(basename "$deb")"
