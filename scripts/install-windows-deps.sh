#!/usr/bin/env bash
# Installs what the Windows cross builds and their Wine test runs need, only what is missing:
# the MinGW-w64 compilers (the -posix thread model, which std::mutex in GoogleTest needs) and
# Wine for 32-bit and 64-bit programs. Opt-in: the Linux build does not need any of this.
set -euo pipefail
. "$(dirname "$0")/lib/install-missing.sh"
# wine32 is an i386 package.
before_apt_update() {
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
}
# llvm: llvm-dlltool, which makes ravelkin.lib (the import library for MSVC); clang and lld: the
# test that links a program the way MSVC does against it.
install_missing g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine32:i386 wine64 llvm \
  clang lld

# Some Wine tests run in locales whose ANSI code page is not Windows-1252 (tests/windows): Wine
# takes the code page from the locale's name, and with the locales generated the programs around
# it (the shell of wine-run.sh) run in them too instead of warning and falling back to C.
install_missing locales
locales_needed=(ru_RU.UTF-8 ja_JP.UTF-8 hi_IN.UTF-8)
locales_missing=()
for l in "${locales_needed[@]}"; do
  # locale -a spells the codeset as "utf8".
  locale -a 2>/dev/null | grep -qix "${l%.UTF-8}.utf8" || locales_missing+=("$l")
done
if [ ${#locales_missing[@]} -gt 0 ]; then
  echo "generating locales: ${locales_missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "run as root (or with sudo) to generate: ${locales_missing[*]}" >&2
    exit 1
  fi
  for l in "${locales_missing[@]}"; do
    if grep -q "^# *$l UTF-8\$" /etc/locale.gen; then
      sed -i "s/^# *$l UTF-8\$/$l UTF-8/" /etc/locale.gen
    elif ! grep -q "^$l UTF-8\$" /etc/locale.gen; then
      echo "$l UTF-8" >> /etc/locale.gen
    fi
  done
  locale-gen
fi
