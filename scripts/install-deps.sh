#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
set -euo pipefail
. "$(dirname "$0")/lib/install-missing.sh"
# bash-completion: the check of the packaged bash completion; python3-venv: the Python package
# test; mypy: the check of its type hints; dpkg-dev, file:
# cpack -G DEB (dpkg-shlibdeps); lintian: the check of the package; groff-base: the check of the
# manual page; fp-compiler: the Pascal host test (Free Pascal and its run-time units; the fpc
# package would add its IDE, manuals and every unit set); manpages-*: real text of several
# languages for the doubtful-decode warning's corpus and the code-page detector's models and
# held-out corpus; the message catalogs of libc-l10n ... xdg-user-dirs: text of the languages
# with few or no translated manual pages (scripts/lib/detect_corpus.py).
install_missing cmake make g++ binutils perl libgtest-dev libbenchmark-dev libpcre2-dev time pkg-config \
  bash-completion python3-venv mypy dpkg-dev file lintian groff-base fp-compiler \
  manpages-de manpages-fr manpages-es manpages-it manpages-nl manpages-pt-br manpages-da manpages-fi \
  manpages-sv manpages-nb manpages-zh manpages-ja manpages-cs manpages-el manpages-hu manpages-id \
  manpages-mk manpages-pl manpages-ro manpages-ru manpages-sr manpages-uk manpages-vi manpages-tr \
  libc-l10n libglib2.0-data libgtk2.0-common libpam-runtime shared-mime-info \
  libgdk-pixbuf2.0-common xkb-data at-spi2-common python-apt-common xdg-user-dirs wget gettext
