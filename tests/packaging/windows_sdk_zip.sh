#!/usr/bin/env bash
# The Windows SDK zip of a win32 or win64 build: made with `cpack -G ZIP` into a scratch
# directory and unpacked; it holds the DLL, the header, the module-definition file, both import
# libraries, the host declarations and the licence. The .def names exactly what the DLL exports;
# ravelkin.lib has, for each export, the symbol a caller compiled against the header asks for,
# importing the plain name. Then two hosts are linked against the zip alone and run under Wine:
#   - a MinGW host (tests/consumer/main.c) against libravelkin.dll.a,
#   - an MSVC-style host (msvc_host.c: clang for the windows-msvc target, lld-link, no C runtime)
#     against ravelkin.lib (left out, with a note, when clang or lld-link is not installed).
#
#   windows_sdk_zip.sh BUILD_DIR CC WINE_RUN WINEPREFIX
#
# CC is the build's MinGW C compiler, WINE_RUN tests/windows/wine-run.sh. Exit status: 0 passed, 1 failed, 2 usage.
set -euo pipefail

fail() { echo "FAILED: $*" >&2; exit 1; }
[ $# -eq 4 ] || { echo "usage: $0 BUILD_DIR CC WINE_RUN WINEPREFIX" >&2; exit 2; }
build=$(cd "$1" && pwd)
cc=$2
wine_run=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
wineprefix=$4
here=$(cd "$(dirname "$0")" && pwd)

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" | head -n 1; }
cpack=$(cache_value CMAKE_CPACK_COMMAND)
cmake_bin=$(cache_value CMAKE_COMMAND)
objdump=$(cache_value CMAKE_OBJDUMP)
arch=$(cache_value RAVELKIN_MINGW_ARCH)
source_dir=$(cache_value Ravelkin_SOURCE_DIR)
version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/RavelkinConfigVersion.cmake")
case $arch in
  i686) flavour=win32 machine=i386 msvc_target=i686-pc-windows-msvc ;;
  x86_64) flavour=win64 machine=i386:x86-64 msvc_target=x86_64-pc-windows-msvc ;;
  *) fail "the build has no RAVELKIN_MINGW_ARCH (not a win32 or win64 build)" ;;
esac
find_tool() {
  local name
  for name in "$@"; do command -v "$name" && return 0; done
  return 1
}
readobj=$(find_tool llvm-readobj llvm-readobj-16 llvm-readobj-15 llvm-readobj-14) \
  || fail "llvm-readobj is not installed (Debian: llvm)"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ravelkin-zip-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && "$cpack" -G ZIP -B "$scratch/out") >"$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log"; fail "cpack -G ZIP"; }
zip=$scratch/out/ravelkin-$version-$flavour.zip
[ -f "$zip" ] || fail "no $(basename "$zip"); cpack made: $(ls "$scratch/out")"
mkdir "$scratch/x"
(cd "$scratch/x" && "$cmake_bin" -E tar xf "$zip") || fail "cannot unpack $zip"
sdk=$scratch/x/ravelkin-$version-$flavour
[ -d "$sdk" ] || fail "the zip has no top directory ravelkin-$version-$flavour"

for f in bin/ravelkin.dll include/ravelkin/ravelkin.h lib/ravelkin.def lib/ravelkin.lib \
         lib/libravelkin.dll.a HOST-DECLARATIONS.txt LICENSE lib/cmake/Ravelkin/RavelkinConfig.cmake; do
  [ -f "$sdk/$f" ] || fail "the zip lacks $f"
done
! (cd "$sdk" && find . -name '*ravelkin_core*' | grep .) || fail "the zip holds the static core"
cmp -s "$source_dir/include/ravelkin/ravelkin.h" "$sdk/include/ravelkin/ravelkin.h" \
  || fail "the zip's header differs from the source"
cmp -s "$source_dir/LICENSE" "$sdk/LICENSE" || fail "the zip's LICENSE differs from the source"
# Nothing names the place the zip was made in: the pkg-config file finds its prefix itself.
! grep -rlF -e "$scratch" -e _CPack_Packages -e "$build" "$sdk/lib/cmake" "$sdk/lib/pkgconfig" \
  || fail "the zip's package files name the build or staging directory"
grep -qx 'prefix=${pcfiledir}/../..' "$sdk/lib/pkgconfig/ravelkin.pc" \
  || fail "ravelkin.pc does not find its prefix from its own place"
for word in __stdcall Delphi stdcall PAnsiChar ravelkin.lib libravelkin.dll.a; do
  grep -q "$word" "$sdk/HOST-DECLARATIONS.txt" || fail "HOST-DECLARATIONS.txt does not mention $word"
done

