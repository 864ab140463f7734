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
