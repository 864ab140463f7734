#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
set -euo pipefail
. "$(dirname "$0")/lib/install-missing.sh"
install_missing cmake make g++ binutils perl libgtest-dev libbenchmark-dev libpcre2-dev time pkg-config