# The .def: exactly the DLL's exports, decorated as the compiler names them on 32-bit.
dll_exports=$(LC_ALL=C "$objdump" -p "$sdk/bin/ravelkin.dll" | awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
  on && /^\t\[ *[0-9]+\] / {print $NF; next} on {on = 0}' | sort)
[ -n "$dll_exports" ] || fail "no exports found in ravelkin.dll"
grep -qx 'LIBRARY "ravelkin.dll"' "$sdk/lib/ravelkin.def" || fail "ravelkin.def names no LIBRARY ravelkin.dll"
def_names=$(sed -n '/^EXPORTS/,$ { /^EXPORTS/d; s/^[ \t]*//; s/[ \t].*//; p }' "$sdk/lib/ravelkin.def" | sort)
if [ "$arch" = i686 ]; then
  ! grep -v '@[0-9]\{1,\}$' <<<"$def_names" || fail "ravelkin.def has undecorated 32-bit names"
fi
[ "$(sed 's/@[0-9]*$//' <<<"$def_names" | sort)" = "$dll_exports" ] \
  || fail "ravelkin.def and the DLL's exports differ: $(diff <(sed 's/@[0-9]*$//' <<<"$def_names" | sort) <(echo "$dll_exports"))"

# ravelkin.lib: per export, an import member of ravelkin.dll with the caller's symbol; on 32-bit
# with the name type "undecorate" (the DLL's name is the symbol without "_" and "@n").
"$readobj" "$sdk/lib/ravelkin.lib" >"$scratch/lib.txt" || fail "llvm-readobj ravelkin.lib"
for name in $def_names; do
  if [ "$arch" = i686 ]; then symbol=__imp__$name type=undecorate; else symbol=__imp_$name type=name; fi
  awk -v sym="Symbol: $symbol" -v type="Name type: $type" '
    /^File: / {file = $2} /^Name type: / {t = $0}
    $0 == sym && file == "ravelkin.dll" && t == type {found = 1}
    END {exit !found}' "$scratch/lib.txt" || fail "ravelkin.lib lacks $symbol ($type) from ravelkin.dll"
done

run_wine() { "$wine_run" "$wineprefix" "$@"; }

# A MinGW host linked against libravelkin.dll.a from the zip, ravelkin.dll beside it.
mkdir -p "$scratch/mingw/run"
cp "$sdk/bin/ravelkin.dll" "$scratch/mingw/"
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror -static-libgcc -I "$sdk/include" \
  "$source_dir/tests/consumer/main.c" "$sdk/lib/libravelkin.dll.a" -o "$scratch/mingw/host.exe" \
  || fail "linking the MinGW host against libravelkin.dll.a"
LC_ALL=C "$objdump" -p "$scratch/mingw/host.exe" >"$scratch/mingw/host.txt" || fail "objdump host.exe"
grep -q "DLL Name: ravelkin.dll" "$scratch/mingw/host.txt" \
  || fail "the MinGW host does not import from ravelkin.dll"
(cd "$scratch/mingw" && run_wine ./host.exe "$scratch/mingw/run") >"$scratch/mingw.log" 2>&1 \
  || { cat "$scratch/mingw.log"; fail "the MinGW host under Wine"; }
grep -q "all checks passed" "$scratch/mingw.log" || { cat "$scratch/mingw.log"; fail "the MinGW host's checks"; }
echo "MinGW host linked against libravelkin.dll.a: all checks passed"

# An MSVC-style host linked against ravelkin.lib.
clang=$(find_tool clang clang-16 clang-15 clang-14) || clang=
lld_link=$(find_tool lld-link lld-link-16 lld-link-15 lld-link-14) || lld_link=
dlltool=$(find_tool llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14) || dlltool=
if [ -z "$clang" ] || [ -z "$lld_link" ] || [ -z "$dlltool" ]; then
  echo "note: clang, lld-link or llvm-dlltool missing (Debian: clang, lld, llvm); the MSVC-style host was not linked"
else
  mkdir -p "$scratch/msvc"
  cp "$sdk/bin/ravelkin.dll" "$scratch/msvc/"
  if [ "$arch" = i686 ]; then exit_process=ExitProcess@4; else exit_process=ExitProcess; fi
  printf 'LIBRARY "kernel32.dll"\nEXPORTS\n    %s\n' "$exit_process" >"$scratch/msvc/kernel32.def"
  "$dlltool" -m "$machine" -k -d "$scratch/msvc/kernel32.def" -l "$scratch/msvc/kernel32.lib" \
    || fail "making kernel32.lib"
  "$clang" --target="$msvc_target" -ffreestanding -fno-builtin -fno-stack-protector -O1 \
    -Wall -Wextra -Werror -I "$sdk/include" -c "$here/msvc_host.c" -o "$scratch/msvc/host.obj" \
    || fail "compiling the MSVC-style host"
  "$lld_link" /nologo /entry:start /subsystem:console /nodefaultlib /out:"$scratch/msvc/host.exe" \
    "$scratch/msvc/host.obj" "$sdk/lib/ravelkin.lib" "$scratch/msvc/kernel32.lib" \
    || fail "linking the MSVC-style host against ravelkin.lib"
  status=0
  (cd "$scratch/msvc" && run_wine ./host.exe) >"$scratch/msvc.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || { cat "$scratch/msvc.log"; fail "the MSVC-style host's checks (exit status $status)"; }
  echo "MSVC-style host linked against ravelkin.lib: all checks passed"
fi
echo "passed: $(basename "$zip")"
